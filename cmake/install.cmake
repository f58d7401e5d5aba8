# What `cmake --install` puts under its prefix, and what scripts/package
# packs: the tool with the modules it loads from beside itself in bin/, the
# hosts' header, the filter's import library and .def (Windows), and the
# documents. The release archives are made from this install, so the two
# hold the same files.

include(GNUInstallDirs)

if(WIN32)
  install(TARGETS tgafilter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS tgakernel tgafilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TGA_FILTER_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  # The tool finds libtgakernel.so beside itself, wherever it is unpacked,
  # and in the build folder too, where both land at the top: built so, the
  # install does not rewrite it, and no build path stays in the file.
  set_target_properties(tgafilter_tool PROPERTIES INSTALL_RPATH "\$ORIGIN"
                                                  BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS tgafilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tgafilter tgakernel LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES include/tgafilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB TGA_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${TGA_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
