# The filter module: libtgafilter.so (tgafilter.dll on Windows). It exports
# DllMain, fltInfo, fltLoad and fltSave and nothing else; the eight host
# services stay undefined and bind to whatever provides them at load time.

add_library(tgafilter_objects OBJECT
  tga/tga_header.cpp
  tga/validate_header.cpp
  read/info_query.cpp
  read/color_map.cpp
  read/chunk_reader.cpp
  read/rle_decoder.cpp
  read/load_image.cpp
  write/header_writer.cpp
  write/rle_encoder.cpp
  write/save_image.cpp
)
target_include_directories(tgafilter_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tgafilter_objects PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(tgafilter_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# The inner functions (validateHeader, encodeRleRow, ...) as a static
# library, for tests that reach them directly. It holds no exports.
add_library(tgafilter_core STATIC $<TARGET_OBJECTS:tgafilter_objects>)
target_include_directories(tgafilter_core PUBLIC ${CMAKE_SOURCE_DIR})

# public_header_check.cpp holds include/tgafilter.h against the filter's own
# definitions at compile time.
add_library(tgafilter SHARED
  filter/exports.cpp
  filter/public_header_check.cpp
  $<TARGET_OBJECTS:tgafilter_objects>)
target_include_directories(tgafilter PUBLIC ${CMAKE_SOURCE_DIR} ${TGA_GENERATED_DIR})
target_compile_options(tgafilter PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(tgafilter PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/filter-windows.cmake)
else()
  target_link_options(tgafilter PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/filter/exports.map)
  set_target_properties(tgafilter PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/filter/exports.map)
endif()
