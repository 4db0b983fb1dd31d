// The built-in variable families (the registration lists and the state the
// global built-ins keep), over the table of Code/Code_BuiltinVariables.h.
#pragma once

#include <cstdint>

#include "Code/Code_BuiltinVariables.h"

class CInstance;
struct RValue;
struct RefString;

// Creates the name map, clears the table and registers the instance
// built-ins, then the global ones.
void Variable_BuiltIn_Init();
// Frees the names, clears the table and the counts, frees the global-name flags.
void Variable_BuiltIn_Free();

// The registration lists: the instance built-ins (ids 0 to 90), then the
// global ones (91 to 210), which end with the platform, rollback and
// live-wallpaper families' variables.
void Variable_BuiltIn_AddInstanceVars();
void Variable_BuiltIn_AddGlobalVars();
// Registers os_type, os_device, os_version, os_browser, browser_width and
// browser_height (the platform family).
void Platform_RegisterVariables();

// Releases the texts the global built-ins keep (captions, working
// directory); Variable_BuiltIn_Free calls it.
void Variable_BuiltIn_FreeGlobalState();
// The caption texts scripts set: 0 score, 1 lives, 2 health; null when a
// caption has no text.
RefString* Variable_BuiltIn_GetCaption(int32_t which);
// Replaces caption `which` with a new record holding a copy of the text (a
// loaded game's captions).
void Variable_BuiltIn_SetCaption(int32_t which, const char* text);

// working_directory: the game file's folder with its final separator (the
// path up to its last '/', else its last '\'; empty when it has neither).
// Set once per run: later calls change nothing until the table is
// registered again (the next run) or freed.
void Variable_BuiltIn_InitWorkingDirectory(const char* gameFilePath);
// out (old content released) becomes a string of path with a '/' appended
// when the path does not end in '/' or '\'; an empty path stays empty.
void RValue_SetDirectoryString(RValue* out, const char* path);
