// The slot tables of sequences, sequence instances and animation curves (an
// index is a slot number; members are rooted while they sit in a table), the
// data-file readers that fill them, and the binding of the script faces.
#pragma once

#include <cstdint>
#include <vector>

#include "Sequence/Sequence_Face.h"
#include "Sequence/Sequence_Instance.h"

struct GameChunk;
class GameImage;
struct GameFileError;
class CRoom;

struct SequenceManagerTables {
  CSequence** m_ppSequences = nullptr;
  CSequenceInstance** m_ppInstances = nullptr;
  int32_t m_sequenceCount = 0;
  int32_t m_sequenceSize = 0;
  int32_t m_instanceCount = 0;
  int32_t m_instanceSize = 0;
};
extern SequenceManagerTables g_SequenceManager;

struct AnimCurveManagerTable {
  int32_t m_count = 0;
  int32_t m_size = 0;
  CAnimCurve** m_ppCurves = nullptr;
};
extern AnimCurveManagerTable g_AnimCurveManager;

// New members in the first free slot (the table doubles when full), rooted;
// null when none can be made.
CSequence* SequenceManager_CreateSequence();
CAnimCurve* AnimCurve_Create();
CAnimCurve* AnimCurve_Get(int32_t index);
CSequence* SequenceManager_FindSequenceByName(const char* name);
// Every filled slot of the curve table, ascending.
void AnimCurve_ListIndices(std::vector<int32_t>* ids);
// Out of the table and the root set (a curve no slot holds is left alone).
void AnimCurve_Destroy(CAnimCurve* curve);
void SequenceManager_DestroySequence(CSequence* sequence);
bool SequenceManager_ContainsSequence(const CSequence* sequence);
bool AnimCurveManager_Contains(const CAnimCurve* curve);
// Every sequence and instance leaves its table and the root set.
void SequenceManager_Clear();
// The same for the curves.
void AnimCurveManager_Clear();
// Every sprite's own sequence, the sequence tables and the curve table let
// go of their members (the collector frees them): shutdown, before the
// collector's; and the load when a damaged record stops it.
void Sequence_FreeTables();

// ---------------------------------------------------------------------------
// Data-file readers. Each checks its records against the image: a damaged
// record fills `error` (file, offset, what) and gives false.

// "ACRV": the curves into the curve table, slot i for entry i.
bool AnimCurve_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// "SEQN": the sequences into the sequence table.
bool Sequence_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// One sequence record at `offset` into `sequence`.
bool Sequence_ReadFromData(CSequence* sequence, const GameImage& image, uint64_t offset, GameFileError* error);
// "ACRV", then "SEQN", then every sprite's own sequence, from the chunks the
// loader kept; on a damaged record the tables are emptied and false
// returned with the error.
bool Sequence_LoadGameData(const GameImage& image, GameFileError* error);
// Binds each sequence's event functions and its moment keys' functions.
bool Sequence_BindEventMethods();
// A sprite's own sequence from its record (in no table; rooted), with the
// sprite's origin and frame keys taken from it. False with the error for a
// damaged record.
class CSprite;
bool Sprite_LoadSequence(CSprite* sprite, const GameImage& image, GameFileError* error);
