// The saved-game built-ins of the game family: game_save, game_load,
// game_save_buffer and game_load_buffer, thin over Room_GameState.h.
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_GameMotion.h"
#include "Room/Room_GameState.h"

namespace {

// The file name argument, null when the value is not a text.
const char* SavedNameArgument(const RValue* args) {
  return RValue_GetKind(&args[0]) == VALUE_STRING ? Arg_GetString(args, 0) : nullptr;
}

int32_t SavedBufferArgument(const RValue* args) {
  return Arg_GetRefInRange(args, 0, REFTYPE_BUFFER, BufferManager_GetTableLength(), nullptr, false, false);
}

}  // namespace

void F_GameSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GameState_Save(SavedNameArgument(args));
}

void F_GameLoad(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GameState_QueueLoad(SavedNameArgument(args));
}

void F_GameSaveBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GameState_SaveToBuffer(SavedBufferArgument(args)) ? 1.0 : 0.0);
}

void F_GameLoadBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GameState_QueueLoadBuffer(SavedBufferArgument(args)) ? 1.0 : 0.0);
}
