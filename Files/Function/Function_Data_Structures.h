// The ds built-ins' engine side: grid creation and accessor selection, and
// the map and list calls that other subsystems and native extensions make
// (networking event maps, HTTP result maps, the extension function table).
// Indexes are plain slot indexes.
#pragma once

#include <cstdint>

#include "Code/Code_Builtin.h"

struct RValue;

// The body of ds_grid_create: a negative side raises "ds_grid_create ::
// invalid ds_grid size (%d, %d)" and gives the grid reference with index -1;
// otherwise a new grid (zero cells allowed) and its handle.
void DsGrid_Create(RValue* result, int32_t width, int32_t height);

// Binds ds_grid_get and ds_grid_set to the bounds-checking bodies (true) or
// the fast ones (false). The fast ones print nothing, but never reach outside
// the grid's cells: a read outside gives undefined and a write stores nothing.
void DsGrid_SelectAccessors(bool boundsChecked);

// Under DsMutex: adds key -> text, number or int64 to the map at index. False
// when the key was present or index names no live map.
bool DsMap_AddStringLocked(int32_t index, const char* key, const char* text);
bool DsMap_AddRealLocked(int32_t index, const char* key, double number);
bool DsMap_AddInt64Locked(int32_t index, const char* key, int64_t number);
// Adds key -> a copy of value; the index is checked as a handle argument
// (a bad index raises the reference error).
void DsMap_AddValueLocked(int32_t index, const char* key, const RValue* value);

// The native extensions' list and map calls.
int32_t DsList_CreateIndex();
void DsList_AddInt64(int32_t listIndex, int64_t number);
void DsList_AddMapLocked(int32_t listIndex, int32_t mapIndex);
void DsList_ClearLocked(int32_t listIndex);
void DsMap_ClearLocked(int32_t mapIndex);
void DsMap_AddListIndex(int32_t mapIndex, const char* key, int32_t listIndex);

// The secure map saves and loads, registered in the ds family's order and
// defined with the JSON code.
void F_DsMapSecureSave(BUILTIN_PARAMS);
void F_DsMapSecureLoad(BUILTIN_PARAMS);
void F_DsMapSecureSaveBuffer(BUILTIN_PARAMS);
void F_DsMapSecureLoadBuffer(BUILTIN_PARAMS);
