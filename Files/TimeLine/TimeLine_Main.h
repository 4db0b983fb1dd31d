// The timeline table (read from the data file's "TMLN" chunk, grown by
// scripts) and the timeline pass of the update. Deleting a timeline moves
// every later timeline down one index.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CTimeLine;
class GameImage;
struct GameChunk;
struct GameFileError;

// The event type a moment runs as (event_type reads it).
constexpr int32_t kEvent_TimeLine = 100000;

// Reads the "TMLN" chunk. False with error filled (naming the offset) when a
// count or offset lies outside the chunk or the file.
bool TimeLine_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Empties the table (before the data file's chunks are read).
void TimeLine_Init();
// Frees the table at game end.
void TimeLine_FreeAll();
// Visits every moment with the current-event globals set; always true.
bool TimeLine_PrepareAll();

int32_t TimeLine_Count();
// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t TimeLine_CountExisting();
CTimeLine* TimeLine_Get(int32_t index);
bool TimeLine_Exists(int32_t index);
// "<undefined>" when the timeline does not exist.
const char* TimeLine_GetName(int32_t index);
// The lowest index of a timeline with exactly this name, -1.
int32_t TimeLine_FindByName(const char* name);
void TimeLine_ListIds(std::vector<int32_t>* ids);
// Appends a new empty timeline named "__newtimeline<index>"; its index.
int32_t TimeLine_Add();
// False when it does not exist; else the later timelines move down one index.
bool TimeLine_Delete(int32_t index);

// The timeline pass: every instance running a timeline runs the moments its
// position passes this step, then advances (and wraps when looping).
void HandleTimeLines();
// Runs one moment on self (nothing while a room change is pending).
void PerformTimeLineMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);
