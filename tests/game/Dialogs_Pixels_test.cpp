// The dialogs' dimmers in pixels (on OpenGL, headless EGL): a point of the
// room outside the dialog's window keeps its colour while the dialog is
// hidden, is darkened by the dimmer's peak once the dialog is open, and
// gets its colour back when the dialog has closed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "game/Dialogs_Fixture.h"

namespace dialogs_pixels_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr uint32_t kRoom = 0xB4C8DC;  // 0xBBGGRR: red 220, green 200, blue 180

struct Kind {
  const char* name;
  int32_t object;
  double depth;
  const char* open;
  const char* close;  // null: closed by a click on its close button
  double keep;        // the share of the colour left under the open dialog
  int x, y;           // the probe, outside the window
};
// The help pages cover the room but for their rounded corners: its probe
// sits in the top-left one.
const Kind kKinds[] = {
    {"continue", kObj_modal_continue, -10800, "enable_continue", "disable_continue", 0.7, 40, 40},
    {"pause", kObj_modal_pause, -10600, "enable_pause", "disable_pause", 0.6, 40, 40},
    {"option", kObj_modal_option, -7100, "enable_option", "disable_option", 0.4, 40, 40},
    {"help", kObj_modal_help, -10000, "start", nullptr, 0.25, 1, 1},
};

void PrintTo(const Kind& k, std::ostream* out) { *out << k.name; }

class DimmerPixels : public dialogstest::DialogTest, public ::testing::WithParamInterface<Kind> {
 protected:
  const char* Gpu() const override { return "gl"; }
  uint32_t RoomColour() const override { return kRoom; }

  uint32_t Probe() {
    const gameharness::Value surface = game.BuiltinVariable("application_surface");
    const double x = GetParam().x, y = GetParam().y;
    return static_cast<uint32_t>(game.Builtin("surface_getpixel_ext", {surface, x, y}).Real()) & 0xFFFFFF;
  }
  void ExpectShare(uint32_t got, double share, const char* when) {
    for (int k = 0; k < 3; ++k) {
      const double room = (kRoom >> (8 * k)) & 0xFF;
      EXPECT_NEAR(double((got >> (8 * k)) & 0xFF), std::round(room * share), 2) << when << ", channel " << k;
    }
  }
};

TEST_P(DimmerPixels, ProbeOutsideTheWindowDarkensByTheDimmer) {
  const Kind& k = GetParam();
  const int32_t d = MakeDialog(k.object, k.depth);
  game.Frames(2);
  ExpectShare(Probe(), 1, "hidden");

  game.Call(d, k.open);
  game.Frames(30);  // the fades are 10 steps
  ExpectShare(Probe(), k.keep, "open");
  game.Frames(5);
  ExpectShare(Probe(), k.keep, "open, later");

  if (k.close) {
    game.Call(d, k.close);
  } else {
    PressAt(1152, 696);
  }
  game.Frames(30);
  ExpectShare(Probe(), 1, "closed");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DimmerPixels, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dialogs_pixels_test
