#pragma once

// The command line's table in plain records, for what is made from it
// besides the help: the manual page and the shell completions.

#include <string>
#include <vector>

struct CommandDoc {
    std::string name;
    std::string usage;    // after "tgafilter NAME "
    std::string summary;  // one line
    std::string about;    // paragraphs, lines broken for a terminal
};

struct OptionDoc {
    std::string shortName;  // "-o", or empty
    std::string longName;   // "--output"
    std::string valueName;  // "OUT", or empty for a flag
    std::string help;       // lines broken for a terminal
    std::string valueWords; // what a bad value is told it should be: "8, 16, 24 or 32"
    std::vector<std::string> commands;  // the commands that take it
    std::string commandWords;           // the same in words: "decode and encode"
};

struct ToolDocs {
    std::vector<CommandDoc> commands;  // help among them
    std::vector<OptionDoc> options;    // an option that reads differently by command has a row each
    std::string streams;               // what - means, and how outputs are written
    std::string exitStatus;
};

ToolDocs toolDocs();
