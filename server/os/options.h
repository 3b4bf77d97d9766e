#pragma once

// The classic X server options of the command line, and the option files of "-config" whose
// words are spliced into it before it is parsed.

#include <cstdint>

// Option files may name further option files this deep; one more is a fatal error.
constexpr int OptionFileNestingLimit = 16;

// Replaces every "-config <file>" by the file's words, recursively at the same position.
void ExpandConfigOptions(int* argc, char*** argv);
// Splits the text in place into words (white space between them, '#' at a word's start
// begins a comment to the end of the line), each ended by a NUL; answers their count.
int SplitOptionWords(char* text, std::int64_t size);
// Sets the defaults the options name. An option not known, or a value out of its range,
// prints the usage and ends the process with status 1.
void ParseServerOptions(int argc, char** argv);
void PrintServerUsage();
void PrintXdmcpUsage();

// What "-dpi" and "ttyxx" give; nothing reads them.
extern int monitorResolution;
extern const char* ttyName;
