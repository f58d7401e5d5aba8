# Checks that the DLL's version resource names VERSION as file and product
# version and carries the description and the licence:
#   cmake -DDLL=... -DVERSION=1.0.0 -P check-dll-version.cmake
file(STRINGS ${DLL} texts ENCODING UTF-16LE)
set(missing)
foreach(want "FileVersion" "ProductVersion" "${VERSION}" "FileDescription"
             "TGA file-format filter module" "MIT License")
  set(found FALSE)
  foreach(text IN LISTS texts)
    string(FIND "${text}" "${want}" at)
    if(at GREATER -1)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${want}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${DLL}: the version resource lacks: ${missing}")
endif()
message(STATUS "${DLL}: version resource ${VERSION}")
