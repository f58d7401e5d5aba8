#pragma once

// Inputs are opened once, checked to be regular files before a byte is
// read (a pipe, device, socket or folder is refused with words saying which),
// and then reached only through that open file: the filter gets a name for
// the same open file, never the path again. "-" is standard input, read to
// its end into a private temporary file first, since the filter opens files
// by name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path ("-" for the spooled standard input). False with *error in
    // words when it is no regular file or cannot be opened.
    bool open(const std::string& path, std::string* error);

    int fd() const { return fd_; }
    // The name by which the filter opens this same file.
    const std::string& filterPath() const { return filterPath_; }
    uint64_t size() const { return size_; }

    // Closes the file once all of it is read: Windows renames nothing over
    // a file that is open, as --in-place does.
    void close();

private:
    int fd_ = -1;
    std::string filterPath_;
    uint64_t size_ = 0;
};

// Judges the first bytes of standard input (size of them, fewer than
// kJudgedHeadBytes only when that is all there is): the words of a
// refusal, or empty to go on.
using HeadJudge = std::function<std::string(const uint8_t* head, size_t size)>;
constexpr size_t kJudgedHeadBytes = 64 * 1024;

// Reads all of standard input into a private temporary file, once, before
// any input is opened; judge, when given, sees its head first, and what it
// refuses is not kept at all. False with *error on failure.
bool spoolStandardInput(std::string* error, const HeadJudge& judge = {});

// A file's name as messages show it: as it is, or where it holds a newline,
// another control byte or bytes that are no UTF-8 (or starts with a quote),
// quoted and escaped as a JSON string is.
std::string shownName(const std::string& path);

// The name shown for an input in messages.
std::string inputLabel(const std::string& path);

// Identity of the file at path (following links); false when there is none.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool identityOf(const std::string& path, FileIdentity* identity);
