// A run under a limit on the size of the files it writes, for tests of failed writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// Runs body in a child process whose files cannot grow past limit bytes (a write beyond fails
// with EFBIG instead of raising SIGXFSZ). Returns the child's exit code (-1 when it did not
// exit) and sets *text to what it printed on standard output and error.
inline int runWithFileLimit(rlim_t limit, const std::function<int()>& body, std::string* text) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        dup2(channel[1], 1);
        dup2(channel[1], 2);
        close(channel[1]);
        const rlimit size{limit, limit};
        signal(SIGXFSZ, SIG_IGN);
        const int code = setrlimit(RLIMIT_FSIZE, &size) == 0 ? body() : 99;
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    close(channel[1]);
    text->clear();
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) > 0;) text->append(buffer, n);
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code of a shell command (-1 when it did not exit).
inline int shellCode(const std::string& command) {
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
