// The loader's side of the compiled scripts: the "GLOB" (global
// initialisation) and "CVEN" (game end) code-index lists, and the binding of
// the native code link's variable and function references.
#pragma once

#include <cstdint>

struct GameChunk;
struct GameFileError;
class GameImage;
struct NativeCodeLink;

// The code-index lists themselves (g_GlobalInitCodes, g_GameEndCodes) are
// the scripts' (Script/Script_Main.h).

// Read a count and that many code indices. A list that runs past the chunk,
// or (once the link exists) names a code index the game has no compiled code
// for, is refused and the list left empty.
bool GLOB_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
bool CVEN_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);

// Bytecode linking (header pass for VARI, chunk pass for FUNC): every
// reference chain in the file gets the variable slot or function index of its
// name, patched into the image. `newLayout` is the header's data version >= 15.
// A name without a variable or function ("Error on load\nUnable to find ...")
// and a chain or table that runs outside the file are refused with `error` set;
// the caller ends the load.
bool VARI_Load(GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error);
bool FUNC_Load(GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error);

// Chunk pass, before the chunks: sizes the variable name tables from the
// link's counts and resolves the link's first G variable references as the
// global variable names (their ids written into the records, their names
// appended to the global name table).
void Runner_LinkGlobalVariables(NativeCodeLink* link);

// Chunk pass, after the chunks: gives every variable reference its final id
// and name-table position, resolves every function reference by name (-1,
// with a message, when no function has it) and lets each code entry's own
// reference take its script id. Returns the number of function references
// left unresolved.
int32_t Runner_BindCodeLink(NativeCodeLink* link);
