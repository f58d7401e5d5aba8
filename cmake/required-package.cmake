# The one way the build meets a library it needs and does not find: it stops
# at configure time, naming the Debian packages that scripts/setup installs.
# Nothing is left out quietly, so a tree that configures builds everything.
function(tga_require_found who packages)
  foreach(v ${ARGN})
    if(NOT ${v})
      message(FATAL_ERROR "${v} not found: ${who} needs Debian's ${packages} (scripts/setup installs them)")
    endif()
  endforeach()
endfunction()
