# The host kernel stand-in: libtgakernel.so (a DLL of its own on Windows).

add_library(tgakernel SHARED
  kernel/kernel_services.cpp
  kernel/kernel_files.cpp
  kernel/kernel_instrumentation.cpp
  kernel/kernel_records.cpp
)
target_include_directories(tgakernel PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(tgakernel PRIVATE TGA_KERNEL_BUILD)
set_target_properties(tgakernel PROPERTIES CXX_VISIBILITY_PRESET hidden)
find_package(Threads REQUIRED)
target_link_libraries(tgakernel PRIVATE Threads::Threads)
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/kernel-windows.cmake)
endif()
