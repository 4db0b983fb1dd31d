// The file family of built-ins: text and binary files in numbered slots, and
// the file-system built-ins (files, folders, searches, file names, the
// command line and the environment).
#pragma once

#include <cstdint>

// Start-up: empties both slot tables (IO/IO_FileSlots.h, which also closes
// them at shutdown) and registers the family.
void File_RegisterFunctions();

// The longest line file_text_readln and file_text_read_string give: a text
// and its zero byte within the bound of one block a script sizes (a longer
// line is refused, after it was looked through, before any of it is kept).
int64_t File_GetLongestLine();
// Test seam (a test of the refusal looks through less of a file); the
// default when `bytes` <= 0.
void File_SetLongestLine(int64_t bytes);
