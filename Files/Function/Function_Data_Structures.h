// The ds built-ins' engine side: grid creation and accessor selection. (The
// map and list calls that other subsystems and native extensions make are
// the containers' own, Support/Support_Data_Structures.h.)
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

// The secure map saves and loads, registered in the ds family's order and
// defined with the JSON code.
void F_DsMapSecureSave(BUILTIN_PARAMS);
void F_DsMapSecureLoad(BUILTIN_PARAMS);
void F_DsMapSecureSaveBuffer(BUILTIN_PARAMS);
void F_DsMapSecureLoadBuffer(BUILTIN_PARAMS);
