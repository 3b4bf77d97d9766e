#pragma once

// Ids of the program's string table that the core raises by number.
constexpr int StringOutOfMemory = 297;
constexpr int StringFatalErrorTitle = 362;
constexpr int StringMissingFormat = 363;
constexpr int StringErrorTitle = 379;
