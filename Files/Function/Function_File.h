// The file family of built-ins: text and binary files in numbered slots, and
// the file-system built-ins (files, folders, searches, file names, the
// command line and the environment).
#pragma once

// Start-up: empties both slot tables and registers the family.
void File_RegisterFunctions();

// Shutdown: closes every open file slot, writing back the ones open for
// writing, and frees the slots' names.
void File_CloseAll();
