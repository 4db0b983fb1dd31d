// The play objects: the compiled functions of this subsystem, in code-index
// order. New functions are appended so the indices of the others stay.
#include "GameCode.h"
#include "play/Play_Scripts.h"

GameCodeList GamePlay_CodeList() {
  static const NativeCodeEntry kEntries[] = {
      PLAY_EVENT_ENTRY(o_mask_block, Create_0)
      PLAY_EVENT_ENTRY(o_mask_block, Draw_0)
      PLAY_MASK_BLOCK_METHODS(PLAY_METHOD_ENTRY)
      PLAY_EVENT_ENTRY(o_paddle, Create_0)
      PLAY_EVENT_ENTRY(o_paddle, Step_0)
      PLAY_EVENT_ENTRY(o_paddle, Draw_0)
      PLAY_PADDLE_METHODS(PLAY_METHOD_ENTRY)
      PLAY_EVENT_ENTRY(o_paddle_parts, Create_0)
      PLAY_EVENT_ENTRY(o_paddle_parts, Draw_0)
      PLAY_PADDLE_PARTS_METHODS(PLAY_METHOD_ENTRY)
  };
  return GameCode_List(kEntries);
}
