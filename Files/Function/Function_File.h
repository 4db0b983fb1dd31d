// The file family of built-ins: text and binary files in numbered slots, and
// the file-system built-ins (files, folders, searches, file names, the
// command line and the environment).
#pragma once

// Start-up: empties both slot tables (IO/IO_FileSlots.h, which also closes
// them at shutdown) and registers the family.
void File_RegisterFunctions();
