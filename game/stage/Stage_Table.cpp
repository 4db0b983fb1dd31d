// The stage table of o_stage_data: for each of the four areas the block grids
// of its two stages, the grid size, the blocks' hit points and the area's
// three pictures, built into five instance variables of the stage object at
// the start of its Create event.
//
// Every entry is written as compiled code writes a nested array element:
// the variable taken for writing, the element path taken for writing (each
// level growing by exactly one element, since every index is written in
// ascending order from 0), and the value stored. A grid is one array literal
// of 2,520 cells handed to @@NewCSLArray@@ in one call, so it is allocated
// once at its full length.
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Shared.h"
#include "GameResources.h"
#include "library/GameScript.h"
#include "stage/Stage_Functions.h"
#include "stage/Stage_Grids.h"

namespace {

// The shared constants of the grid literals: the number 1 and the number 0.
const RValue& Literal(char cell) {
  static const RValue s_one = [] {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, 1);
    return v;
  }();
  static const RValue s_zero = [] {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, 0);
    return v;
  }();
  return cell == '1' ? s_one : s_zero;
}

// STAGE_DATA[area][stage] <- [the grid's 2,520 cells].
void StoreGrid(CInstance* self, int32_t area, int32_t stage) {
  TGObjectBase* me = AsObject(self);
  const char* cells = StageGrid_Cells(area, stage);
  std::vector<RValue> values(kStageCells);
  std::vector<RValue*> args(kStageCells);
  for (int32_t k = 0; k < kStageCells; ++k) {
    values[k].flags = 0;
    RValue_InitUndefined(&values[k]);
    RValue_AssignStatic(&values[k], &Literal(cells[k]));
    args[k] = &values[k];
  }
  RValue literal;
  literal.flags = 0;
  RValue_InitUndefined(&literal);
  GC_PushContainer(me);
  Function_CallByIndex(self, self, &literal, kStageCells, GS_FN("@@NewCSLArray@@").Id(), args.data());
  // The variable is taken after the literal's call: nothing between the two
  // touches self's variables, and the slot's address is then sure to hold.
  RValue* variable = TGObjectBase::CallGetVarForWrite(me, GS_VAR("STAGE_DATA").Id());
  RValue* areaSlot = Array_GetWritableElementPush(variable, area);
  RValue* cell = Array_GetWritableElementPush(areaSlot, stage);
  RValue_Assign(cell, &literal);
  GC_PopContainers(3);
  RValue_Free(&literal);
  for (RValue& v : values) RValue_Free(&v);
}

// var[i] <- n, a number.
void StoreNumber(CInstance* self, gs::VarSite& var, int32_t i, int32_t n) {
  TGObjectBase* me = AsObject(self);
  RValue* variable = TGObjectBase::CallGetVarForWrite(me, var.Id());
  GC_PushContainer(me);
  RValue* slot = Array_GetWritableElementPush(variable, i);
  RValue_SetRealFromInt(slot, n);
  GC_PopContainers(2);
}

// var[i][j] <- n, a number.
void StoreNumber(CInstance* self, gs::VarSite& var, int32_t i, int32_t j, int32_t n) {
  TGObjectBase* me = AsObject(self);
  RValue* variable = TGObjectBase::CallGetVarForWrite(me, var.Id());
  GC_PushContainer(me);
  RValue* outer = Array_GetWritableElementPush(variable, i);
  RValue* slot = Array_GetWritableElementPush(outer, j);
  RValue_SetRealFromInt(slot, n);
  GC_PopContainers(3);
}

// CLOTH_IMAGE[area][image] <- the sprite reference of a packed asset constant
// (asset type 1, sprite, in the top byte; the index below).
void StoreSprite(CInstance* self, int32_t area, int32_t image, int32_t sprite) {
  RValue reference;
  reference.flags = 0;
  RValue_InitUndefined(&reference);
  RValue_SetAssetRef(&reference, 0x1000000u | static_cast<uint32_t>(sprite));
  TGObjectBase* me = AsObject(self);
  RValue* variable = TGObjectBase::CallGetVarForWrite(me, GS_VAR("CLOTH_IMAGE").Id());
  GC_PushContainer(me);
  RValue* outer = Array_GetWritableElementPush(variable, area);
  RValue* slot = Array_GetWritableElementPush(outer, image);
  RValue_Assign(slot, &reference);
  GC_PopContainers(3);
  RValue_Free(&reference);
}

// The three pictures of each area: Ren's for areas 0 and 1, Kotone's for 2 and 3.
constexpr int32_t kAreaPictures[kStageAreas][3] = {
    {kSpr_cloth_ren_0, kSpr_cloth_ren_1, kSpr_cloth_ren_2},
    {kSpr_cloth_ren_0, kSpr_cloth_ren_1, kSpr_cloth_ren_2},
    {kSpr_cloth_kotone_0, kSpr_cloth_kotone_1, kSpr_cloth_kotone_2},
    {kSpr_cloth_kotone_0, kSpr_cloth_kotone_1, kSpr_cloth_kotone_2},
};
// Hit points of every block of an area's first and second stage.
constexpr int32_t kBlockHp[kStagesPerArea] = {2, 3};

}  // namespace

void StageTable_Build(CInstance* self) {
  for (int32_t area = 0; area < kStageAreas; ++area) {
    StoreGrid(self, area, 0);
    StoreGrid(self, area, 1);
    StoreNumber(self, GS_VAR("STAGE_WIDTH"), area, kStageColumns);
    StoreNumber(self, GS_VAR("STAGE_HEIGHT"), area, kStageRows);
    for (int32_t image = 0; image < 3; ++image) StoreSprite(self, area, image, kAreaPictures[area][image]);
    StoreNumber(self, GS_VAR("BLOCK_HP"), area, 0, kBlockHp[0]);
    StoreNumber(self, GS_VAR("BLOCK_HP"), area, 1, kBlockHp[1]);
  }
}
