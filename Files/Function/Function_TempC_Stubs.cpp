// Temporary: the element families' registration until their tables land;
// their names in the family's order, each doing nothing.
#include "Function/Function_Builtin.h"
#include "Function/Function_Layer.h"

namespace {

// Lets scripts name the functions of four layer element families: backgrounds, sprites, tiles and
// sequences. Four tables pair the names and argument counts with one shared handler, and the four
// functions at the end pass one table each to Function_AddTable. The handler has an empty body, so
// a call reads no argument, reports nothing and leaves result as the caller set it. There is no
// state here and no table refers to another, so one family can be replaced without touching the
// rest.
FUNCTION_BUILTIN(F_LayerTempCNothing) {}

// A row holds the script name, the handler and the argument count. Here the get_ rows take one
// argument and the rows that change a property take two, so layer_background_get_alpha has 1 and
// layer_background_alpha has 2. A handler that takes over a row has to keep the name, since that
// text is what gets registered.
const BuiltinFunctionEntry kLayerBackgroundTempC[] = {
    {"layer_background_get_id", F_LayerTempCNothing, 1},
    {"layer_background_exists", F_LayerTempCNothing, 2},
    {"layer_background_create", F_LayerTempCNothing, 2},
    {"layer_background_destroy", F_LayerTempCNothing, 1},
    {"layer_background_visible", F_LayerTempCNothing, 2},
    {"layer_background_htiled", F_LayerTempCNothing, 2},
    {"layer_background_vtiled", F_LayerTempCNothing, 2},
    {"layer_background_xscale", F_LayerTempCNothing, 2},
    {"layer_background_yscale", F_LayerTempCNothing, 2},
    {"layer_background_stretch", F_LayerTempCNothing, 2},
    {"layer_background_blend", F_LayerTempCNothing, 2},
    {"layer_background_alpha", F_LayerTempCNothing, 2},
    {"layer_background_index", F_LayerTempCNothing, 2},
    {"layer_background_speed", F_LayerTempCNothing, 2},
    {"layer_background_sprite", F_LayerTempCNothing, 2},
    {"layer_background_change", F_LayerTempCNothing, 2},
    {"layer_background_get_visible", F_LayerTempCNothing, 1},
    {"layer_background_get_sprite", F_LayerTempCNothing, 1},
    {"layer_background_get_htiled", F_LayerTempCNothing, 1},
    {"layer_background_get_vtiled", F_LayerTempCNothing, 1},
    {"layer_background_get_xscale", F_LayerTempCNothing, 1},
    {"layer_background_get_yscale", F_LayerTempCNothing, 1},
    {"layer_background_get_stretch", F_LayerTempCNothing, 1},
    {"layer_background_get_blend", F_LayerTempCNothing, 1},
    {"layer_background_get_alpha", F_LayerTempCNothing, 1},
    {"layer_background_get_index", F_LayerTempCNothing, 1},
    {"layer_background_get_speed", F_LayerTempCNothing, 1},
};

// Same row layout as the background table, but layer_sprite_get_id takes two arguments where
// layer_background_get_id takes one, so a count cannot be inferred from the get_ prefix.
const BuiltinFunctionEntry kLayerSpriteTempC[] = {
    {"layer_sprite_get_id", F_LayerTempCNothing, 2},
    {"layer_sprite_exists", F_LayerTempCNothing, 2},
    {"layer_sprite_create", F_LayerTempCNothing, 4},
    {"layer_sprite_destroy", F_LayerTempCNothing, 1},
    {"layer_sprite_change", F_LayerTempCNothing, 2},
    {"layer_sprite_index", F_LayerTempCNothing, 2},
    {"layer_sprite_speed", F_LayerTempCNothing, 2},
    {"layer_sprite_xscale", F_LayerTempCNothing, 2},
    {"layer_sprite_yscale", F_LayerTempCNothing, 2},
    {"layer_sprite_angle", F_LayerTempCNothing, 2},
    {"layer_sprite_blend", F_LayerTempCNothing, 2},
    {"layer_sprite_alpha", F_LayerTempCNothing, 2},
    {"layer_sprite_x", F_LayerTempCNothing, 2},
    {"layer_sprite_y", F_LayerTempCNothing, 2},
    {"layer_sprite_get_sprite", F_LayerTempCNothing, 1},
    {"layer_sprite_get_index", F_LayerTempCNothing, 1},
    {"layer_sprite_get_speed", F_LayerTempCNothing, 1},
    {"layer_sprite_get_xscale", F_LayerTempCNothing, 1},
    {"layer_sprite_get_yscale", F_LayerTempCNothing, 1},
    {"layer_sprite_get_angle", F_LayerTempCNothing, 1},
    {"layer_sprite_get_blend", F_LayerTempCNothing, 1},
    {"layer_sprite_get_alpha", F_LayerTempCNothing, 1},
    {"layer_sprite_get_x", F_LayerTempCNothing, 1},
    {"layer_sprite_get_y", F_LayerTempCNothing, 1},
};

// Counts go up to 8 in this table, for layer_tile_create, and layer_tile_region takes 5 while its
// getter takes 1. This family has no get_id row, unlike the background and sprite ones.
const BuiltinFunctionEntry kLayerTileTempC[] = {
    {"layer_tile_exists", F_LayerTempCNothing, 2},
    {"layer_tile_create", F_LayerTempCNothing, 8},
    {"layer_tile_destroy", F_LayerTempCNothing, 1},
    {"layer_tile_change", F_LayerTempCNothing, 2},
    {"layer_tile_xscale", F_LayerTempCNothing, 2},
    {"layer_tile_yscale", F_LayerTempCNothing, 2},
    {"layer_tile_blend", F_LayerTempCNothing, 2},
    {"layer_tile_alpha", F_LayerTempCNothing, 2},
    {"layer_tile_x", F_LayerTempCNothing, 2},
    {"layer_tile_y", F_LayerTempCNothing, 2},
    {"layer_tile_region", F_LayerTempCNothing, 5},
    {"layer_tile_visible", F_LayerTempCNothing, 2},
    {"layer_tile_get_sprite", F_LayerTempCNothing, 1},
    {"layer_tile_get_xscale", F_LayerTempCNothing, 1},
    {"layer_tile_get_yscale", F_LayerTempCNothing, 1},
    {"layer_tile_get_blend", F_LayerTempCNothing, 1},
    {"layer_tile_get_alpha", F_LayerTempCNothing, 1},
    {"layer_tile_get_x", F_LayerTempCNothing, 1},
    {"layer_tile_get_y", F_LayerTempCNothing, 1},
    {"layer_tile_get_region", F_LayerTempCNothing, 1},
    {"layer_tile_get_visible", F_LayerTempCNothing, 1},
};

// The last row, sequence_instance_exists, lacks the layer_ prefix but is registered with this
// family, so removing the table removes that name as well. The pause and play rows take one
// argument, unlike the property rows, which take two.
const BuiltinFunctionEntry kLayerSequenceTempC[] = {
    {"layer_sequence_create", F_LayerTempCNothing, 4},
    {"layer_sequence_destroy", F_LayerTempCNothing, 1},
    {"layer_sequence_exists", F_LayerTempCNothing, 2},
    {"layer_sequence_x", F_LayerTempCNothing, 2},
    {"layer_sequence_y", F_LayerTempCNothing, 2},
    {"layer_sequence_angle", F_LayerTempCNothing, 2},
    {"layer_sequence_xscale", F_LayerTempCNothing, 2},
    {"layer_sequence_yscale", F_LayerTempCNothing, 2},
    {"layer_sequence_headpos", F_LayerTempCNothing, 2},
    {"layer_sequence_headdir", F_LayerTempCNothing, 2},
    {"layer_sequence_pause", F_LayerTempCNothing, 1},
    {"layer_sequence_play", F_LayerTempCNothing, 1},
    {"layer_sequence_speedscale", F_LayerTempCNothing, 2},
    {"layer_sequence_get_x", F_LayerTempCNothing, 1},
    {"layer_sequence_get_y", F_LayerTempCNothing, 1},
    {"layer_sequence_get_angle", F_LayerTempCNothing, 1},
    {"layer_sequence_get_xscale", F_LayerTempCNothing, 1},
    {"layer_sequence_get_yscale", F_LayerTempCNothing, 1},
    {"layer_sequence_get_headpos", F_LayerTempCNothing, 1},
    {"layer_sequence_get_headdir", F_LayerTempCNothing, 1},
    {"layer_sequence_get_sequence", F_LayerTempCNothing, 1},
    {"layer_sequence_get_instance", F_LayerTempCNothing, 1},
    {"layer_sequence_is_paused", F_LayerTempCNothing, 1},
    {"layer_sequence_is_finished", F_LayerTempCNothing, 1},
    {"layer_sequence_get_speedscale", F_LayerTempCNothing, 1},
    {"layer_sequence_get_length", F_LayerTempCNothing, 1},
    {"sequence_instance_exists", F_LayerTempCNothing, 1},
};

}  // namespace

// The table goes over without a count and has no end row, so its length has to come from the array
// type; passing a pointer to the first row instead would lose it. The tables have static storage
// and stay valid for the whole run.
void LayerBackground_RegisterFunctions() { Function_AddTable(kLayerBackgroundTempC); }
// The registration functions sit outside the unnamed namespace so that other sources can call
// them, while the tables and the handler stay private.
void LayerSprite_RegisterFunctions() { Function_AddTable(kLayerSpriteTempC); }
void LayerTile_RegisterFunctions() { Function_AddTable(kLayerTileTempC); }
void LayerSequence_RegisterFunctions() { Function_AddTable(kLayerSequenceTempC); }
