// The runner's game: publishes the game's compiled code table before main,
// so the loader binds the data file's code entries to it.
#include "GameCode.h"

namespace {

[[maybe_unused]] const bool s_published = [] {
  Code_SetNativeTable(&Game_CodeTable());
  return true;
}();

}  // namespace
