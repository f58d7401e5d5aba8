/*
 * Loads the kernel and filter libraries at run time and fills a BoundModule with the addresses a
 * host calls through. Small per-platform helpers and the two FIND macros hide the differences
 * between the Windows loader and dlopen, so bindModule and unbindModule are written once.
 * bindModule stops at the first failure and returns 0, and unbindModule undoes the work in reverse
 * order.
 */
#include "bind_module.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>

/* The Windows loader calls DllMain itself. The kernel exports the services
 * by ordinal only, the filter its entries by name and ordinal. */
static void* openLibrary(const char* path) { return (void*)LoadLibraryA(path); }
static void closeLibrary(void* library) { FreeLibrary((HMODULE)library); }
static int callsDllMain(void) { return 0; }

/* The ordinal is tried only when the name is not found, so a NULL result means that both lookups
   failed. */
static FARPROC byName(void* library, const char* name, int ordinal) {
    FARPROC p = GetProcAddress((HMODULE)library, name);
    return p != NULL ? p : GetProcAddress((HMODULE)library, MAKEINTRESOURCEA(ordinal));
}
static FARPROC byOrdinal(void* library, int ordinal) {
    return GetProcAddress((HMODULE)library, MAKEINTRESOURCEA(ordinal));
}
#define FIND(target, library, name, ordinal) \
    do { FARPROC p_ = byName(library, name, ordinal); memcpy(&(target), &p_, sizeof p_); } while (0)
#define FIND_SERVICE(target, library, name, ordinal) \
    do { FARPROC p_ = byOrdinal(library, ordinal); memcpy(&(target), &p_, sizeof p_); } while (0)

#else
#include <dlfcn.h>

/* RTLD_GLOBAL: the filter's undefined service symbols bind to the kernel's. */
static void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }
static void closeLibrary(void* library) { dlclose(library); }
/* dlopen knows nothing of DllMain, so here bindModule and unbindModule must make the attach and
   detach calls themselves. */
static int callsDllMain(void) { return 1; }

/* ISO C has no cast from an object pointer to a function pointer; the
 * address is copied instead. */
#define FIND(target, library, name, ordinal) \
    do { void* p_ = dlsym(library, name); memcpy(&(target), &p_, sizeof p_); } while (0)
/* Symbols are found by name here, and the macro drops its ordinal argument. */
#define FIND_SERVICE FIND
#endif

int bindModule(BoundModule* m, const char* kernelPath, const char* filterPath) {
    /* Zeroed first, because unbindModule takes a NULL field to mean there is nothing to call or
       close. */
    memset(m, 0, sizeof *m);
    m->kernel = openLibrary(kernelPath);
    if (m->kernel == NULL) {
        fprintf(stderr, "c_host: cannot load the kernel %s\n", kernelPath);
        return 0;
    }
    FIND_SERVICE(m->hostOpen, m->kernel, "hostOpen", TGAFILTER_SERVICE_OPEN);
    FIND_SERVICE(m->hostClose, m->kernel, "hostClose", TGAFILTER_SERVICE_CLOSE);

    m->filter = openLibrary(filterPath);
    if (m->filter == NULL) {
        fprintf(stderr, "c_host: cannot load the filter %s\n", filterPath);
        return 0;
    }
    FIND(m->dllMain, m->filter, "DllMain", TGAFILTER_ORDINAL_DLLMAIN);
    FIND(m->info, m->filter, "fltInfo", TGAFILTER_ORDINAL_INFO);
    FIND(m->load, m->filter, "fltLoad", TGAFILTER_ORDINAL_LOAD);
    FIND(m->save, m->filter, "fltSave", TGAFILTER_ORDINAL_SAVE);
    /* A failed lookup just leaves NULL in its field, so one test after all six covers them. */
    if (m->hostOpen == NULL || m->hostClose == NULL || m->dllMain == NULL || m->info == NULL ||
        m->load == NULL || m->save == NULL) {
        fprintf(stderr, "c_host: an entry of the kernel or the filter is missing\n");
        return 0;
    }
    /* Reason 1 is process attach, and 0 in unbindModule is process detach. */
    if (callsDllMain() && m->dllMain(m->filter, 1, NULL) != 1) {
        fprintf(stderr, "c_host: DllMain refused to start\n");
        return 0;
    }
    return 1;
}

void unbindModule(BoundModule* m) {
    if (m->filter != NULL) {
        /* Detach has to run while the filter's code is still mapped, and the filter goes before
           the kernel whose services it uses. */
        if (callsDllMain() && m->dllMain != NULL) m->dllMain(m->filter, 0, NULL);
        closeLibrary(m->filter);
    }
    if (m->kernel != NULL) closeLibrary(m->kernel);
}
