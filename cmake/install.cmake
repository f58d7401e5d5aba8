# What `cmake --install` puts under its prefix, and what scripts/package
# packs: the tool with the modules it loads from beside itself in bin/, the
# hosts' header, the documents, and on Windows the filter's import
# libraries, the kernel's header, the C host's source and the samples. The
# release archives are made from this install, so the two hold the same
# files.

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
  # The tool finds libtgakernel.so beside itself, wherever it is unpacked,
  # and in the build folder too, where both land at the top: built so, the
  # install does not rewrite it, and no build path stays in the file.
  set_target_properties(tgafilter_tool PROPERTIES INSTALL_RPATH "\$ORIGIN"
                                                  BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS tgafilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tgafilter tgakernel LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(NOT WIN32)
  install(FILES include/tgafilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(GLOB TGA_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
  install(FILES ${TGA_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()
