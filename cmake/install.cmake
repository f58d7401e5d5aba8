# What `cmake --install` puts under its prefix, and what scripts/package
# packs: the tool, the modules it loads, the hosts' header, the documents
# and the samples, and on Windows the filter's import libraries, the
# kernel's header and the C host's source. The release archives and the
# Debian package are made from this install, so they hold the same files.
#
# Linux: PREFIX/bin/tgafilter, and the filter and the kernel stand-in in
# PREFIX/lib/i386-linux-gnu/tgafilter/, a private folder, since they are
# the tool's modules and no library for other programs to link. The tool
# finds both relative to its own folder, so the tree works under any prefix
# and when copied elsewhere. Windows: everything the tool loads beside it
# in bin/, where the Windows loader looks, and a zip that a host developer
# builds from (README.txt at its top).

include(GNUInstallDirs)

# The changelog of a release: changes not yet released belong to the next
# one, not to the version that the archive is named after.
file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md TGA_CHANGELOG_TEXT)
string(FIND "${TGA_CHANGELOG_TEXT}" "\n## Unreleased\n" TGA_UNRELEASED_AT)
if(TGA_UNRELEASED_AT GREATER -1)
  math(EXPR TGA_AFTER_HEADING "${TGA_UNRELEASED_AT} + 1")
  string(SUBSTRING "${TGA_CHANGELOG_TEXT}" ${TGA_AFTER_HEADING} -1 TGA_UNRELEASED_ON)
  string(SUBSTRING "${TGA_UNRELEASED_ON}" 1 -1 TGA_PAST_HASH)
  string(FIND "${TGA_PAST_HASH}" "\n## " TGA_NEXT_AT)
  string(SUBSTRING "${TGA_CHANGELOG_TEXT}" 0 ${TGA_AFTER_HEADING} TGA_BEFORE)
  if(TGA_NEXT_AT GREATER -1)
    math(EXPR TGA_NEXT_AT "${TGA_NEXT_AT} + 2")
    string(SUBSTRING "${TGA_UNRELEASED_ON}" ${TGA_NEXT_AT} -1 TGA_RELEASED)
  else()
    set(TGA_RELEASED "")
  endif()
  set(TGA_CHANGELOG_TEXT "${TGA_BEFORE}${TGA_RELEASED}")
endif()
set(TGA_RELEASED_CHANGELOG ${TGA_GENERATED_DIR}/CHANGELOG.md)
file(WRITE ${TGA_RELEASED_CHANGELOG}.new "${TGA_CHANGELOG_TEXT}")
configure_file(${TGA_RELEASED_CHANGELOG}.new ${TGA_RELEASED_CHANGELOG} COPYONLY)
file(REMOVE ${TGA_RELEASED_CHANGELOG}.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

if(WIN32)
  # The zip is all a host developer on Windows has: README.txt at the top
  # says what is where. The guide keeps its place beside include/, samples/
  # and examples/, as in the source tree, so that its links hold in both.
  install(TARGETS tgafilter RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES ${CMAKE_BINARY_DIR}/lib/tgafilter.lib DESTINATION lib)
  install(TARGETS tgakernel tgafilter_tool RUNTIME DESTINATION bin)
  install(FILES ${TGA_PUBLIC_HEADER} include/tgakernel.h DESTINATION include)
  set(VERSION ${PROJECT_VERSION})
  configure_file(packaging/win32/README.txt ${TGA_GENERATED_DIR}/README.txt @ONLY)
  install(FILES ${TGA_GENERATED_DIR}/README.txt LICENSE DESTINATION .)
  install(FILES ${TGA_RELEASED_CHANGELOG} DESTINATION .)
  file(GLOB TGA_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
  install(FILES ${TGA_GUIDES} DESTINATION docs)
  install(FILES examples/c_host/c_host.c examples/c_host/bind_module.c examples/c_host/bind_module.h
          DESTINATION examples/c_host)
  file(GLOB TGA_SAMPLES ${CMAKE_SOURCE_DIR}/samples/*.tga)
  install(FILES ${TGA_SAMPLES} DESTINATION samples)
else()
  set(TGA_INSTALL_MODULEDIR "lib/i386-linux-gnu/tgafilter" CACHE STRING
      "Folder of the filter and the kernel stand-in, relative to the install prefix")
  file(RELATIVE_PATH TGA_MODULE_FOLDER_FROM_TOOL
       /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TGA_INSTALL_MODULEDIR})
  target_compile_definitions(tgatool_core PRIVATE
    TGA_MODULE_FOLDER_FROM_TOOL="${TGA_MODULE_FOLDER_FROM_TOOL}")
  # The kernel, and the libraries that the release archive carries beside
  # it, found from the tool's folder: in the build folder, where everything
  # lands at the top, and in the install. An RPATH rather than a RUNPATH,
  # since only an RPATH also serves the needs of the libraries loaded (a
  # carried libspng's zlib). Built so, the install does not rewrite it, and
  # no build path stays in the file.
  set_target_properties(tgafilter_tool PROPERTIES
    INSTALL_RPATH "\$ORIGIN/${TGA_MODULE_FOLDER_FROM_TOOL};\$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(tgafilter_tool PRIVATE -Wl,--disable-new-dtags)
  install(TARGETS tgafilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tgafilter tgakernel LIBRARY DESTINATION ${TGA_INSTALL_MODULEDIR})
  file(GLOB TGA_SAMPLES ${CMAKE_SOURCE_DIR}/samples/*.tga)
  install(FILES ${TGA_SAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples)
  # A manual page goes under ${CMAKE_INSTALL_MANDIR}/man1 and shell
  # completions under ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  # (and zsh's site-functions); scripts/package takes whatever the install
  # puts there into the archive and the Debian package, compressing the
  # pages for the latter.
endif()

if(NOT WIN32)
  install(FILES include/tgafilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(GLOB TGA_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
  install(FILES ${TGA_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()
