// The layer built-ins: layers, the target room, instances on layers, element
// queries and moves, the forced draw depth (Function_Layer.cpp), and the
// element families: backgrounds (Function_LayerBackground.cpp), sprites
// (Function_LayerSprite.cpp), tilemaps and tile data words
// (Function_LayerTilemap.cpp), single tiles (Function_LayerTile.cpp) and
// sequences (Function_LayerSequence.cpp). Layer_RegisterFunctions registers
// the whole family in its fixed order, calling the element families' tables
// where they belong.
//
// Shared rules: the result is preset (most often -1) before the argument
// count is checked; a wrong count is a run-time error; the room is
// Layer_GetTargetRoom(); messages that end in a line break go to the debug
// console and the built-in returns its preset result.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"

class CLayer;
class CRoom;
struct CLayerElement;

// A layer argument: a string names a layer (first match ignoring case),
// anything else is read as an int32 layer id. Null without a room or match.
CLayer* LayerArg_Layer(CRoom* room, const RValue* arg);
// An element argument read as an int32 id and looked up through the room's
// last-hit cache; null without a room, for an unknown id, or when the element
// is not of `kind` (0 accepts every kind).
CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind);

// The families' registration tables, in the order Layer_RegisterFunctions
// calls them.
void LayerBackground_RegisterFunctions();  // 27 names
void LayerSprite_RegisterFunctions();      // 24 names
void LayerTilemap_RegisterFunctions();     // 44 names (tilemaps, tiles, tilesets)
void LayerTile_RegisterFunctions();        // 21 names
void LayerSequence_RegisterFunctions();    // 27 names
