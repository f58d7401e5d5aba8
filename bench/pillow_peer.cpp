/*
 * Runs a Python script as a child process and talks to it over two pipes, one line out and one
 * line back. startPillow spawns it and waits for a greeting that carries the version, askPillow
 * sends a request and blocks for the answer, and stopPillow closes the pipes and reaps the child.
 * They share g_pillow, whose streams are open only between a successful start and the stop, so
 * requests belong in that span.
 */
#include "bench/pillow_peer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_messages.h"

extern char** environ;

namespace {

struct Pillow {
    bool available = false;
    std::string version;
    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;
};

Pillow g_pillow;

std::string scriptPath() {
    const char* fromEnv = std::getenv("TGABENCH_PILLOW_SCRIPT");
    return fromEnv != nullptr ? fromEnv : TGABENCH_PILLOW_SCRIPT;
}

// False only at end of file with nothing read: an empty line still counts, and so does a last line
// without its newline.
bool readLine(FILE* in, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    return c != EOF || !line->empty();
}

}  // namespace

void startPillow(const Options& o, Results& results) {
    std::vector<std::string> args = {o.python, scriptPath()};
    std::vector<char*> argv;
    // argv borrows the strings' own buffers, so args must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The child drops the four original descriptors after the dup2s; a write end of its own input
    // left open there would keep it from ever seeing end of file.
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    const int spawned = posix_spawn(&g_pillow.child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        results.notes.push_back("Pillow not run: cannot start " + o.python);
        return;
    }
    g_pillow.requests = ::fdopen(toChild[1], "w");
    g_pillow.answers = ::fdopen(fromChild[0], "r");

    std::string line;
    // A greeting "pillow 1.2.3" leaves "1.2.3" as the version. End of file or another line falls
    // through to the exit status.
    if (readLine(g_pillow.answers, &line) && line.compare(0, 7, "pillow ") == 0) {
        g_pillow.available = true;
        g_pillow.version = line.substr(7);
        return;
    }
    int status = 0;
    ::waitpid(g_pillow.child, &status, 0);
    g_pillow.child = -1;
    std::fclose(g_pillow.requests);
    std::fclose(g_pillow.answers);
    g_pillow.requests = g_pillow.answers = nullptr;
    // Exit status 3 costs only a note; another ending stops the run.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        results.notes.push_back("Pillow not available through " + o.python);
        return;
    }
    die("%s %s did not start (status %d)", o.python.c_str(), scriptPath().c_str(), status);
}

bool pillowAvailable() { return g_pillow.available; }

std::string pillowVersion() { return g_pillow.version; }

double askPillow(const std::string& request, bool* mapped) {
    std::fprintf(g_pillow.requests, "%s\n", request.c_str());
    std::fflush(g_pillow.requests);
    std::string line;
    if (!readLine(g_pillow.answers, &line)) die("%s ended during \"%s\"", scriptPath().c_str(), request.c_str());
    // An answer "ok 0.0125 mapped" gives 0.0125: atof starts behind "ok " and stops at the next
    // space.
    if (line.compare(0, 3, "ok ") != 0) die("%s: %s", scriptPath().c_str(), line.c_str());
    if (mapped != nullptr) *mapped = line.find(" mapped") != std::string::npos;
    return std::atof(line.c_str() + 3);
}

void stopPillow() {
    if (g_pillow.child < 0) return;
    // Closed before waitpid, because this gives the child end of file on its input.
    std::fclose(g_pillow.requests);
    std::fclose(g_pillow.answers);
    int status = 0;
    ::waitpid(g_pillow.child, &status, 0);
    g_pillow.child = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("%s failed (status %d)", scriptPath().c_str(), status);
}
