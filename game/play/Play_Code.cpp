// The play objects: the compiled functions of this subsystem, in code-index
// order. New functions are appended so the indices of the others stay.
#include "GameCode.h"
#include "play/Play_Scripts.h"

// Gathers the event handlers and methods of the paddle, balls, blocks, trails and items into one
// table and hands it back as a list. Each object's events come first, then its methods, expanded
// from the same PLAY_..._METHODS macro that its Create event binds with PLAY_BIND.
GameCodeList GamePlay_CodeList() {
  // Static, so the table outlives the call. Position matters: a name added inside
  // PLAY_BALL_METHODS, for example, moves the trail and item entries after it. The macros bring
  // their own commas.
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
      PLAY_EVENT_ENTRY(o_ball, Create_0)
      PLAY_EVENT_ENTRY(o_ball, Step_0)
      PLAY_EVENT_ENTRY(o_ball, Draw_0)
      PLAY_BALL_METHODS(PLAY_METHOD_ENTRY)
      PLAY_EVENT_ENTRY(o_ball_trails, Create_0)
      PLAY_EVENT_ENTRY(o_ball_trails, Step_0)
      PLAY_EVENT_ENTRY(o_ball_trails, Draw_0)
      PLAY_BALL_TRAILS_METHODS(PLAY_METHOD_ENTRY)
      PLAY_EVENT_ENTRY(o_ball_trails_fireworks, Create_0)
      PLAY_EVENT_ENTRY(o_ball_trails_fireworks, Step_0)
      PLAY_EVENT_ENTRY(o_ball_trails_fireworks, Draw_0)
      PLAY_EVENT_ENTRY(o_item, Create_0)
      PLAY_EVENT_ENTRY(o_item, Step_0)
      PLAY_EVENT_ENTRY(o_item, Draw_0)
      PLAY_ITEM_METHODS(PLAY_METHOD_ENTRY)
  };
  return GameCode_List(kEntries);
}
