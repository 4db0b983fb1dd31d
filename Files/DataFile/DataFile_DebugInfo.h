// The debug side file beside a game file (the game file's name with
// ".tgdebug" for its last extension): a chunk file the debugger link reads
// code and instance names from. The loader reads it with the game file.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DataFile/DataFile_GameFile.h"

std::string DebugInfo_PathFor(const std::string& gameFile);
// Reads and checks the side file; false (reason in error) when it is damaged.
bool DebugInfo_Load(const std::string& path, GameFileError* error);
// The side-file pointer for a code index, or null.
const uint8_t* DebugInfo_Get(int32_t codeIndex);
bool DebugInfo_IsLoaded();
// The side file's bytes as read (null and 0 when none was loaded).
const uint8_t* DebugInfo_Bytes(size_t* size);
// The name of the k-th placed instance's creation code from the side file's
// instance table; "<null>" when there is none, or when its positions lie
// outside the file or the text has no zero byte inside it.
const char* DebugInfo_InstanceName(uint32_t k);
void DebugInfo_Free();
