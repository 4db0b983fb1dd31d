// The drawing family's registration on its own, the display built-ins'
// state (timing method, anti-alias level, vertical sync and the swap-chain
// reset), the window built-ins that have no effect here, and the decoding of
// one read-back pixel of every surface format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Function/Function_Families.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Pacing.h"
#include "Renderer/Renderer_Texture.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "FamilyRegistry.h"

namespace {

using builtintest::Value;

// The lookup of display_reset stands for the whole drawing family: it is registered only when that
// name is absent, so repeated calls don't enter its names twice. The shared fixture registers
// first on each call.
builtintest::CallResult Gfx(const char* name, const std::vector<Value>& args) {
  builtintest::RegisterOnce();
  int32_t id = -1;
  if (!Function_Find("display_reset", &id)) Graphics_RegisterFunctions();
  return builtintest::Call(name, args);
}

// Each case registers on an empty registry; the program's own is put back
// afterwards.
class GraphicsRegistry : public ::testing::Test {
 private:
  // gtest builds a new fixture object for each test, so this member exists before the body empties
  // the registry and is destroyed after it, even when an ASSERT leaves the body early.
  familyregistry::SavedRegistry m_registry;
};

TEST_F(GraphicsRegistry, EveryNameOnceWithItsArgumentCount) {
  // Emptied first so that the names walked below come from Graphics_RegisterFunctions alone.
  Function_Free();
  Graphics_RegisterFunctions();
  std::map<std::string, int32_t> counts;
  std::vector<std::string> order;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const char* name = nullptr;
    int32_t argc = 0;
    Function_GetInfo(i, &name, nullptr, &argc);
    // emplace refuses a key that is already present, so a second registration fails here and the
    // map keeps the first argument count.
    EXPECT_TRUE(counts.emplace(name, argc).second) << name << " registered twice";
    order.push_back(name);
  }
  const std::map<std::string, int32_t> some = {
      {"display_reset", 2},       {"window_get_visible_rects", 4}, {"window_view_mouse_set", 3},
      {"screen_save_part", 5},    {"sprite_get_uvs", 2},           {"texture_set_priority", 2},
      {"surface_create", -1},     {"draw_surface_general", 15},    {"surface_copy_part", 8},
  };
  for (const auto& [name, argc] : some) {
    // Must stop the test on a missing name, because operator[] on the next line would insert it
    // with a count of 0.
    ASSERT_TRUE(counts.count(name)) << name;
    EXPECT_EQ(counts[name], argc) << name;
  }
  // The handle and clipboard built-ins belong to the miscellaneous family.
  EXPECT_EQ(counts.count("window_handle"), 0u);
  EXPECT_EQ(counts.count("clipboard_get_text"), 0u);
  // Display first, the surfaces after the texture built-ins.
  EXPECT_EQ(order.front(), "display_get_width");
  // Gives a name's position in registration order; an absent name gives order.size(), one past the
  // last position.
  auto at = [&order](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at("display_set_ui_visibility"), at("window_center"));
  EXPECT_LT(at("window_views_mouse_set"), at("screen_save"));
  EXPECT_LT(at("texture_global_scale"), at("surface_create"));
}

TEST(DisplayBuiltins, TimingMethodKeepsOnlyTheKnownOnes) {
  const int32_t saved = Run_GetTimingMethod();
  Gfx("display_set_timing_method", {0});
  EXPECT_EQ(Gfx("display_get_timing_method", {}).result.Number(), 0);
  // The stored method is 0 at this point, so reading 0 after each bad value shows that it was
  // ignored.
  for (int bad : {5, -1, 3}) {
    Gfx("display_set_timing_method", {bad});
    EXPECT_EQ(Gfx("display_get_timing_method", {}).result.Number(), 0) << bad;
  }
  // An accepted non-zero value shows that the getter follows the setter and isn't fixed at 0.
  Gfx("display_set_timing_method", {2});
  EXPECT_EQ(Gfx("display_get_timing_method", {}).result.Number(), 2);
  Run_SetTimingMethod(saved);
}

TEST(DisplayBuiltins, AntialiasLevelNeedsABitTheDeviceSupports) {
  // The mask is 14. A request of 0x104 shares only bit 4 with it and gives 4, while 1, 16 and
  // 0x100 share none and give 0.
  const uint32_t mask = 2 | 4 | 8;
  const struct {
    int32_t aa;
    int32_t level;
  } cases[] = {{1, 0}, {0, 0}, {4, 4}, {8, 8}, {16, 0}, {0x104, 4}, {0x100, 0}};
  for (const auto& c : cases) EXPECT_EQ(Display_AntialiasLevel(c.aa, mask), c.level) << c.aa;
  EXPECT_EQ(Display_AntialiasLevel(4, 0), 0);
}

TEST(DisplayBuiltins, ResetStoresVerticalSyncAndAsksForTheSwapChainAgain) {
  WindowState& w = Window_GetState();
  const bool savedSync = GR_GetPacingState().vsync;
  // Starts from zero so that the 1 expected below can only come from the reset.
  w.resizeCountDown = 0;
  Gfx("display_reset", {1, Value::Bool(true)});
  EXPECT_TRUE(GR_GetPacingState().vsync);
  EXPECT_EQ(w.resizeCountDown, 1);
  EXPECT_EQ(GR_D3D_GetMSAALevel(), 0);
  Gfx("display_reset", {0, Value::Bool(false)});
  EXPECT_FALSE(GR_GetPacingState().vsync);
  // A resize already counting down is not cut short.
  w.resizeCountDown = 7;
  Gfx("display_reset", {0, Value::Bool(false)});
  EXPECT_EQ(w.resizeCountDown, 7);
  w.resizeCountDown = 0;
  GR_GetPacingState().vsync = savedSync;
}

TEST(DisplayBuiltins, WindowBuiltinsWithoutEffectAndFlagsAsNumbers) {
  Gfx("window_set_sizeable", {1});
  Gfx("window_set_stayontop", {1});
  // The first two names were just set to 1 and must still read 0.
  for (const char* name : {"window_get_sizeable", "window_get_stayontop", "window_get_showicons",
                           "display_get_orientation"}) {
    const Value r = Gfx(name, {}).result;
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_REAL)) << name;
    EXPECT_EQ(r.Number(), 0) << name;
  }
  EXPECT_EQ(Gfx("display_set_ui_visibility", {1}).result.Number(), 0);
  // Unlike the setters above, this one takes effect, and the colour reads back unchanged.
  Gfx("window_set_colour", {0x123456});
  EXPECT_EQ(Gfx("window_get_colour", {}).result.Number(), 0x123456);
  // Only the kind is compared: fullscreen answers as a number, the mouse lock as a boolean.
  EXPECT_EQ(Gfx("window_get_fullscreen", {}).result.Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(Gfx("window_mouse_get_locked", {}).result.Kind(), uint32_t(VALUE_BOOL));
  Gfx("display_set_sleep_margin", {3});
  EXPECT_EQ(Gfx("display_get_sleep_margin", {}).result.Number(), 3);
  Gfx("display_set_sleep_margin", {10});
}

// ---------------------------------------------------------------------------
// Surface_DecodePixel.

template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  // Copies the values in the host's byte order: on a little-endian machine the 16-bit 0xF80F
  // becomes the bytes 0F F8.
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

TEST(SurfaceDecodePixel, EveryFormatAsANumberOrAnArray) {
  const struct {
    const char* name;
    int32_t format;
    std::vector<uint8_t> pixel;
    // Packed pixels are expected unsigned: the bytes 11 22 33 F4 give 0xF4332211, which a signed
    // 32-bit conversion would make negative.
    double number;               // used when array is empty
    // A filled array selects the array check and leaves number unused. One-channel float formats
    // still expect four elements, the last three zero.
    std::vector<double> array;
  } cases[] = {
      {"rgba8", eSurfaceFormat_RGBA8, {0x11, 0x22, 0x33, 0xF4}, double(0xF4332211u), {}},
      {"r16f", eSurfaceFormat_R16F, Bytes<uint16_t>({FloatToHalf(-1.5)}), 0, {-1.5, 0, 0, 0}},
      {"r32f", eSurfaceFormat_R32F, Bytes<float>({0.25f}), 0, {0.25, 0, 0, 0}},
      // blue 15, green 0, red 8, alpha 15: 8 / 15 x 255 truncates to 136.
      {"rgba4", eSurfaceFormat_RGBA4, Bytes<uint16_t>({0xF80F}), double(0xFFFF0088u), {}},
      {"r8", eSurfaceFormat_R8, {0x7F}, 127, {}},
      {"rg8", eSurfaceFormat_RG8, {0x34, 0x12}, 0x1234, {}},
      {"rgba16f", eSurfaceFormat_RGBA16F, Bytes<uint16_t>({FloatToHalf(1), FloatToHalf(0.5), FloatToHalf(-2), 0}), 0,
       {1, 0.5, -2, 0}},
      {"rgba32f", eSurfaceFormat_RGBA32F, Bytes<float>({1.5f, -1.0f, 0.0f, 2.0f}), 0, {1.5, -1, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixel = c.pixel;
    // Zero-fills up to 16 bytes, the size of the largest format here (four 32-bit floats), so
    // every row passes a buffer of the same length.
    pixel.resize(16);
    Value result;
    EXPECT_EQ(Surface_DecodePixel(c.format, pixel.data(), result.Raw()), 0);
    if (c.array.empty()) {
      ASSERT_EQ(result.Kind(), uint32_t(VALUE_REAL));
      EXPECT_EQ(result.Number(), c.number);
      continue;
    }
    // Must stop here on another kind, since the loop below follows pRefArray.
    ASSERT_EQ(result.Kind(), uint32_t(VALUE_ARRAY));
    std::vector<double> got;
    for (int32_t i = 0; i < result.Raw()->pRefArray->Length(); ++i) got.push_back(result.Raw()->pRefArray->ElementAt(i)->val);
    // Exact comparison works because values such as -1.5 and 0.25 have exact binary forms in half,
    // float and double.
    EXPECT_EQ(got, c.array);
  }
  const uint8_t any[16] = {};
  for (int32_t format : {0, 7, 16, -1}) {
    // Starts as text so that the real 0 checked below proves a rejected format overwrites the
    // result.
    Value result("text");
    EXPECT_EQ(Surface_DecodePixel(format, any, result.Raw()), -1) << format;
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_REAL));
    EXPECT_EQ(result.Number(), 0);
  }
}

// ---------------------------------------------------------------------------
// Array helpers.

TEST(GraphicsArrayHelpers, MixedArraysAppendAndLength) {
  const double numbers[3] = {1, 2, 3};
  // A null text selects the number at the same index, so the array becomes 1, "b", 3 and the 2 is
  // passed over.
  const char* const texts[3] = {nullptr, "b", nullptr};
  Value array;
  Array_CreateFromRealsOrStrings(array.Raw(), 3, numbers, texts);
  ASSERT_EQ(Array_LengthOf(array.Raw()), 3);
  EXPECT_EQ(array.Raw()->pRefArray->ElementAt(0)->val, 1);
  EXPECT_STREQ(RValue_GetCString(array.Raw()->pRefArray->ElementAt(1)), "b");

  Value text("appended");
  Array_AppendValue(array.Raw(), text.Raw());
  ASSERT_EQ(Array_LengthOf(array.Raw()), 4);
  EXPECT_STREQ(RValue_GetCString(array.Raw()->pRefArray->ElementAt(3)), "appended");

  Value number(5);
  // Taken before the call so that the ignored append can be shown to leave the container depth
  // balanced.
  const int32_t depth = GC_ContainerDepth();
  Array_AppendValue(number.Raw(), text.Raw());  // not an array: nothing
  EXPECT_EQ(number.Number(), 5);
  // -1 marks a value that is no array, distinct from the 0 of an empty one.
  EXPECT_EQ(Array_LengthOf(number.Raw()), -1);
  EXPECT_EQ(GC_ContainerDepth(), depth);

  Value empty;
  // With a count of 0 both sources may be null, and the result is still an array.
  Array_CreateFromRealsOrStrings(empty.Raw(), 0, nullptr, nullptr);
  EXPECT_EQ(Array_LengthOf(empty.Raw()), 0);
}

}  // namespace
