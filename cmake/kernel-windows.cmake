# Windows: the kernel stand-in as a DLL of its own. It exports the eight
# services at the ordinals of kernel/host_services.def, without names, as
# the filter imports them, and its kernel* helpers by name. It takes the file name
# of the kernel that tgafilter.dll imports from, so that the tests load the
# filter through its real import table.

get_filename_component(TGA_KERNEL_STEM ${TGA_KERNEL_DLL} NAME_WLE)
get_filename_component(TGA_KERNEL_EXT ${TGA_KERNEL_DLL} LAST_EXT)
set_target_properties(tgakernel PROPERTIES
  PREFIX ""
  OUTPUT_NAME ${TGA_KERNEL_STEM}
  SUFFIX ${TGA_KERNEL_EXT})

# The .def as filter-windows.cmake fitted it to the convention. No
# --kill-at here: the services carry no names, and the linker's import
# library has to keep the decorated symbols (_hostOpen@12) that callers use.
target_sources(tgakernel PRIVATE ${TGA_HOST_SERVICES_DEF})
target_link_options(tgakernel PRIVATE -static)
if(TGA_CDECL)
  target_compile_definitions(tgakernel PUBLIC TGA_USE_CDECL)
endif()
