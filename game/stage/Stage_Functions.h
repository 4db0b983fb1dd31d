// The compiled functions of the stage subsystem: the stage object with its
// table, the shot and the hit performances. Stage_Code.cpp lists them.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Script-form functions share this signature.
#define STAGE_SCRIPT(name) RValue* name(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv)

// o_stage_data: Create (table, fields, methods), Draw and its ten methods.
void csl_Object_o_stage_data_Create_0(CInstance* self, CInstance* other);
void csl_Object_o_stage_data_Draw_0(CInstance* self, CInstance* other);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_get_block_max);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_get_block_num);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_set_stage_data);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_update_block_num);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_destroy_block_all);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_destroy_block);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_damage_block);
STAGE_SCRIPT(csl_Script_anon_o_stage_data_damage_block_at_shot);
STAGE_SCRIPT(csl_Script_anon_o_stage_data___damage_block_at_shot);
STAGE_SCRIPT(csl_Script_anon_o_stage_data___destroy_block_at_shot);

// The stage table part of the Create event: STAGE_DATA, STAGE_WIDTH,
// STAGE_HEIGHT, CLOTH_IMAGE and BLOCK_HP of self.
void StageTable_Build(CInstance* self);

// o_shot.
void csl_Object_o_shot_Create_0(CInstance* self, CInstance* other);
void csl_Object_o_shot_Step_0(CInstance* self, CInstance* other);
STAGE_SCRIPT(csl_Script_anon_o_shot_shot_check_collision);

// The clean-hit performances (left and right) and the fireworks image.
void csl_Object_perfome_cleanhit_left_Create_0(CInstance* self, CInstance* other);
void csl_Object_perfome_cleanhit_left_Step_0(CInstance* self, CInstance* other);
void csl_Object_perfome_cleanhit_left_Draw_0(CInstance* self, CInstance* other);
STAGE_SCRIPT(csl_Script_anon_perfome_cleanhit_left_phase_perfome);
STAGE_SCRIPT(csl_Script_anon_perfome_cleanhit_left_phase_perfome2);
void csl_Object_perfome_cleanhit_right_Create_0(CInstance* self, CInstance* other);
void csl_Object_perfome_cleanhit_right_Step_0(CInstance* self, CInstance* other);
void csl_Object_perfome_cleanhit_right_Draw_0(CInstance* self, CInstance* other);
STAGE_SCRIPT(csl_Script_anon_perfome_cleanhit_right_phase_perfome);
STAGE_SCRIPT(csl_Script_anon_perfome_cleanhit_right_phase_perfome2);
void csl_Object_perfome_game_fireworks_Create_0(CInstance* self, CInstance* other);
void csl_Object_perfome_game_fireworks_Step_0(CInstance* self, CInstance* other);
void csl_Object_perfome_game_fireworks_Draw_0(CInstance* self, CInstance* other);
STAGE_SCRIPT(csl_Script_anon_perfome_game_fireworks_phase_perfome);
STAGE_SCRIPT(csl_Script_anon_perfome_game_fireworks_phase_destroy);

#undef STAGE_SCRIPT
