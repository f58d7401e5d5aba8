# What `cmake --install` puts under its prefix, and what scripts/package
# packs: the tool, the modules it loads, the hosts' header, the filter's
# import library and .def (Windows), the documents and the samples. The
# release archives and the Debian package are made from this install, so
# they hold the same files.
#
# Linux: PREFIX/bin/tgafilter, and the filter and the kernel stand-in in
# PREFIX/lib/i386-linux-gnu/tgafilter/, a private folder, since they are
# the tool's modules and no library for other programs to link. The tool
# finds both relative to its own folder, so the tree works under any prefix
# and when copied elsewhere. Windows: everything the tool loads beside it
# in bin/, where the Windows loader looks.

include(GNUInstallDirs)

if(WIN32)
  install(TARGETS tgafilter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS tgakernel tgafilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TGA_FILTER_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

install(FILES include/tgafilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB TGA_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${TGA_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
