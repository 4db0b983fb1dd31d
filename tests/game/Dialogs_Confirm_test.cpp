// The yes/no confirmations (continue and pause): their parts, the fades of
// opening and closing step by step, closing and reopening part-way, and the
// click queries.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "game/Dialogs_Fixture.h"

namespace dialogs_confirm_test {
namespace {

using dialogstest::DialogTest;

struct Kind {
  const char* name;
  int32_t object;
  const char* open;
  const char* close;
  int32_t window;
  double windowY;
  double depth;
  double strength;
  double dimmerLast;  // the dimmer's ninth fade-in value
};
const Kind kKinds[] = {
    {"continue", kObj_modal_continue, "enable_continue", "disable_continue", kObj_ui_continue_main, 282, -10800, 0.3,
     0.207295},
    {"pause", kObj_modal_pause, "enable_pause", "disable_pause", kObj_o_pause_main, 153, -10600, 0.4, 0.276393},
};

void PrintTo(const Kind& k, std::ostream* out) { *out << k.name; }

class ConfirmTest : public DialogTest, public ::testing::WithParamInterface<Kind> {
 protected:
  int32_t Open() {
    const int32_t d = MakeDialog(GetParam().object, GetParam().depth);
    game.Call(d, GetParam().open);
    return d;
  }
  double DimmerAlpha(int32_t d) { return Real(Part(d, "_fillScreen"), "_alpha"); }
  double WindowAlpha(int32_t d) { return Builtin(Part(d, "_window"), "image_alpha"); }
};

TEST_P(ConfirmTest, CreatesItsPartsHiddenInFrontOfItself) {
  const Kind& k = GetParam();
  const int32_t d = MakeDialog(k.object, k.depth);
  struct Expect {
    int32_t id, object;
    double x, y, depth;
  } const parts[] = {
      {Part(d, "_fillScreen"), kObj_o_pause_fill_screen, 0, 0, k.depth},
      {Part(d, "_window"), k.window, 0, k.windowY, k.depth - 1},
      {Part(d, "_btn", 0), kObj_btn_dialog_no, 760, 442, k.depth - 2},
      {Part(d, "_btn", 1), kObj_btn_dialog_yes, 520, 442, k.depth - 2},
  };
  for (const Expect& p : parts) {
    SCOPED_TRACE(p.object);
    EXPECT_EQ(Builtin(p.id, "object_index"), p.object);
    EXPECT_EQ(Builtin(p.id, "x"), p.x);
    EXPECT_EQ(Builtin(p.id, "y"), p.y);
    EXPECT_EQ(Builtin(p.id, "depth"), p.depth);
    EXPECT_FALSE(Truth(p.id, "_isDraw"));
    EXPECT_FALSE(Truth(p.id, "_isUpdate"));
  }
  EXPECT_FALSE(Truth(d, "_isUpdate"));
  EXPECT_TRUE(PhaseUndefined(d));
  game.Frames(3);
  EXPECT_TRUE(PhaseUndefined(d)) << "a dialog never opened stays idle";
}

// Opening: the dimmer rises in-sine to the dialog's strength and the window
// in-exponential to 1 over ten values; closing brings them back down; the
// dialog then switches itself and its parts off.
TEST_P(ConfirmTest, OpensAndClosesWithTheFadeTables) {
  const Kind& k = GetParam();
  const int32_t d = Open();
  std::vector<double> dimmer{DimmerAlpha(d)}, window{WindowAlpha(d)};
  for (int i = 0; i < 9; ++i) {
    game.Frames(1);
    dimmer.push_back(DimmerAlpha(d));
    window.push_back(WindowAlpha(d));
  }
  for (int i = 0; i < 10; ++i) {
    const double want = i < 9 ? k.strength * (1 - std::cos(i * M_PI / 20)) : k.strength;
    EXPECT_NEAR(dimmer[i], want, 1e-6) << "dimmer value " << i;
    // The window's first value, 0, is set and replaced within the first frame.
    const double wantWindow = i < 9 ? std::pow(2.0, i - 10.0) : 1;
    if (i > 0) {
      EXPECT_NEAR(window[i], wantWindow, 1e-6) << "window value " << i;
    }
  }
  EXPECT_NEAR(dimmer[8], k.dimmerLast, 1e-6);
  EXPECT_NEAR(dimmer[1], k.strength * 0.0123117, 1e-6);
  EXPECT_LE(window[8], 0.25);

  // The buttons' 16-step fades hold the dialog in its fade-in phase.
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein"));
  game.Frames(10);
  EXPECT_TRUE(InPhase(d, "phase_main"));

  game.Call(d, k.close);
  std::vector<double> closing;
  for (int i = 0; i < 9; ++i) {
    game.Frames(1);
    closing.push_back(WindowAlpha(d));
    EXPECT_NEAR(DimmerAlpha(d), i < 8 ? k.strength * std::cos((i + 1) * M_PI / 20) : 0, 1e-6) << i;
  }
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(closing[i], i < 8 ? std::pow(0.5, i + 1) : 0, 1e-9) << "window " << i;
  EXPECT_TRUE(Truth(d, "_isUpdate"));
  game.Frames(8);
  EXPECT_TRUE(PhaseUndefined(d));
  EXPECT_FALSE(Truth(d, "_isUpdate"));
  EXPECT_FALSE(Truth(d, "_isDraw"));
  for (int32_t part : {Part(d, "_fillScreen"), Part(d, "_window"), Part(d, "_btn", 0), Part(d, "_btn", 1)}) {
    EXPECT_FALSE(Truth(part, "_isUpdate")) << part;
    EXPECT_FALSE(Truth(part, "_isDraw")) << part;
  }
}

// Closed part-way through the fade-in: the dimmer jumps to full strength and
// fades out from there; the dialog closes once every fade-out has ended.
TEST_P(ConfirmTest, ClosingDuringTheFadeInFadesOutFromFullStrength) {
  const Kind& k = GetParam();
  const int32_t d = Open();
  game.Frames(3);
  game.Call(d, k.close);
  game.Frames(1);
  EXPECT_NEAR(DimmerAlpha(d), k.strength * std::cos(M_PI / 20), 1e-6);
  EXPECT_NEAR(WindowAlpha(d), 0.5, 1e-9);
  game.Frames(15);
  EXPECT_FALSE(PhaseUndefined(d)) << "the buttons' fade-outs are still running";
  game.Frames(1);
  EXPECT_TRUE(PhaseUndefined(d));
  EXPECT_FALSE(Truth(d, "_isDraw"));
}

// Reopened while closing: every fade-in starts again from 0; the running
// fade-out still shows over it until it ends, and the parts stay on.
TEST_P(ConfirmTest, ReopeningWhileClosingRestartsTheFadeIns) {
  const Kind& k = GetParam();
  const int32_t d = Open();
  game.Frames(20);
  game.Call(d, k.close);
  game.Frames(3);
  game.Call(d, k.open);
  game.Frames(1);
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein"));
  game.Frames(20);
  EXPECT_TRUE(InPhase(d, "phase_main"));
  EXPECT_TRUE(Truth(Part(d, "_window"), "_isDraw"));
  EXPECT_TRUE(Truth(d, "_isUpdate"));
}

// Yes is the left button, No the right; a press during the fade-in counts
// and plays one click.
TEST_P(ConfirmTest, ClicksAnswerDuringTheFadeIn) {
  const int32_t d = Open();
  PressAt(530, 452);
  EXPECT_TRUE(InPhase(d, "phase_proccess_fadein"));
  EXPECT_TRUE(Ask(d, "is_click_yes"));
  EXPECT_FALSE(Ask(d, "is_click_no"));
  EXPECT_EQ(Sounds(), 1);
  game.Frames(1);
  PressAt(770, 452);
  EXPECT_FALSE(Ask(d, "is_click_yes"));
  EXPECT_TRUE(Ask(d, "is_click_no"));
  EXPECT_EQ(Sounds(), 2);
  EXPECT_TRUE(game.Running());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ConfirmTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dialogs_confirm_test
