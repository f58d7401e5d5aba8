#pragma once

#include "tool/cli/commands.h"

// With -r, replaces each folder among options->inputs by the files below it
// that the command reads (by extension: TGA for info and decode, any image
// format for encode), in name order, and records each one's path below the
// folder in options->relative. Links are followed to files, never into
// folders. Returns kExitOk, or the exit status after saying what is wrong.
int expandFolders(Options* options);
