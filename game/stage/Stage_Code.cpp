// The stage object, shots and performances: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"
#include "stage/Stage_Functions.h"

// Pairs the name of each event and method of the stage objects with the C++ function that carries
// it out, and hands the pairs back as one list. The functions are declared in Stage_Functions.h,
// and nothing here calls them. Events take only self and other, while methods use the longer
// script signature with a result and arguments, so the two kinds go in through different helpers.
// StageTable_Build has no entry: it takes self alone and is a part of the stage object's Create
// event, not an event or method in its own right.
GameCodeList GameStage_CodeList() {
  // The order carries meaning, so entries must not be regrouped for looks: o_stage_data has its
  // ten methods between Create and Draw, while the other objects list their events first. A
  // method's string holds a number and its Create event, not the method's name; 43037 under
  // o_stage_data, for example, is get_block_max. The number alone does not identify a method: 495
  // and 619 each occur under both the left and the right clean hit, and only the object name at
  // the end tells them apart, so a copied entry needs both its string and its function changed.
  static const NativeCodeEntry kEntries[] = {
      // o_stage_data: Create (the stage table, then the fields and methods), its methods in binding order, Draw.
      NativeCode_Event("csl_Object_o_stage_data_Create_0", csl_Object_o_stage_data_Create_0),
      NativeCode_Script("csl_Script_anon@43037@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_get_block_max),
      NativeCode_Script("csl_Script_anon@43087@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_get_block_num),
      NativeCode_Script("csl_Script_anon@43189@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_set_stage_data),
      NativeCode_Script("csl_Script_anon@44419@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_update_block_num),
      NativeCode_Script("csl_Script_anon@44720@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_destroy_block_all),
      NativeCode_Script("csl_Script_anon@45013@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_destroy_block),
      NativeCode_Script("csl_Script_anon@46032@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_damage_block),
      NativeCode_Script("csl_Script_anon@47613@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data_damage_block_at_shot),
      NativeCode_Script("csl_Script_anon@47856@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data___damage_block_at_shot),
      NativeCode_Script("csl_Script_anon@48630@csl_Object_o_stage_data_Create_0",
                        csl_Script_anon_o_stage_data___destroy_block_at_shot),
      NativeCode_Event("csl_Object_o_stage_data_Draw_0", csl_Object_o_stage_data_Draw_0),
      // o_shot.
      NativeCode_Event("csl_Object_o_shot_Create_0", csl_Object_o_shot_Create_0),
      NativeCode_Event("csl_Object_o_shot_Step_0", csl_Object_o_shot_Step_0),
      NativeCode_Script("csl_Script_anon@191@csl_Object_o_shot_Create_0", csl_Script_anon_o_shot_shot_check_collision),
      // The clean-hit performances.
      NativeCode_Event("csl_Object_perfome_cleanhit_left_Create_0", csl_Object_perfome_cleanhit_left_Create_0),
      NativeCode_Event("csl_Object_perfome_cleanhit_left_Step_0", csl_Object_perfome_cleanhit_left_Step_0),
      NativeCode_Event("csl_Object_perfome_cleanhit_left_Draw_0", csl_Object_perfome_cleanhit_left_Draw_0),
      NativeCode_Script("csl_Script_anon@495@csl_Object_perfome_cleanhit_left_Create_0",
                        csl_Script_anon_perfome_cleanhit_left_phase_perfome),
      NativeCode_Script("csl_Script_anon@619@csl_Object_perfome_cleanhit_left_Create_0",
                        csl_Script_anon_perfome_cleanhit_left_phase_perfome2),
      NativeCode_Event("csl_Object_perfome_cleanhit_right_Create_0", csl_Object_perfome_cleanhit_right_Create_0),
      NativeCode_Event("csl_Object_perfome_cleanhit_right_Step_0", csl_Object_perfome_cleanhit_right_Step_0),
      NativeCode_Event("csl_Object_perfome_cleanhit_right_Draw_0", csl_Object_perfome_cleanhit_right_Draw_0),
      NativeCode_Script("csl_Script_anon@495@csl_Object_perfome_cleanhit_right_Create_0",
                        csl_Script_anon_perfome_cleanhit_right_phase_perfome),
      NativeCode_Script("csl_Script_anon@619@csl_Object_perfome_cleanhit_right_Create_0",
                        csl_Script_anon_perfome_cleanhit_right_phase_perfome2),
      // The fireworks performance.
      NativeCode_Event("csl_Object_perfome_game_fireworks_Create_0", csl_Object_perfome_game_fireworks_Create_0),
      NativeCode_Event("csl_Object_perfome_game_fireworks_Step_0", csl_Object_perfome_game_fireworks_Step_0),
      NativeCode_Event("csl_Object_perfome_game_fireworks_Draw_0", csl_Object_perfome_game_fireworks_Draw_0),
      NativeCode_Script("csl_Script_anon@539@csl_Object_perfome_game_fireworks_Create_0",
                        csl_Script_anon_perfome_game_fireworks_phase_perfome),
      NativeCode_Script("csl_Script_anon@711@csl_Object_perfome_game_fireworks_Create_0",
                        csl_Script_anon_perfome_game_fireworks_phase_destroy),
  };
  // The array takes its size from its entries and is passed without a count, so a new row needs no
  // second edit here. Being static, it is built on the first call and lives until the program
  // ends, so the returned list may refer to the rows after this function has returned; a plain
  // local array would not allow that.
  return GameCode_List(kEntries);
}
