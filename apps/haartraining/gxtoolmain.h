// What the command lines of rectsmith, patchforge and scoremark share: the guarded run of a
// program body, the warning about an unknown option and strict number parsing.
#pragma once

#include <functional>

// Runs body and returns its exit code; an exception it raises is printed on standard error
// (after what standard output holds) and gives 1.
int igxRunGuarded(const char* program, const std::function<int()>& body);

// Prints that an argument is not an option of the program and is ignored.
void igxWarnUnknownOption(const char* program, const char* arg);

// A whole decimal integer within [lo, hi]; false for anything else.
bool igxParseInt(const char* text, long long lo, long long hi, int* value);
