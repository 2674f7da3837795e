/*
 * Turns exceptions escaping a tool's main work into a message and exit status 1, warns of unknown
 * options, and parses option text into range-checked integers.
 */
#include "gxtoolmain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gycore/error.h"

int igxRunGuarded(const char* program, const std::function<int()>& body) {
    try {
        return body();
    } catch (const gx::Exception& e) {
        fflush(stdout);
        fprintf(stderr, "%s", e.what());
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return 1;
}

void igxWarnUnknownOption(const char* program, const char* arg) {
    fprintf(stderr, "%s: warning: unknown option %s is ignored\n", program, arg);
}

bool igxParseInt(const char* text, long long lo, long long hi, int* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll does not reset errno on success, so an old error would make good text fail.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Trailing characters, as in 12x, are refused, and value stays untouched.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *value = (int)v;
    return true;
}
