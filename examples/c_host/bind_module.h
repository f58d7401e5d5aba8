/* Loading the kernel and the filter module and finding their entries, the
 * one part of a host that differs between Windows and Linux. */
#ifndef BIND_MODULE_H
#define BIND_MODULE_H

#include "tgafilter.h"

typedef struct BoundModule {
    void* kernel;
    void* filter;
    TgaDllMainFn dllMain;
    TgaEntryFn info;
    TgaEntryFn load;
    TgaEntryFn save;
    TgaHostOpenFn hostOpen;   /* the kernel's, for the handle of an information query */
    TgaHostCloseFn hostClose;
} BoundModule;

/* Loads the kernel first, so that the filter's imports bind to it, then the
 * filter; 1 on success, 0 with a message on stderr. */
int bindModule(BoundModule* m, const char* kernelPath, const char* filterPath);
void unbindModule(BoundModule* m);

#endif
