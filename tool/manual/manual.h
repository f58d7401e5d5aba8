#pragma once

// The manual page and the shell completions, made from the command line's
// table (tool/tool_docs.h) so that they name what the parser takes.

#include <string>

#include "tool/cli/tool_docs.h"

// tgafilter.1, in the man macros.
std::string manualPage(const ToolDocs& docs, const std::string& version);

// The bash completion, for bash-completion's completions folder (or to be
// sourced).
std::string bashCompletion(const ToolDocs& docs);

// The zsh completion, _tgafilter, for a folder on zsh's $fpath.
std::string zshCompletion(const ToolDocs& docs);
