// o_stage_data, the running stage of the in-game scene: its Create event
// (the stage table, then the running fields and ten methods) and the methods
// that lay a stage out, recount its blocks and turn ball and shot hits into
// damage, destruction and the circles of the reveal mask.
//
// Geometry: 12-pixel cells, cell (row, col) with its top-left corner at
// (x + col * 12, y + row * 12); `_block`[row][col] holds the block instance
// of a cell, or undefined where there is none.
//
// Circles: the reveal circles (`_xMask`, `_yMask`, `_radiusMask`) and the
// damage circles (`_xDamageMask`, `_yDamageMask`, `_radiusDamageMask`,
// `_alphaDamageMask`) are appended at the x list's length, one entry per
// list; only set_stage_data empties them. The Draw event paints them all.
//
// The random draws keep the order written here (irandom x, then y, then the
// radius; irandom_range(10, 10) still draws): later drops and the replay
// depend on it.
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Shared.h"
#include "GameResources.h"
#include "library/GameScript.h"
#include "library/Library.h"
#include "stage/Stage_Functions.h"

using gs::Value;

namespace {

constexpr int32_t kCell = 12;
constexpr int32_t kBlockDepth = -5010;

// `_block`[row][col] <- v, written in place as compiled code writes a nested
// element (no copy of the rows is made).
void SetBlockCell(const gs::Ctx& c, const Value& row, const Value& col, const Value& v) {
  TGObjectBase* me = AsObject(c.self);
  RValue* variable = TGObjectBase::CallGetVarForWrite(me, GS_VAR("_block").Id());
  GC_PushContainer(me);
  RValue* rowSlot = Array_GetWritableElementPush(variable, row.Int());
  RValue* cell = rowSlot ? Array_GetWritableElementPush(rowSlot, col.Int()) : nullptr;
  if (cell) RValue_Assign(cell, v.Raw());
  GC_PopContainers(cell ? 3 : 2);
}

Value BlockCell(const gs::Ctx& c, const Value& row, const Value& col) {
  return c.Get(GS_VAR("_block")).At(row).At(col);
}

// is_undefined(v): the built-in's own test (the value's kind is undefined),
// made without the call through the function table; the recount makes it
// for all 2,520 cells after every ball hit.
bool IsUndefined(const Value& v) { return RValue_GetKind(v.Raw()) == VALUE_UNDEFINED; }

Value ArrayLength(const gs::Ctx& c, const Value& v) { return c.Call(GS_FN("array_length"), v); }

// One reveal circle at (cx, cy).
void AddRevealCircle(const gs::Ctx& c, const Value& cx, const Value& cy, const Value& radius) {
  const int32_t n = ArrayLength(c, c.Get(GS_VAR("_xMask"))).Int();
  c.SetAt(GS_VAR("_xMask"), n, cx);
  c.SetAt(GS_VAR("_yMask"), n, cy);
  c.SetAt(GS_VAR("_radiusMask"), n, radius);
}

// One damage circle somewhere in cell (row, col): the x offset, the y offset
// and the radius (always 10, still drawn) in this order; alpha 0.33.
void AddDamageCircle(const gs::Ctx& c, const Value& row, const Value& col) {
  const Value cx = c.Get(GS_VAR("x")) + col * kCell + c.Call(GS_FN("irandom"), kCell);
  const Value cy = c.Get(GS_VAR("y")) + row * kCell + c.Call(GS_FN("irandom"), kCell);
  const Value radius = c.Call(GS_FN("irandom_range"), 10, 10);
  const int32_t n = ArrayLength(c, c.Get(GS_VAR("_xDamageMask"))).Int();
  c.SetAt(GS_VAR("_xDamageMask"), n, cx);
  c.SetAt(GS_VAR("_yDamageMask"), n, cy);
  c.SetAt(GS_VAR("_radiusDamageMask"), n, radius);
  c.SetAt(GS_VAR("_alphaDamageMask"), n, 0.33);
}

// Destroys the block of cell (r, cc) and opens its reveal circle: at the
// hitting position for the hit cell, else somewhere in the cell.
void DestroyAndReveal(const gs::Ctx& c, const Value& block, const Value& r, const Value& cc, const Value& row,
                      const Value& col, const Value& px, const Value& py) {
  block.CallMethod(c, GS_VAR("destroy"));
  SetBlockCell(c, r, cc, Value());
  if (r == row && cc == col) {
    AddRevealCircle(c, px, py, c.Call(GS_FN("irandom_range"), 12, 16));
  } else {
    const Value cx = c.Get(GS_VAR("x")) + cc * kCell + c.Call(GS_FN("irandom"), kCell);
    const Value cy = c.Get(GS_VAR("y")) + r * kCell + c.Call(GS_FN("irandom"), kCell);
    AddRevealCircle(c, cx, cy, c.Call(GS_FN("irandom_range"), 10, 14));
  }
}

// The 3 x 3 neighbourhood of a ball hit: rows row + 1, row, row - 1, and in
// each the columns col + 1, col, col - 1, cells outside the grid or without a
// block skipped. `destroyAll`: every block is destroyed outright
// (destroy_block); otherwise each takes one point of damage (damage_block).
void Neighbourhood(const gs::Ctx& c, const gs::Args& a, bool destroyAll) {
  const Value col = a[0], row = a[1], px = a[2], py = a[3];
  const Value offsetRow = c.Array({-1, 0, 1});
  const Value offsetCol = c.Array({-1, 0, 1});
  for (Value i = 0; i < Value(3); ++i) {
    const Value r = row - offsetRow.At(i);
    if (r < Value(0) || r >= c.Get(GS_VAR("_maxRow"))) continue;
    for (Value j = 0; j < Value(3); ++j) {
      const Value cc = col - offsetCol.At(j);
      if (cc < Value(0) || cc >= c.Get(GS_VAR("_maxColumn"))) continue;
      const Value block = BlockCell(c, r, cc);
      if (IsUndefined(block)) continue;
      if (!destroyAll) {
        block.CallMethod(c, GS_VAR("damage"));
        if (!block.CallMethod(c, GS_VAR("is_destroy")).Truth()) {
          AddDamageCircle(c, r, cc);
          continue;
        }
      }
      DestroyAndReveal(c, block, r, cc, row, col, px, py);
    }
  }
  c.CallMethod(GS_VAR("update_block_num"));
}

// The column checks and the cell test of the shot methods: the block of
// (row, col), or undefined when the column is outside the grid or the cell
// is open. The row has no bounds test.
Value ShotBlock(const gs::Ctx& c, const Value& col, const Value& row) {
  if (col >= c.Get(GS_VAR("_maxColumn"))) return Value();
  if (col < Value(0)) return Value();
  Value block = BlockCell(c, row, col);
  if (IsUndefined(block)) return Value();
  return block;
}

}  // namespace

// ---------------------------------------------------------------------------
// Create

GS_EVENT(csl_Object_o_stage_data_Create_0, "csl_Object_o_stage_data_Create_0") {
  StageTable_Build(c.self);
  c.Set(GS_VAR("_block"), c.Array({}));
  c.Set(GS_VAR("_numBlock"), 0);
  c.Set(GS_VAR("_maxBlock"), 0);
  c.Set(GS_VAR("_xMask"), c.Array({}));
  c.Set(GS_VAR("_yMask"), c.Array({}));
  c.Set(GS_VAR("_radiusMask"), c.Array({}));
  c.Set(GS_VAR("_xDamageMask"), c.Array({}));
  c.Set(GS_VAR("_yDamageMask"), c.Array({}));
  c.Set(GS_VAR("_radiusDamageMask"), c.Array({}));
  c.Set(GS_VAR("_alphaDamageMask"), c.Array({}));
  c.Set(GS_VAR("_maxColumn"), 0);
  c.Set(GS_VAR("_maxRow"), 0);
  c.Set(GS_VAR("_clothImage"), Value());
  c.Set(GS_VAR("_baseImage"), Value());
  c.Set(GS_VAR("_isDrawMask"), true);
  c.Bind(GS_VAR("get_block_max"), csl_Script_anon_o_stage_data_get_block_max);
  c.Bind(GS_VAR("get_block_num"), csl_Script_anon_o_stage_data_get_block_num);
  c.Bind(GS_VAR("set_stage_data"), csl_Script_anon_o_stage_data_set_stage_data);
  c.Bind(GS_VAR("update_block_num"), csl_Script_anon_o_stage_data_update_block_num);
  c.Bind(GS_VAR("destroy_block_all"), csl_Script_anon_o_stage_data_destroy_block_all);
  c.Bind(GS_VAR("destroy_block"), csl_Script_anon_o_stage_data_destroy_block);
  c.Bind(GS_VAR("damage_block"), csl_Script_anon_o_stage_data_damage_block);
  c.Bind(GS_VAR("damage_block_at_shot"), csl_Script_anon_o_stage_data_damage_block_at_shot);
  c.Bind(GS_VAR("__damage_block_at_shot"), csl_Script_anon_o_stage_data___damage_block_at_shot);
  c.Bind(GS_VAR("__destroy_block_at_shot"), csl_Script_anon_o_stage_data___destroy_block_at_shot);
}

// ---------------------------------------------------------------------------
// Methods

GS_SCRIPT(csl_Script_anon_o_stage_data_get_block_max, "csl_Script_anon@43037@csl_Object_o_stage_data_Create_0") {
  return c.Get(GS_VAR("_maxBlock"));
}

GS_SCRIPT(csl_Script_anon_o_stage_data_get_block_num, "csl_Script_anon@43087@csl_Object_o_stage_data_Create_0") {
  return c.Get(GS_VAR("_numBlock"));
}

// set_stage_data(area, layer): the pictures, the grid size, the block counts,
// one block per set cell (row by row from the top, each row from the left),
// and empty circle lists. Neither empties `_block` nor destroys the blocks
// still in it: the caller does that first with destroy_block_all.
GS_SCRIPT(csl_Script_anon_o_stage_data_set_stage_data, "csl_Script_anon@43189@csl_Object_o_stage_data_Create_0") {
  const Value area = a[0], layer = a[1];
  c.Set(GS_VAR("_clothImage"), c.Get(GS_VAR("CLOTH_IMAGE")).At(area).At(layer));
  c.Set(GS_VAR("_baseImage"), c.Get(GS_VAR("CLOTH_IMAGE")).At(area).At(layer + 1));
  c.Set(GS_VAR("_maxRow"), c.Get(GS_VAR("STAGE_HEIGHT")).At(area));
  c.Set(GS_VAR("_maxColumn"), c.Get(GS_VAR("STAGE_WIDTH")).At(area));
  c.Set(GS_VAR("_maxBlock"), 0);
  for (Value i = 0; i < ArrayLength(c, c.Get(GS_VAR("STAGE_DATA")).At(area).At(layer)); ++i) {
    if (c.Get(GS_VAR("STAGE_DATA")).At(area).At(layer).At(i) > Value(0))
      c.Set(GS_VAR("_maxBlock"), c.Get(GS_VAR("_maxBlock")) + 1);
  }
  c.Set(GS_VAR("_numBlock"), c.Get(GS_VAR("_maxBlock")));
  for (Value row = 0; row < c.Get(GS_VAR("_maxRow")); ++row) {
    for (Value col = 0; col < c.Get(GS_VAR("_maxColumn")); ++col) {
      const Value index = c.Run(csl_Script_convert_2d_to_1d, c.Get(GS_VAR("_maxColumn")), col, row);
      const Value v = c.Get(GS_VAR("STAGE_DATA")).At(area).At(layer).At(index);
      if (v.Truth()) {
        const Value block = c.CreateDepth(c.Get(GS_VAR("x")) + col * kCell, c.Get(GS_VAR("y")) + row * kCell,
                                          kBlockDepth, kObj_o_mask_block);
        SetBlockCell(c, row, col, block);
        BlockCell(c, row, col).Set(GS_VAR("xIndex"), col);
        BlockCell(c, row, col).Set(GS_VAR("yIndex"), row);
        BlockCell(c, row, col).CallMethod(c, GS_VAR("set_hit_point"),
                                          c.Get(GS_VAR("BLOCK_HP")).At(area).At(layer));
      } else {
        SetBlockCell(c, row, col, Value());
      }
    }
  }
  c.Set(GS_VAR("_xMask"), c.Array({}));
  c.Set(GS_VAR("_yMask"), c.Array({}));
  c.Set(GS_VAR("_radiusMask"), c.Array({}));
  c.Set(GS_VAR("_xDamageMask"), c.Array({}));
  c.Set(GS_VAR("_yDamageMask"), c.Array({}));
  c.Set(GS_VAR("_radiusDamageMask"), c.Array({}));
  c.Set(GS_VAR("_alphaDamageMask"), c.Array({}));
  c.Set(GS_VAR("_isDrawMask"), true);
  return Value();
}

// update_block_num: counts the cells that hold a block (whether or not the
// instance still exists) and clears each one's isDamaged, so that every
// block can take one point of ball damage again.
GS_SCRIPT(csl_Script_anon_o_stage_data_update_block_num, "csl_Script_anon@44419@csl_Object_o_stage_data_Create_0") {
  const Value columns = c.Get(GS_VAR("_maxColumn"));
  const Value rows = c.Get(GS_VAR("_maxRow"));
  Value count = 0;
  // Nothing in the loop writes `_block`: its rows are read once each.
  const Value blocks = c.Get(GS_VAR("_block"));
  for (Value row = 0; row < rows; ++row) {
    const Value cells = blocks.At(row);
    for (Value col = 0; col < columns; ++col) {
      const Value block = cells.At(col);
      if (IsUndefined(block)) continue;
      ++count;
      block.Set(GS_VAR("isDamaged"), false);
    }
  }
  c.Set(GS_VAR("_numBlock"), count);
  return Value();
}

// destroy_block_all: destroys every block still held; the cells keep their
// (now dead) references, and the counts and circles stay until the next
// set_stage_data. The mask is no longer rewritten, so the Draw event shows
// the stage fully revealed.
GS_SCRIPT(csl_Script_anon_o_stage_data_destroy_block_all, "csl_Script_anon@44720@csl_Object_o_stage_data_Create_0") {
  for (Value row = 0; row < c.Get(GS_VAR("_maxRow")); ++row) {
    for (Value col = 0; col < c.Get(GS_VAR("_maxColumn")); ++col) {
      const Value block = BlockCell(c, row, col);
      if (!IsUndefined(block)) block.CallMethod(c, GS_VAR("destroy"));
    }
  }
  c.Set(GS_VAR("_isDrawMask"), false);
  return Value();
}

// destroy_block(col, row, px, py): every block of the neighbourhood destroyed.
GS_SCRIPT(csl_Script_anon_o_stage_data_destroy_block, "csl_Script_anon@45013@csl_Object_o_stage_data_Create_0") {
  Neighbourhood(c, a, true);
  return Value();
}

// damage_block(col, row, px, py): one point of damage to every block of the
// neighbourhood (at most once until the recount that ends the call).
GS_SCRIPT(csl_Script_anon_o_stage_data_damage_block, "csl_Script_anon@46032@csl_Object_o_stage_data_Create_0") {
  Neighbourhood(c, a, false);
  return Value();
}

// damage_block_at_shot(col, row, px, py): the hit cell and its left and right
// neighbours, then a recount. The recount is ours: without it blocks that
// shots destroy are never counted off when no ball hit follows, the break
// percentage stays below the clear mark and the stage cannot end.
GS_SCRIPT(csl_Script_anon_o_stage_data_damage_block_at_shot,
          "csl_Script_anon@47613@csl_Object_o_stage_data_Create_0") {
  const Value col = a[0], row = a[1], px = a[2], py = a[3];
  c.CallMethod(GS_VAR("__damage_block_at_shot"), col, row, px, py);
  c.CallMethod(GS_VAR("__damage_block_at_shot"), col - 1, row, px - kCell, py);
  c.CallMethod(GS_VAR("__damage_block_at_shot"), col + 1, row, px + kCell, py);
  c.CallMethod(GS_VAR("update_block_num"));
  return Value();
}

// __damage_block_at_shot(col, row, px, py): three points of damage; a block
// destroyed by them takes its row neighbours with it.
GS_SCRIPT(csl_Script_anon_o_stage_data___damage_block_at_shot,
          "csl_Script_anon@47856@csl_Object_o_stage_data_Create_0") {
  const Value col = a[0], row = a[1], px = a[2], py = a[3];
  const Value block = ShotBlock(c, col, row);
  if (block.IsUndefined()) return Value();
  block.CallMethod(c, GS_VAR("damage_at_shot"));
  if (block.CallMethod(c, GS_VAR("is_destroy")).Truth()) {
    c.CallMethod(GS_VAR("__destroy_block_at_shot"), col, row, px, py);
    c.CallMethod(GS_VAR("__destroy_block_at_shot"), col - 1, row, px - kCell, py);
    c.CallMethod(GS_VAR("__destroy_block_at_shot"), col + 1, row, px + kCell, py);
  } else {
    AddDamageCircle(c, row, col);
  }
  return Value();
}

// __destroy_block_at_shot(col, row, px, py): the block destroyed and a reveal
// circle at (px, py).
GS_SCRIPT(csl_Script_anon_o_stage_data___destroy_block_at_shot,
          "csl_Script_anon@48630@csl_Object_o_stage_data_Create_0") {
  const Value col = a[0], row = a[1], px = a[2], py = a[3];
  const Value block = ShotBlock(c, col, row);
  if (block.IsUndefined()) return Value();
  block.CallMethod(c, GS_VAR("destroy"));
  SetBlockCell(c, row, col, Value());
  AddRevealCircle(c, px, py, c.Call(GS_FN("irandom_range"), 12, 16));
  return Value();
}
