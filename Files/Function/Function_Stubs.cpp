// Stand-ins for the Function calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"
#include "Function/Function_GameMotion.h"
#include "Function/Function_Layer.h"

// The built-in families not built yet: each registers nothing until its
// owner's table lands (the platform family will end with the registry's
// script-support helpers, Function_RegisterRuntimeHelpers).
void Graphics_RegisterFunctions() {}
void Resource_RegisterFunctions() {}
void GPU_RegisterFunctions() {}
void VertexFormat_RegisterFunctions() {}
void Particle_RegisterFunctions() {}
void Time_RegisterFunctions() {}
void DataStructures_RegisterFunctions() {}
void Sound_RegisterFunctions() {}
void Physics_RegisterFunctions() {}
void Gamepad_RegisterFunctions() {}
void VertexBuffer_RegisterFunctions() {}
void Network_RegisterFunctions() {}
void Shader_RegisterFunctions() {}
void Platform_RegisterFunctions() {}
void Win8_RegisterFunctions() {}
void Rollback_RegisterFunctions() {}
void Wallpaper_RegisterFunctions() {}
void Camera_RegisterFunctions() {}

// Motion, path following, motion planning and saved games: nothing happens
// and the result stays as the registry presets it.
FUNCTION_BUILTIN(F_MoveRandom) {}
FUNCTION_BUILTIN(F_MoveSnap) {}
FUNCTION_BUILTIN(F_MoveTowardsPoint) {}
FUNCTION_BUILTIN(F_MoveContactSolid) {}
FUNCTION_BUILTIN(F_MoveContactAll) {}
FUNCTION_BUILTIN(F_MoveOutsideSolid) {}
FUNCTION_BUILTIN(F_MoveOutsideAll) {}
FUNCTION_BUILTIN(F_MoveAndCollide) {}
FUNCTION_BUILTIN(F_MoveBounceSolid) {}
FUNCTION_BUILTIN(F_MoveBounceAll) {}
FUNCTION_BUILTIN(F_MoveWrap) {}
FUNCTION_BUILTIN(F_MotionSet) {}
FUNCTION_BUILTIN(F_MotionAdd) {}
FUNCTION_BUILTIN(F_PathStart) {}
FUNCTION_BUILTIN(F_PathEnd) {}
FUNCTION_BUILTIN(F_MpLinearStep) {}
FUNCTION_BUILTIN(F_MpLinearPath) {}
FUNCTION_BUILTIN(F_MpLinearStepObject) {}
FUNCTION_BUILTIN(F_MpLinearPathObject) {}
FUNCTION_BUILTIN(F_MpPotentialSettings) {}
FUNCTION_BUILTIN(F_MpPotentialStep) {}
FUNCTION_BUILTIN(F_MpPotentialPath) {}
FUNCTION_BUILTIN(F_MpPotentialStepObject) {}
FUNCTION_BUILTIN(F_MpPotentialPathObject) {}
FUNCTION_BUILTIN(F_MpGridCreate) {}
FUNCTION_BUILTIN(F_MpGridDestroy) {}
FUNCTION_BUILTIN(F_MpGridClearAll) {}
FUNCTION_BUILTIN(F_MpGridClearCell) {}
FUNCTION_BUILTIN(F_MpGridClearRectangle) {}
FUNCTION_BUILTIN(F_MpGridAddCell) {}
FUNCTION_BUILTIN(F_MpGridGetCell) {}
FUNCTION_BUILTIN(F_MpGridAddRectangle) {}
FUNCTION_BUILTIN(F_MpGridAddInstances) {}
FUNCTION_BUILTIN(F_MpGridPath) {}
FUNCTION_BUILTIN(F_MpGridDraw) {}
FUNCTION_BUILTIN(F_MpGridToDsGrid) {}
FUNCTION_BUILTIN(F_GameSave) {}
FUNCTION_BUILTIN(F_GameLoad) {}
FUNCTION_BUILTIN(F_GameSaveBuffer) {}
FUNCTION_BUILTIN(F_GameLoadBuffer) {}
FUNCTION_BUILTIN(F_GameChange) {}

// Tilemaps, tiles and tilesets: registered in the layer family's order; each
// does nothing and leaves the result as the registry presets it.
FUNCTION_BUILTIN(F_LayerTilemapGetId) {}
FUNCTION_BUILTIN(F_LayerTilemapExists) {}
FUNCTION_BUILTIN(F_LayerTilemapCreate) {}
FUNCTION_BUILTIN(F_LayerTilemapDestroy) {}
FUNCTION_BUILTIN(F_TilemapTileset) {}
FUNCTION_BUILTIN(F_TilemapX) {}
FUNCTION_BUILTIN(F_TilemapY) {}
FUNCTION_BUILTIN(F_TilemapSet) {}
FUNCTION_BUILTIN(F_TilemapSetAtPixel) {}
FUNCTION_BUILTIN(F_TilesetGetTexture) {}
FUNCTION_BUILTIN(F_TilesetGetUvs) {}
FUNCTION_BUILTIN(F_TilesetGetName) {}
FUNCTION_BUILTIN(F_TilesetGetInfo) {}
FUNCTION_BUILTIN(F_TilemapGetTileset) {}
FUNCTION_BUILTIN(F_TilemapGetTileWidth) {}
FUNCTION_BUILTIN(F_TilemapGetTileHeight) {}
FUNCTION_BUILTIN(F_TilemapGetWidth) {}
FUNCTION_BUILTIN(F_TilemapGetHeight) {}
FUNCTION_BUILTIN(F_TilemapSetWidth) {}
FUNCTION_BUILTIN(F_TilemapSetHeight) {}
FUNCTION_BUILTIN(F_TilemapGetX) {}
FUNCTION_BUILTIN(F_TilemapGetY) {}
FUNCTION_BUILTIN(F_TilemapGet) {}
FUNCTION_BUILTIN(F_TilemapGetAtPixel) {}
FUNCTION_BUILTIN(F_TilemapGetCellXAtPixel) {}
FUNCTION_BUILTIN(F_TilemapGetCellYAtPixel) {}
FUNCTION_BUILTIN(F_TilemapClear) {}
FUNCTION_BUILTIN(F_DrawTilemap) {}
FUNCTION_BUILTIN(F_DrawTile) {}
FUNCTION_BUILTIN(F_TilemapSetGlobalMask) {}
FUNCTION_BUILTIN(F_TilemapGetGlobalMask) {}
FUNCTION_BUILTIN(F_TilemapSetMask) {}
FUNCTION_BUILTIN(F_TilemapGetMask) {}
FUNCTION_BUILTIN(F_TilemapGetFrame) {}
FUNCTION_BUILTIN(F_TileSetEmpty) {}
FUNCTION_BUILTIN(F_TileSetIndex) {}
FUNCTION_BUILTIN(F_TileSetFlip) {}
FUNCTION_BUILTIN(F_TileSetMirror) {}
FUNCTION_BUILTIN(F_TileSetRotate) {}
FUNCTION_BUILTIN(F_TileGetEmpty) {}
FUNCTION_BUILTIN(F_TileGetIndex) {}
FUNCTION_BUILTIN(F_TileGetFlip) {}
FUNCTION_BUILTIN(F_TileGetMirror) {}
FUNCTION_BUILTIN(F_TileGetRotate) {}

namespace {
const BuiltinFunctionEntry kLayerTilemapStandIns[] = {
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUvs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 1},
    {"tilemap_set_height", F_TilemapSetHeight, 1},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
};
}  // namespace

void LayerTilemap_RegisterFunctions() { Function_AddTable(kLayerTilemapStandIns); }

// Nothing to set up.
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
