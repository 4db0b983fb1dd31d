// The path table: every path resource by stable index (a deleted path leaves
// an empty slot that is never reused), read from the data file's "PATH" chunk
// and grown by scripts and the motion planners.
#pragma once

#include <cstdint>
#include <vector>

class CPath;
class GameImage;
struct GameChunk;
struct GameFileError;

// Reads the "PATH" chunk. False with error filled (naming the offset) when a
// count or offset lies outside the chunk or the file.
bool Path_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);

int32_t Path_Count();
int32_t Path_CountExisting();
bool Path_Exists(int32_t index);
CPath* Path_Get(int32_t index);
// "<undefined>" when the index is not valid.
const char* Path_GetName(int32_t index);
int32_t Path_Find(const char* name);
void Path_ListIndices(std::vector<int32_t>* out);
// Appends a new empty path named "__newpath<index>"; returns its index.
int32_t Path_Add();
// -1 when the index is not valid.
int32_t Path_Duplicate(int32_t index);
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t index);
// Frees every path and the table.
void Path_FreeAll();
// Start-up reset of the table.
void Path_ClearTable();
// Draws the path as a line strip in the draw colour at the draw depth.
void Path_Draw(const CPath* path, float x, float y, bool absolute);
