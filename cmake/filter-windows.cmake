# Windows: tgafilter.dll. Its exports come from filter/tgafilter.def alone,
# and it imports the eight host services by ordinal from the kernel DLL
# through an import library made from kernel/host_services.def.

set(TGA_KERNEL_DLL "tgakernel.dll" CACHE STRING
  "The host kernel DLL that tgafilter.dll imports its services from (the stand-in is built under this name)")
option(TGA_CDECL "Exports, host services and host callbacks use __cdecl instead of __stdcall" OFF)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
if(NOT CMAKE_OBJDUMP)
  find_program(CMAKE_OBJDUMP NAMES i686-w64-mingw32-objdump objdump REQUIRED)
endif()

# The .def files name the __stdcall symbols (fltInfo@4). A __cdecl build
# needs the plain names; DllMain keeps its suffix, since the loader calls it
# with __stdcall in either build, and it is the only name that starts with a
# capital.
function(tga_convention_def source result)
  if(NOT TGA_CDECL)
    set(${result} ${source} PARENT_SCOPE)
    return()
  endif()
  file(READ ${source} text)
  string(REGEX REPLACE "([ \t\n])([a-z][A-Za-z0-9_]*)@[0-9]+" "\\1\\2" text "${text}")
  get_filename_component(name ${source} NAME)
  set(out ${CMAKE_BINARY_DIR}/def-cdecl/${name})
  file(WRITE ${out}.new "${text}")
  configure_file(${out}.new ${out} COPYONLY)
  file(REMOVE ${out}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  set(${result} ${out} PARENT_SCOPE)
endfunction()

if(TGA_CDECL)
  foreach(target tgafilter_objects tgafilter_core tgafilter)
    target_compile_definitions(${target} PUBLIC TGA_USE_CDECL)
  endforeach()
endif()

# The hosts' header as installed names the kernel DLL this build imports from.
file(READ ${CMAKE_SOURCE_DIR}/include/tgafilter.h TGA_HEADER_TEXT)
string(REPLACE "define TGAFILTER_KERNEL_DLL \"tgakernel.dll\"" "define TGAFILTER_KERNEL_DLL \"${TGA_KERNEL_DLL}\""
       TGA_HEADER_TEXT "${TGA_HEADER_TEXT}")
file(WRITE ${TGA_GENERATED_DIR}/include/tgafilter.h.new "${TGA_HEADER_TEXT}")
configure_file(${TGA_GENERATED_DIR}/include/tgafilter.h.new ${TGA_GENERATED_DIR}/include/tgafilter.h COPYONLY)
file(REMOVE ${TGA_GENERATED_DIR}/include/tgafilter.h.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/tgafilter.h)
set(TGA_PUBLIC_HEADER ${TGA_GENERATED_DIR}/include/tgafilter.h)

tga_convention_def(${CMAKE_SOURCE_DIR}/filter/tgafilter.def TGA_FILTER_DEF)
tga_convention_def(${CMAKE_SOURCE_DIR}/kernel/host_services.def TGA_HOST_SERVICES_DEF)

set(TGA_HOST_SERVICES_IMPLIB ${CMAKE_BINARY_DIR}/lib/libhostservices.a)
add_custom_command(OUTPUT ${TGA_HOST_SERVICES_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${TGA_HOST_SERVICES_DEF} --dllname ${TGA_KERNEL_DLL}
          --kill-at --output-lib ${TGA_HOST_SERVICES_IMPLIB}
  DEPENDS ${TGA_HOST_SERVICES_DEF}
  COMMENT "Import library of the host services from ${TGA_KERNEL_DLL}"
  VERBATIM)
add_custom_target(tgahostservices DEPENDS ${TGA_HOST_SERVICES_IMPLIB})

# The version resource (file and product version, description, licence).
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tgafilter.rc.in ${TGA_GENERATED_DIR}/tgafilter.rc @ONLY)

target_sources(tgafilter PRIVATE ${TGA_FILTER_DEF} ${TGA_GENERATED_DIR}/tgafilter.rc)
add_dependencies(tgafilter tgahostservices)
target_link_libraries(tgafilter PRIVATE ${TGA_HOST_SERVICES_IMPLIB})
target_link_options(tgafilter PRIVATE -static -Wl,--kill-at)
set_target_properties(tgafilter PROPERTIES
  PREFIX ""
  LINK_DEPENDS ${TGA_HOST_SERVICES_IMPLIB})

# The linker's own import library, after --kill-at, names the undecorated
# symbols (_fltInfo), which a __stdcall caller does not reference. Replace it
# by one that binds the decorated symbols to the undecorated exports. dlltool
# names the library's members and symbols after the output's path, so it is
# given the bare file name: the release's library then holds no build path.
# The same in the MSVC form, tgafilter.lib beside it, for hosts built with
# the Microsoft linker: llvm-dlltool makes it from the same .def.
find_program(TGA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
add_custom_command(TARGET tgafilter POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --input-def ${TGA_FILTER_DEF} --dllname $<TARGET_FILE_NAME:tgafilter>
          --kill-at --output-lib $<TARGET_LINKER_FILE_NAME:tgafilter>
  COMMAND ${TGA_LLVM_DLLTOOL} -m i386 -d ${TGA_FILTER_DEF} -D $<TARGET_FILE_NAME:tgafilter> -k
          -l tgafilter.lib
  WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:tgafilter>
  VERBATIM)

add_test(NAME tgafilter_dll_tables
  COMMAND ${CMAKE_COMMAND}
          -DDLL=$<TARGET_FILE:tgafilter>
          -DOBJDUMP=${CMAKE_OBJDUMP}
          -DKERNEL_DLL=${TGA_KERNEL_DLL}
          -P ${CMAKE_SOURCE_DIR}/cmake/check-dll-tables.cmake)

# The test programs run under Wine with a prefix of the build's own, so that
# a fresh machine needs no set-up of the user's ~/.wine.
if(CMAKE_CROSSCOMPILING AND TGA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
        ${TGA_WINE})
endif()

add_test(NAME tgafilter_dll_version
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:tgafilter> -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/check-dll-version.cmake)
