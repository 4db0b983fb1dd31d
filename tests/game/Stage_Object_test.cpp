// The stage object in the engine: its table after one Create, a stage laid
// out by set_stage_data, ball hits on the 3 x 3 neighbourhood, shot hits on
// a row of three, the recounts and the circle lists, destroy_block_all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "game/Stage_Fixture.h"
#include "stage/Stage_Grids.h"

namespace stage_object_test {
namespace {

using namespace stagefixture;

// A circle read back from the stage's lists.
struct Circle {
  double x, y, radius, alpha;
};

std::vector<Circle> Circles(Game& game, int32_t stage, bool damage) {
  const HValue xs = game.Get(stage, damage ? "_xDamageMask" : "_xMask");
  const HValue ys = game.Get(stage, damage ? "_yDamageMask" : "_yMask");
  const HValue rs = game.Get(stage, damage ? "_radiusDamageMask" : "_radiusMask");
  const HValue as = damage ? game.Get(stage, "_alphaDamageMask") : HValue();
  std::vector<Circle> out;
  const int n = Length(xs);
  EXPECT_EQ(Length(ys), n);
  EXPECT_EQ(Length(rs), n);
  if (damage) {
    EXPECT_EQ(Length(as), n);
  }
  for (int i = 0; i < n; ++i)
    out.push_back({At(xs, i).Real(), At(ys, i).Real(), At(rs, i).Real(), damage ? At(as, i).Real() : 1.0});
  return out;
}

// The block instance of a cell (its id), or -1 where the cell is undefined.
int32_t BlockAt(Game& game, int32_t stage, int row, int col) {
  const HValue cell = At(At(game.Get(stage, "_block"), row), col);
  return cell.IsUndefined() ? -1 : static_cast<int32_t>(cell.Real());
}

int Blocks(Game& game) { return static_cast<int>(game.Builtin("instance_number", {kObj_o_mask_block}).Real()); }
double Num(Game& game, int32_t stage) { return game.Call(stage, "get_block_num").Real(); }
double Max(Game& game, int32_t stage) { return game.Call(stage, "get_block_max").Real(); }

class StageObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(game, StageSetup()));
    stage = CreateStage(game);
    ASSERT_GT(stage, 0);
  }
  Game game;
  int32_t stage = -1;
};

TEST_F(StageObject, CreateBuildsTheTableAndTheRunningFields) {
  const HValue data = game.Get(stage, "STAGE_DATA");
  const HValue cloth = game.Get(stage, "CLOTH_IMAGE");
  const HValue hp = game.Get(stage, "BLOCK_HP");
  ASSERT_EQ(Length(data), 4);
  ASSERT_EQ(Length(cloth), 4);
  ASSERT_EQ(Length(hp), 4);
  int all = 0;
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(At(game.Get(stage, "STAGE_WIDTH"), a).Real(), 42);
    EXPECT_EQ(At(game.Get(stage, "STAGE_HEIGHT"), a).Real(), 60);
    ASSERT_EQ(Length(At(data, a)), 2);
    ASSERT_EQ(Length(At(cloth, a)), 3);
    ASSERT_EQ(Length(At(hp, a)), 2);
    EXPECT_EQ(At(At(hp, a), 0).Real(), 2);
    EXPECT_EQ(At(At(hp, a), 1).Real(), 3);
    for (int s = 0; s < 2; ++s) {
      const HValue grid = At(At(data, a), s);
      ASSERT_EQ(Length(grid), kStageCells);
      const char* want = StageGrid_Cells(a, s);
      std::string got(kStageCells, '?');
      for (int i = 0; i < kStageCells; ++i) {
        const HValue cell = At(grid, i);
        if (cell.IsReal()) got[i] = cell.Real() == 1 ? '1' : cell.Real() == 0 ? '0' : '?';
        all += got[i] == '1';
      }
      EXPECT_EQ(got, want) << "area " << a << " stage " << s;
    }
    // Typed sprite references, not plain numbers.
    const int first = a < 2 ? kSpr_cloth_ren_0 : kSpr_cloth_kotone_0;
    for (int i = 0; i < 3; ++i) {
      const HValue ref = At(At(cloth, a), i);
      EXPECT_EQ(RValue_GetKind(&ref.Raw()), uint32_t(VALUE_REF));
      EXPECT_EQ(ref.Raw().v64 >> 32, 0x1000001u) << "a sprite reference";
      EXPECT_EQ(RValue_RefIndex(&ref.Raw()), first + i);
    }
  }
  EXPECT_EQ(all, 4271);
  EXPECT_EQ(At(At(At(data, 0), 0), 446).Real(), 1);
  EXPECT_EQ(At(At(At(data, 0), 0), 0).Real(), 0);
  EXPECT_EQ(RValue_RefIndex(&At(At(cloth, 2), 0).Raw()), 118);

  // The running fields before the first stage.
  EXPECT_EQ(Length(game.Get(stage, "_block")), 0);
  for (const char* list : {"_xMask", "_yMask", "_radiusMask", "_xDamageMask", "_yDamageMask", "_radiusDamageMask",
                           "_alphaDamageMask"})
    EXPECT_EQ(Length(game.Get(stage, list)), 0) << list;
  for (const char* number : {"_numBlock", "_maxBlock", "_maxColumn", "_maxRow"})
    EXPECT_EQ(game.Get(stage, number).Real(), 0) << number;
  EXPECT_TRUE(game.Get(stage, "_clothImage").IsUndefined());
  EXPECT_TRUE(game.Get(stage, "_baseImage").IsUndefined());
  EXPECT_TRUE(game.Get(stage, "_isDrawMask").Truth());

  // The ten methods, each bound to its compiled function.
  const char* kMethods[][2] = {
      {"get_block_max", "43037"},       {"get_block_num", "43087"},        {"set_stage_data", "43189"},
      {"update_block_num", "44419"},    {"destroy_block_all", "44720"},    {"destroy_block", "45013"},
      {"damage_block", "46032"},        {"damage_block_at_shot", "47613"}, {"__damage_block_at_shot", "47856"},
      {"__destroy_block_at_shot", "48630"},
  };
  for (const auto& m : kMethods) {
    EXPECT_EQ(game.MethodName(game.Get(stage, m[0])),
              std::string("csl_Script_anon@") + m[1] + "@csl_Object_o_stage_data_Create_0")
        << m[0];
  }

  // A second stage object builds its own table: no array is shared.
  const int32_t second = CreateStage(game);
  const HValue otherData = game.Get(second, "STAGE_DATA");
  EXPECT_NE(At(At(data, 0), 0).Raw().pRefArray, At(At(otherData, 0), 0).Raw().pRefArray);
  EXPECT_NE(data.Raw().pRefArray, otherData.Raw().pRefArray);
}

TEST_F(StageObject, SetStageDataLaysOutTheBlocks) {
  // Before any stage, a hit only recounts (to nothing).
  game.Call(stage, "damage_block", {5, 5, 400, 60});
  EXPECT_EQ(Num(game, stage), 0);
  EXPECT_EQ(Circles(game, stage, true).size(), 0u);

  game.Call(stage, "set_stage_data", {0, 0});
  EXPECT_EQ(Blocks(game), 902);
  EXPECT_EQ(Num(game, stage), 902);
  EXPECT_EQ(Max(game, stage), 902);
  EXPECT_EQ(RValue_RefIndex(&game.Get(stage, "_clothImage").Raw()), kSpr_cloth_ren_0);
  EXPECT_EQ(RValue_RefIndex(&game.Get(stage, "_baseImage").Raw()), kSpr_cloth_ren_1);
  EXPECT_EQ(game.Get(stage, "_maxColumn").Real(), 42);
  EXPECT_EQ(game.Get(stage, "_maxRow").Real(), 60);
  // Every set cell holds its block at (386 + 12c, 12r) with its indices and
  // hit points; the others are undefined.
  const char* cells = StageGrid_Cells(0, 0);
  int mismatches = 0;
  for (int r = 0; r < 60; ++r) {
    for (int c = 0; c < 42; ++c) {
      const int32_t block = BlockAt(game, stage, r, c);
      if ((block > 0) != (cells[r * 42 + c] == '1')) ++mismatches;
      if (block <= 0) continue;
      if (game.Get(block, "x").Real() != 386 + 12 * c || game.Get(block, "y").Real() != 12 * r ||
          game.Get(block, "xIndex").Real() != c || game.Get(block, "yIndex").Real() != r ||
          game.Get(block, "hp").Real() != 2)
        ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Created row by row from the top, each row from the left.
  const int32_t first = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_mask_block, 0}).Real());
  const int32_t last = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_mask_block, 901}).Real());
  EXPECT_EQ(first, BlockAt(game, stage, 10, 26));
  EXPECT_EQ(last, BlockAt(game, stage, 51, 21));
  EXPECT_EQ(game.Get(first, "x").Real(), 698);
  EXPECT_EQ(game.Get(first, "y").Real(), 120);
  EXPECT_EQ(game.Get(last, "x").Real(), 638);
  EXPECT_EQ(game.Get(last, "y").Real(), 612);
  EXPECT_EQ(game.Builtin("variable_instance_get", {first, "depth"}).Real(), -5010);
}

TEST_F(StageObject, BallHitsDamageThenDestroyTheNeighbourhoodInTheirRandomOrder) {
  game.Call(stage, "set_stage_data", {0, 0});
  const double px = 386 + 20 * 12 + 5, py = 16 * 12 + 7;
  game.Builtin("random_set_seed", {1234});
  game.Call(stage, "damage_block", {20, 16, px, py});
  // Nine surviving blocks, nine damage circles; the recount clears isDamaged.
  const std::vector<Circle> damage = Circles(game, stage, true);
  ASSERT_EQ(damage.size(), 9u);
  EXPECT_EQ(Num(game, stage), 902);
  EXPECT_EQ(game.Get(BlockAt(game, stage, 16, 20), "hp").Real(), 1);
  EXPECT_FALSE(game.Get(BlockAt(game, stage, 16, 20), "isDamaged").Truth());
  // The same draws again: rows row + 1, row, row - 1, in each the columns
  // col + 1, col, col - 1; x offset, y offset, then the radius of 10.
  game.Builtin("random_set_seed", {1234});
  int k = 0;
  for (int r : {17, 16, 15}) {
    for (int c : {21, 20, 19}) {
      const double dx = game.Builtin("irandom", {12}).Real();
      const double dy = game.Builtin("irandom", {12}).Real();
      game.Builtin("irandom_range", {10, 10});
      EXPECT_EQ(damage[k].x, 386 + 12 * c + dx) << k;
      EXPECT_EQ(damage[k].y, 12 * r + dy) << k;
      EXPECT_EQ(damage[k].radius, 10) << k;
      EXPECT_EQ(damage[k].alpha, 0.33) << k;
      ++k;
    }
  }
  EXPECT_EQ(Circles(game, stage, false).size(), 0u);

  // The second hit destroys all nine: reveal circles, the hit cell's (the
  // fifth) at the ball's position.
  game.Builtin("random_set_seed", {99});
  game.Call(stage, "damage_block", {20, 16, px, py});
  const std::vector<Circle> reveal = Circles(game, stage, false);
  ASSERT_EQ(reveal.size(), 9u);
  EXPECT_EQ(Circles(game, stage, true).size(), 9u);  // kept
  EXPECT_EQ(Num(game, stage), 893);
  EXPECT_EQ(Max(game, stage), 902);
  EXPECT_EQ(Blocks(game), 893);
  game.Builtin("random_set_seed", {99});
  k = 0;
  for (int r : {17, 16, 15}) {
    for (int c : {21, 20, 19}) {
      EXPECT_EQ(BlockAt(game, stage, r, c), -1);
      if (r == 16 && c == 20) {
        const double radius = game.Builtin("irandom_range", {12, 16}).Real();
        EXPECT_EQ(reveal[k].x, px);
        EXPECT_EQ(reveal[k].y, py);
        EXPECT_EQ(reveal[k].radius, radius);
      } else {
        const double dx = game.Builtin("irandom", {12}).Real();
        const double dy = game.Builtin("irandom", {12}).Real();
        const double radius = game.Builtin("irandom_range", {10, 14}).Real();
        EXPECT_EQ(reveal[k].x, 386 + 12 * c + dx) << k;
        EXPECT_EQ(reveal[k].y, 12 * r + dy) << k;
        EXPECT_EQ(reveal[k].radius, radius) << k;
      }
      ++k;
    }
  }
}

TEST_F(StageObject, HitsAtTheGridsEdgesVisitOnlyCellsInside) {
  game.Call(stage, "set_stage_data", {0, 0});
  game.ClearOutput();
  // Column 0, row 14: only column 0 holds blocks in rows 13 to 15.
  game.Call(stage, "damage_block", {0, 14, 386, 170});
  EXPECT_EQ(Circles(game, stage, true).size(), 3u);
  // A corner of the grid and the bottom row: nothing there, nothing read outside.
  game.Call(stage, "damage_block", {41, 59, 880, 715});
  game.Call(stage, "destroy_block", {0, 0, 386, 0});
  EXPECT_EQ(Circles(game, stage, true).size(), 3u);
  EXPECT_EQ(Circles(game, stage, false).size(), 0u);
  EXPECT_EQ(game.Output().find("index out of bounds"), std::string::npos) << game.Output();
  // destroy_block takes the whole neighbourhood at once.
  game.Call(stage, "destroy_block", {20, 16, 631, 199});
  EXPECT_EQ(Circles(game, stage, false).size(), 9u);
  EXPECT_EQ(Num(game, stage), 893);
}

TEST_F(StageObject, ShotsDestroyTheirRowOfThreeAndRecount) {
  game.Call(stage, "set_stage_data", {0, 1});
  EXPECT_EQ(Num(game, stage), 388);
  EXPECT_EQ(game.Get(BlockAt(game, stage, 31, 10), "hp").Real(), 3);
  const double px = 386 + 10 * 12 + 6, py = 31 * 12 + 11;
  game.Call(stage, "damage_block_at_shot", {10, 31, px, py});
  for (int c : {9, 10, 11}) EXPECT_EQ(BlockAt(game, stage, 31, c), -1) << c;
  const std::vector<Circle> reveal = Circles(game, stage, false);
  ASSERT_EQ(reveal.size(), 3u);
  const double xs[] = {px, px - 12, px + 12};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reveal[i].x, xs[i]);
    EXPECT_EQ(reveal[i].y, py);
    EXPECT_GE(reveal[i].radius, 12);
    EXPECT_LE(reveal[i].radius, 16);
  }
  EXPECT_EQ(Circles(game, stage, true).size(), 0u);
  // The count follows at once: shots alone can clear a stage.
  EXPECT_EQ(Num(game, stage), 385);
  EXPECT_EQ(Blocks(game), 385);

  // A row-end cell: the missing neighbour is skipped; an open cell does nothing.
  game.Call(stage, "damage_block_at_shot", {5, 31, 446, py});  // column 4 is open
  EXPECT_EQ(Num(game, stage), 383);
  game.Call(stage, "damage_block_at_shot", {10, 31, px, py});
  EXPECT_EQ(Num(game, stage), 383);
  EXPECT_EQ(Circles(game, stage, false).size(), 5u);
}

TEST_F(StageObject, DestroyBlockAllKeepsCountsAndCirclesUntilTheNextStage) {
  game.Call(stage, "set_stage_data", {0, 0});
  game.Call(stage, "damage_block", {20, 16, 631, 199});
  game.Call(stage, "damage_block", {20, 16, 631, 199});
  game.Call(stage, "destroy_block_all");
  EXPECT_EQ(Blocks(game), 0);
  EXPECT_EQ(Num(game, stage), 893);
  EXPECT_EQ(Max(game, stage), 902);
  EXPECT_EQ(Circles(game, stage, true).size(), 9u);
  EXPECT_EQ(Circles(game, stage, false).size(), 9u);
  EXPECT_FALSE(game.Get(stage, "_isDrawMask").Truth());
  // The cells still name the (destroyed) blocks.
  EXPECT_GT(BlockAt(game, stage, 10, 26), 0);

  game.Call(stage, "set_stage_data", {0, 1});
  EXPECT_EQ(Blocks(game), 388);
  EXPECT_EQ(Num(game, stage), 388);
  EXPECT_EQ(Max(game, stage), 388);
  EXPECT_EQ(Circles(game, stage, true).size(), 0u);
  EXPECT_EQ(Circles(game, stage, false).size(), 0u);
  EXPECT_TRUE(game.Get(stage, "_isDrawMask").Truth());
  int defined = 0;
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 42; ++c) defined += BlockAt(game, stage, r, c) > 0;
  EXPECT_EQ(defined, 388);
  EXPECT_EQ(RValue_RefIndex(&game.Get(stage, "_clothImage").Raw()), kSpr_cloth_ren_1);
  EXPECT_EQ(RValue_RefIndex(&game.Get(stage, "_baseImage").Raw()), kSpr_cloth_ren_2);
}

TEST_F(StageObject, OutOfRangeStagesMeetTheArrayChecks) {
  // Each area holds three pictures: layer 2 reads past CLOTH_IMAGE[a].
  // Called past the harness, which fails a case on any script error.
  std::string message;
  HValue method = game.Get(stage, "set_stage_data");
  HValue area = 0, layer = 2, result;
  RValue* argv[] = {&area.Raw(), &layer.Raw()};
  try {
    Method_CallDynamic(game.Instance(stage), game.Instance(stage), &result.Raw(), 2, &method.Raw(), argv);
  } catch (const TGCSLException& e) {
    message = CallBuiltin("variable_struct_get", nullptr, {HValue::Of(e.value), "message"}).Text();
  }
  EXPECT_NE(message.find("index out of bounds request 3 maximum size is 3"), std::string::npos) << message;
}

}  // namespace
}  // namespace stage_object_test
