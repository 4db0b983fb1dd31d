// The debug overlay's log and command console. Every line a log console
// prints is captured (from any thread) into a text kept below 10,240
// characters by dropping whole lines at its start; the Log window shows a
// copy of it and runs typed commands: a built-in function, a script or a
// built-in variable, with plain words as arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kDebugLogLimit = 10240;

// Appends a captured line (and trims). Any thread.
void DebugLog_Capture(const char* text);
// A copy of the captured text, taken under its lock: the window draws the
// copy, so nothing runs while the lock is held.
std::string DebugLog_CopyText();
void DebugLog_Clear();
// Installs the capture as the log consoles' receiver (once).
void DebugLog_Install();

// Splits a line in place: white space separates, a double quote toggles a
// stretch in which it does not; an argument quoted at both ends loses its
// quotes. Returns the argument count; *out (a memory-manager block the
// caller frees, null when there is no argument) gets the pointers.
int32_t DebugConsole_SplitArguments(char* line, char*** out);
// Runs a command (arguments[0] names it); prints its result on the debug
// console unless quiet, and "ERROR : unknown command \"name\"" for a name that
// is nothing. Script errors are caught and printed with their stack trace.
void DebugConsole_Execute(int32_t count, char** arguments, bool quiet);
// Completion order for `word`: entries starting with it first, then shorter
// first, then bytewise.
int32_t DebugConsole_CompareCompletions(const char* a, const char* b, const char* word);

// Completion candidates for `word` (a case-sensitive substring test): the
// built-in functions in registration order (names starting with '@' or
// with '@' second left out), the built-in variables, the objects, then the
// game's strings holding no blank, line break or '@' and not in the list
// already; sorted with DebugConsole_CompareCompletions. The texts belong to
// their registries and tables.
void DebugConsole_FindCompletions(std::vector<const char*>* candidates, const char* word);
// The start of the word that ends at `cursor`: just after the nearest
// white space before the cursor (a cursor on white space gives an empty
// word), else 0.
int32_t DebugConsole_WordStart(const char* line, int32_t cursor);

// The command history, oldest first: appended at its end, never shortened.
// Step: -1 (Up, older) or +1 (Down, newer) from `current` (-1 none), wrapping
// at both ends; with no current entry either key gives the newest. Returns
// the new current index (-1 when the history is empty).
void DebugConsole_AddHistory(const char* line);
int32_t DebugConsole_HistoryCount();
const char* DebugConsole_History(int32_t index);
int32_t DebugConsole_HistoryStep(int32_t current, int32_t direction);
