// Virtual keys: touches inside screen rectangles acting as keys and buttons,
// their built-ins, their drawing and their place in saved games.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "InputFixture.h"
#include "functions/BuiltinFixture.h"

namespace inputtest {
namespace {

using builtintest::Value;

constexpr int kA = 65, kB = 66;

class VirtualKeyTest : public InputTest {
 protected:
  VirtualKeyTest() {
    static const bool registered = [] {
      Platform_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  ~VirtualKeyTest() override { VirtualKey_SetViewSource(nullptr); }

  // One pass of the main loop: messages, the touch copy, the input step.
  void Pass() {
    ProcessMessages();
    std::memcpy(g_TouchSnapshot, g_Touches, sizeof g_TouchSnapshot);
    IO_Update();
  }
  static int32_t Add(int x, int y, int w, int h, int key) { return VirtualKey_Add(x, y, w, h, key); }
  static builtintest::CallResult Call(const char* name, std::vector<Value> args) {
    return builtintest::Call(name, args);
  }
  static std::string Flags(int key) {
    return std::string(IO_Key_Down(key) ? "d" : "-") + (IO_Key_Pressed(key) ? "p" : "-") +
           (IO_Key_Released(key) ? "r" : "-");
  }
  static std::string ButtonFlags(int button) {
    return std::string(IO_Button_Down(button, 0) ? "d" : "-") + (IO_Button_Pressed(button, 0) ? "p" : "-") +
           (IO_Button_Released(button, 0) ? "r" : "-");
  }
};

// A touch-screen pointer going down in a key, moving inside it, moving out and
// back in, and lifting: the key reports pressed once, held on every step
// inside, released once on leaving. A second pointer inside the same key adds
// no second press.
struct TouchStep {
  const char* what;
  std::vector<WindowEvent> events;
  const char* keyA;  // down, pressed, released of key A (record 0: 100..149 x 100..149)
};

TEST_F(VirtualKeyTest, TouchesInsideAKeyPressHoldAndReleaseIt) {
  ASSERT_EQ(Add(100, 100, 50, 50, kA), 1);
  const std::vector<TouchStep> steps = {
      {"nothing touches", {}, "---"},
      {"pointer 7 down inside", {Pointer(WindowEventKind::TouchDown, 7, 120, 120)}, "dp-"},
      {"held still", {}, "d--"},
      {"moved inside", {Pointer(WindowEventKind::TouchMove, 7, 149, 100)}, "d--"},
      {"second pointer inside too", {Pointer(WindowEventKind::TouchDown, 8, 101, 101)}, "d--"},
      {"first lifts, second holds", {Pointer(WindowEventKind::TouchUp, 7, 149, 100)}, "d--"},
      {"right edge is outside", {Pointer(WindowEventKind::TouchMove, 8, 150, 120)}, "--r"},
      {"still outside", {}, "---"},
      {"bottom edge is outside", {Pointer(WindowEventKind::TouchMove, 8, 120, 150)}, "---"},
      {"back to the top-left corner", {Pointer(WindowEventKind::TouchMove, 8, 100, 100)}, "dp-"},
      {"lifted", {Pointer(WindowEventKind::TouchUp, 8, 100, 100)}, "--r"},
      {"two pointers down at once", {Pointer(WindowEventKind::TouchDown, 3, 110, 110),
                                     Pointer(WindowEventKind::TouchDown, 4, 140, 140)}, "dp-"},
  };
  for (const TouchStep& s : steps) {
    for (const WindowEvent& e : s.events) Send(e);
    Pass();
    EXPECT_EQ(Flags(kA), s.keyA) << s.what;
    EXPECT_EQ(Flags(kB), "---") << s.what;
  }
}

// The mouse's left button is a touch too; a hidden key acts all the same.
TEST_F(VirtualKeyTest, TheMouseTouchesAHiddenKey) {
  ASSERT_EQ(Add(0, 0, 10, 10, kB), 1);
  Send({MouseMove(5, 5), MouseDown(1, 5, 5)});
  Pass();
  EXPECT_EQ(Flags(kB), "dp-");
  Pass();
  EXPECT_EQ(Flags(kB), "d--");
  Send(MouseUp(1, 5, 5));
  Pass();
  EXPECT_EQ(Flags(kB), "--r");
}

// A key with key code 0 acts as a button of device 0: pressed on the step
// the touch arrives, down on the later ones, released when it leaves.
TEST_F(VirtualKeyTest, AKeyWithoutKeyCodeActsAsItsMouseButton) {
  ASSERT_EQ(Add(0, 0, 10, 10, 0), 1);
  VirtualKey_Get(0)->mouseButton = 2;
  const char* expected[] = {"-p-", "d--", "--r", "---"};
  Send(Pointer(WindowEventKind::TouchDown, 5, 3, 3));
  for (int step = 0; step < 4; ++step) {
    if (step == 2) Send(Pointer(WindowEventKind::TouchUp, 5, 3, 3));
    Pass();
    EXPECT_EQ(ButtonFlags(2), expected[step]) << "step " << step;
  }
}

// Codes the key and button arrays do not have name nothing: such keys are
// hit, and the game side after each step is what it is with no key at all.
TEST_F(VirtualKeyTest, KeysNamingNoKeyOrButtonActOnNothing) {
  auto run = [this](std::vector<IOState>* states) {
    Send(Pointer(WindowEventKind::TouchDown, 5, 3, 3));
    Pass();
    states->push_back(g_IOState);
    Send(Pointer(WindowEventKind::TouchUp, 5, 3, 3));
    Pass();
    states->push_back(g_IOState);
  };
  std::vector<IOState> without;
  run(&without);

  struct Row {
    int keyCode, mouseButton;
  };
  const Row rows[] = {{256, 0}, {-1, 0}, {1 << 30, 0}, {0, 0}, {0, 6}, {0, -1}, {0, 1 << 20}};
  for (const Row& r : rows) {
    ASSERT_EQ(Add(0, 0, 10, 10, r.keyCode), 1);
    VirtualKey_Get(0)->mouseButton = r.mouseButton;
    std::vector<IOState> with;
    run(&with);
    for (size_t i = 0; i < with.size(); ++i) {
      EXPECT_EQ(std::memcmp(&with[i], &without[i], sizeof(IOState)), 0)
          << "key code " << r.keyCode << ", button " << r.mouseButton << ", step " << i;
    }
    VirtualKey_Delete(0);
  }
}

// Only records 0..31 are hit: the 33rd key added while the first 32 stay in
// use never acts.
TEST_F(VirtualKeyTest, TheThirtyThirdKeyNeverActs) {
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Add(1000, 1000, 1, 1, kB), i + 1);
  ASSERT_EQ(Add(0, 0, 10, 10, kA), 33);
  Send(Pointer(WindowEventKind::TouchDown, 5, 3, 3));
  Pass();
  EXPECT_EQ(Flags(kA), "---");
  // Freed record 0 is taken next and acts.
  VirtualKey_Delete(0);
  ASSERT_EQ(Add(0, 0, 10, 10, kA), 1);
  Pass();
  Pass();
  EXPECT_EQ(Flags(kA), "d--");
}

// Touches are taken in GUI coordinates through the renderer's transform.
TEST_F(VirtualKeyTest, TouchesMapThroughTheWindowToGuiTransform) {
  VirtualKey_SetViewSource([](VirtualKey_View* v) {
    std::memset(v->windowToGui, 0, sizeof v->windowToGui);
    v->windowToGui[0] = 0.5f;   // gx = x / 2 - 10
    v->windowToGui[5] = 0.25f;  // gy = y / 4 + 5
    v->windowToGui[12] = -10.0f;
    v->windowToGui[13] = 5.0f;
    v->windowToGui[15] = 1.0f;
  });
  ASSERT_EQ(Add(0, 10, 10, 10, kA), 1);  // GUI 0..9 x 10..19
  struct Row {
    int x, y;
    bool hit;
  };
  // gx = -0.5 truncates toward zero to 0 (inside), -1.5 to -1 (outside).
  const Row rows[] = {{20, 20, true},  {39, 59, true},  {40, 20, false}, {19, 20, true},
                      {17, 20, false}, {20, 19, false}, {20, 60, false}};
  for (const Row& r : rows) {
    Send(Pointer(WindowEventKind::TouchDown, 5, r.x, r.y));
    Pass();
    EXPECT_EQ(IO_Key_Down(kA), r.hit) << r.x << "," << r.y;
    Send(Pointer(WindowEventKind::TouchUp, 5, r.x, r.y));
    Pass();
  }
}

// The built-ins: add fills records in order and returns -1 when all 128 are
// taken; handles outside 1..128 raise the script error.
TEST_F(VirtualKeyTest, BuiltinsTakeHandlesOneTo128) {
  EXPECT_EQ(Call("virtual_key_add", {1, 2, 3, 4, kA}).result.Number(), 1);
  const VirtualKey& k = *VirtualKey_Get(0);
  EXPECT_EQ(k.flags, kVirtualKey_InUse);
  EXPECT_EQ(k.right, 4);
  EXPECT_EQ(k.bottom, 6);
  EXPECT_EQ(k.keyCode, kA);
  for (int i = 2; i <= 128; ++i) ASSERT_EQ(Call("virtual_key_add", {0, 0, 1, 1, kB}).result.Number(), i);
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 1, 1, kB}).result.Number(), -1);

  for (const char* name : {"virtual_key_delete", "virtual_key_show", "virtual_key_hide"}) {
    // Also the ends of the integer range (2^31 reads as its bottom) and
    // numbers that are no integers.
    for (double handle : {0.0, 129.0, -1.0, 2147483648.0, -2147483648.0, 2147483647.0, double(NAN),
                          double(INFINITY)}) {
      EXPECT_NE(Call(name, {handle}).errors.find("Illegal virtual key handle"), std::string::npos)
          << name << " " << handle;
    }
    EXPECT_EQ(Call(name, {128}).errors, "") << name;
  }
  // Show and hide change only the visible bit; delete frees the record.
  EXPECT_EQ(Call("virtual_key_show", {1}).errors, "");
  EXPECT_EQ(k.flags, kVirtualKey_InUse | kVirtualKey_Visible);
  EXPECT_EQ(Call("virtual_key_hide", {1}).errors, "");
  EXPECT_EQ(k.flags, kVirtualKey_InUse);
  EXPECT_EQ(Call("virtual_key_delete", {1}).errors, "");
  EXPECT_EQ(k.flags, 0);
  // Showing a freed record leaves it free (and not drawn).
  EXPECT_EQ(Call("virtual_key_show", {1}).errors, "");
  EXPECT_EQ(k.flags, 0);
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 1, 1, kB}).result.Number(), 1);
  // Room end frees them all.
  VirtualKey_ClearAll();
  EXPECT_EQ(VirtualKey_FindFree(), VirtualKey_Get(0));
  for (int i = 0; i < kVirtualKey_Count; ++i) EXPECT_EQ(VirtualKey_Get(i)->flags, 0);
}

TEST_F(VirtualKeyTest, NoTableBeforeInitAndAfterShutdown) {
  IO_Shutdown();
  EXPECT_EQ(Add(0, 0, 10, 10, kA), -1);
  EXPECT_NE(Call("virtual_key_show", {1}).errors.find("Illegal virtual key handle"), std::string::npos);
  Send(Pointer(WindowEventKind::TouchDown, 5, 3, 3));
  Pass();  // the pass does nothing
  VirtualKey_Draw();
  IO_Init();
  EXPECT_EQ(Add(0, 0, 10, 10, kA), 1);
}

// ---------------------------------------------------------------------------
// Drawing.

struct DrawnVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

TEST_F(VirtualKeyTest, VisibleKeysAreDrawnAsWhiteQuadsInWindowPixels) {
  VertexBuilder_Flush();
  const uint32_t before = g_VertexBatch.count;
  ASSERT_EQ(Add(10, 20, 30, 40, kA), 1);
  ASSERT_EQ(Add(0, 0, 5, 5, kB), 2);  // stays hidden
  VirtualKey_Draw();
  EXPECT_EQ(g_VertexBatch.count, before) << "nothing visible, nothing drawn";

  // A 320x240 GUI over a 640x480 window whose surface starts at (20, 10):
  // x maps to x / 320 * 600 + 20, y to y / 240 * 460 + 10.
  VirtualKey_SetViewSource([](VirtualKey_View* v) {
    v->guiWidth = 320;
    v->guiHeight = 240;
    v->windowWidth = 640;
    v->windowHeight = 480;
    v->surfaceLeft = 20;
    v->surfaceTop = 10;
  });
  VirtualKey_SetVisible(0, true);
  VirtualKey_Draw();
  ASSERT_EQ(g_VertexBatch.count, before + 6);
  EXPECT_EQ(g_VertexBatch.type, ePrim_TriangleList);
  EXPECT_EQ(g_VertexBatch.format, eVertexFormat_TexColour);
  EXPECT_EQ(g_VertexBatch.texture, nullptr);
  const auto* v = reinterpret_cast<const DrawnVertex*>(g_VertexBatch.buffer) + before;
  const float l = 10.0f / 320 * 600 + 20, r = 40.0f / 320 * 600 + 20;
  const float t = 20.0f / 240 * 460 + 10, b = 60.0f / 240 * 460 + 10;
  const float corners[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, corners[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, corners[i][1]) << i;
    EXPECT_EQ(v[i].z, 0.5f);
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[i].u, 0.0f);
    EXPECT_EQ(v[i].v, 0.0f);
  }
  VertexBuilder_Flush();
}

// ---------------------------------------------------------------------------
// Saved games.

std::vector<uint8_t> SaveTable() {
  IBuffer buffer(16, eBuffer_Grow, 1);
  EXPECT_TRUE(VirtualKey_Save(&buffer));
  return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

bool LoadTable(const std::vector<uint8_t>& bytes, const char** problem) {
  IBuffer buffer(int32_t(bytes.size()), eBuffer_Fixed, 1);
  if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
  return VirtualKey_Load(&buffer, problem);
}

std::vector<uint8_t> TableBytes() {
  std::vector<uint8_t> bytes(sizeof(VirtualKey) * kVirtualKey_Count);
  std::memcpy(bytes.data(), VirtualKey_Get(0), bytes.size());
  return bytes;
}

constexpr size_t kSavedSize = 8 + kVirtualKey_Count * (2 * 2 + 10 * 4);

TEST_F(VirtualKeyTest, SavedTableRoundTrips) {
  ASSERT_EQ(Add(1, 2, 3, 4, kA), 1);
  ASSERT_EQ(Add(-5, 0, 70, 80, 0), 2);
  VirtualKey_Get(1)->mouseButton = 3;
  VirtualKey_Get(1)->reserved[1] = 99;
  VirtualKey_SetVisible(1, true);
  const std::vector<uint8_t> saved = SaveTable();
  ASSERT_EQ(saved.size(), kSavedSize);
  const int32_t tag = saved[0] | saved[1] << 8;
  EXPECT_EQ(tag, 852);
  const std::vector<uint8_t> table = TableBytes();

  VirtualKey_ClearAll();
  ASSERT_EQ(Add(9, 9, 9, 9, kB), 1);
  const char* problem = "unset";
  ASSERT_TRUE(LoadTable(saved, &problem));
  EXPECT_EQ(problem, nullptr);
  EXPECT_EQ(TableBytes(), table);
  // The loaded keys act.
  Send(Pointer(WindowEventKind::TouchDown, 5, 2, 3));
  Pass();
  EXPECT_EQ(Flags(kA), "dp-");
  EXPECT_EQ(ButtonFlags(3), "-p-");
}

// Refusals leave the table as it was and say why.
TEST_F(VirtualKeyTest, DamagedSavedTablesAreRefused) {
  ASSERT_EQ(Add(1, 2, 3, 4, kA), 1);
  const std::vector<uint8_t> good = SaveTable();
  auto put32 = [](std::vector<uint8_t> b, size_t at, int32_t n) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(n) >> (8 * i));
    return b;
  };
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"empty", {}},
      {"tag only", std::vector<uint8_t>(good.begin(), good.begin() + 4)},
      {"tag 853", put32(good, 0, 853)},
      {"count 127", put32(good, 4, 127)},
      {"count 129", put32(good, 4, 129)},
      {"count -1", put32(good, 4, -1)},
      {"record 0 says index 1", put32(good, 8, 0x00010001)},
      {"last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"last record missing", std::vector<uint8_t>(good.begin(), good.end() - 44)},
  };
  VirtualKey_SetVisible(0, true);  // differs from the saved table
  const std::vector<uint8_t> table = TableBytes();
  for (const Row& r : rows) {
    const char* problem = nullptr;
    EXPECT_FALSE(LoadTable(r.bytes, &problem)) << r.what;
    EXPECT_NE(problem, nullptr) << r.what;
    EXPECT_EQ(TableBytes(), table) << r.what;
  }
  EXPECT_FALSE(VirtualKey_Load(nullptr));
}

// Every single-byte change and every cut of a saved table either loads or is
// refused with a reason; it never crashes, and a refusal changes nothing.
TEST_F(VirtualKeyTest, MutatedSavedTablesLoadOrAreRefused) {
  for (int i = 0; i < 40; ++i) Add(i * 3, i * 5, 7, 9, i % 3 == 0 ? 0 : 40 + i);
  const std::vector<uint8_t> good = SaveTable();
  const std::vector<uint8_t> table = TableBytes();
  auto check = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    const char* problem = nullptr;
    if (LoadTable(bytes, &problem)) {
      Pass();  // the loaded table is safe to run
      VirtualKey_Draw();
      ASSERT_TRUE(LoadTable(good, &problem)) << what;
    } else {
      ASSERT_NE(problem, nullptr) << what;
    }
    ASSERT_EQ(TableBytes(), table) << what;
  };
  Send(Pointer(WindowEventKind::TouchDown, 5, 3, 3));
  for (size_t at = 0; at < good.size(); at += 3) {
    for (uint8_t value : {uint8_t(0x00), uint8_t(0x80), uint8_t(0xFF)}) {
      std::vector<uint8_t> bytes = good;
      bytes[at] = value;
      check(bytes, "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
    check(std::vector<uint8_t>(good.begin(), good.begin() + long(at)), "cut at " + std::to_string(at));
  }
  VertexBuilder_Flush();
}

}  // namespace
}  // namespace inputtest
