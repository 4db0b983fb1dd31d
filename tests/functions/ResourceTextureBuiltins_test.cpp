// The texture group and tileset built-ins called by name through the
// registry, over page slots and groups on the null graphics device: residency
// of pages and groups, prefetch and flush, group lists, loading and status,
// the manager's mode, the upload and release log lines, and tilesets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "BuiltinFixture.h"
#include "Code/Code_Object.h"
#include "Debug/Debug_Overlay.h"
#include "Function/Function_Debug.h"
#include "Function/Function_Layer.h"
#include "Function/Function_Resource.h"
#include "graphics/TextureTestSupport.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace resource_texture_test {

using builtintest::Value;
using Outcome = builtintest::CallOutcome;

// One name stands for each family of built-ins: if it is already in the registry, the family is
// not registered again. The lookup makes this harmless to call before every test.
void RegisterOnce() {
  int32_t id = -1;
  if (!Function_Find("texture_is_ready", &id)) ResourceTextureGroup_RegisterFunctions();
  if (!Function_Find("tileset_get_info", &id)) LayerTilemap_RegisterFunctions();
}

// Something other than an array gives an empty list, just as an empty array does, so a test that
// expects an empty list must check the kind of the value as well.
std::vector<double> Numbers(const Value& array) {
  std::vector<double> out;
  RefArray* a = array.Kind() == VALUE_ARRAY ? array.Raw()->pRefArray : nullptr;
  for (int32_t i = 0; a && i < a->Length(); ++i) out.push_back(RValue_ToReal(a->ElementAt(i)));
  return out;
}

// A value that is not an object and a member that does not exist both give a default Value, which
// the tileset test reads as VALUE_UNDEFINED.
Value Member(const Value& s, const char* name) {
  Value out;
  if (s.Kind() != VALUE_OBJECT) return out;
  if (RValue* v = s.Raw()->pObj->FindVarByName(name)) RValue_Assign(out.Raw(), v);
  return out;
}

class TextureBuiltinsTest : public TextureTest {
 protected:
  void SetUp() override {
    TextureTest::SetUp();
    RegisterOnce();
    // The built-ins under test write to these two globals, so their values are kept here and put
    // back in TearDown; otherwise one test's log level or overlay bits would leak into the next.
    m_savedLevel = g_TextureDebugMessages;
    m_savedOverlay = g_DebugOverlayFlags;
  }
  void TearDown() override {
    g_TextureDebugMessages = m_savedLevel;
    g_DebugOverlayFlags = m_savedOverlay;
    TextureTest::TearDown();
  }
  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // For calls that should be silent: any error or console text fails the test on top of the check
  // of the number. A call expected to print goes through Call instead.
  static double Number(const char* name, const std::vector<Value>& args) {
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors + out.console, "") << name;
    return out.result.Number();
  }

 private:
  int32_t m_savedLevel = 0;
  uint32_t m_savedOverlay = 0;
};

// ---------------------------------------------------------------------------
// Residency, prefetch and flush

TEST_F(TextureBuiltinsTest, ReadyPrefetchAndFlushOfPagesAndGroups) {
  const int32_t a = Page(true);
  const int32_t b = Page(true);
  Group("Level", kTextureGroupDefault, {a, b});

  EXPECT_EQ(Number("texture_is_ready", {a}), 0) << "no GPU objects yet";
  // The group was made as "Level", so this and the "LEVEL" below show that names match whatever
  // their case.
  EXPECT_EQ(Number("texture_is_ready", {"level"}), 0);
  // Prefetch answers -1 even when it succeeds, so its effect can be seen only by asking
  // texture_is_ready afterwards.
  EXPECT_EQ(Number("texture_prefetch", {a}), -1);
  EXPECT_EQ(Number("texture_is_ready", {a}), 1);
  EXPECT_EQ(Number("texture_is_ready", {"LEVEL"}), 0) << "page b is not on the GPU";
  EXPECT_EQ(Number("texture_prefetch", {"Level"}), -1);
  EXPECT_EQ(Number("texture_is_ready", {"Level"}), 1);
  EXPECT_EQ(TextureGroup_GetStatus(0), 3);

  // A page showing a lent fallback is not ready, nor is its group.
  Texture_Get(b)->borrowed = 1;
  EXPECT_EQ(Number("texture_is_ready", {b}), 0);
  EXPECT_EQ(Number("texture_is_ready", {"Level"}), 0);
  // The flag is put back so that the checks after it see page b as resident again.
  Texture_Get(b)->borrowed = 0;

  EXPECT_EQ(Number("texture_flush", {a}), -1);
  EXPECT_EQ(Number("texture_is_ready", {a}), 0);
  // Flushing one page must leave the other page of its group on the GPU.
  EXPECT_EQ(Number("texture_is_ready", {b}), 1);
  EXPECT_EQ(Number("texture_flush", {"level"}), -1);
  EXPECT_EQ(Number("texture_is_ready", {b}), 0);
  // A number that matches no page answers 0 without a message, unlike an unknown group name.
  EXPECT_EQ(Number("texture_is_ready", {99}), 0);

  struct Case {
    const char* name;
    double result;
    const char* line;
  };
  // For prefetch and flush, the result with an unknown name is the same -1 as on success, so the
  // console line is the only sign that the name was not found.
  const Case cases[] = {
      {"texture_is_ready", 0, "texture_is_ready(): Texture group nope not found\n"},
      {"texture_prefetch", -1, "texture_prefetch(): Texture group nope not found\n"},
      {"texture_flush", -1, "texture_flush(): Texture group nope not found\n"},
  };
  for (const Case& c : cases) {
    Outcome out = Call(c.name, {"nope"});
    EXPECT_EQ(out.result.Number(), c.result) << c.name;
    EXPECT_EQ(out.console, c.line);
  }
}

TEST_F(TextureBuiltinsTest, DebugLevelLogsUploadsAndReleases) {
  const int32_t grouped = Page(true);
  // This page is 16 x 2 and left out of the group, so its log lines differ from the grouped one's
  // in both size and group.
  const int32_t loose = Page(true, 0, 16, 2);
  Group("Level", kTextureGroupDefault, {grouped});

  // Going through Number also checks that changing the level logs nothing by itself.
  Number("texture_debug_messages", {1});
  EXPECT_EQ(g_TextureDebugMessages, 1);
  Outcome out = Call("texture_prefetch", {grouped});
  // These log lines arrive in the error text and not in the console text, which is why the test
  // compares out.errors.
  EXPECT_EQ(out.errors, "Texture unpacked - Group: \"Level\", Texture ID: " + std::to_string(grouped) +
                            ", Width: 8, Height 4\n");
  out = Call("texture_prefetch", {loose});
  EXPECT_EQ(out.errors, "") << "a page of no group only from level 2";
  out = Call("texture_flush", {grouped});
  EXPECT_EQ(out.errors, "Texture flushed - Group: \"Level\", Texture ID: " + std::to_string(grouped) +
                            ", Width: 8, Height 4\n");

  Number("texture_debug_messages", {2});
  // The page was uploaded silently at level 1 just before, so there is something to release now,
  // and level 2 reports it with None for the group.
  out = Call("texture_flush", {loose});
  EXPECT_EQ(out.errors, "Texture flushed - Group: None, Texture ID: " + std::to_string(loose) +
                            ", Width: 16, Height 2\n");
  Number("texture_debug_messages", {0});
  // The flush above took the page off the GPU, so this prefetch has real work to do and its
  // silence comes from level 0.
  EXPECT_EQ(Call("texture_prefetch", {loose}).errors, "");
}

// ---------------------------------------------------------------------------
// Group lists

TEST_F(TextureBuiltinsTest, GroupNamesAndLists) {
  const int32_t a = Page(true);
  const int32_t b = Page(true);
  Group("Level", kTextureGroupDefault, {a, b});
  Group("Menu", kTextureGroupDynamic, {});
  // The lists are filled directly, and 4 before 2 shows that the built-in keeps the stored order
  // instead of sorting.
  g_TextureGroups[0].sprites = {4, 2};
  g_TextureGroups[0].fonts = {1};
  g_TextureGroups[0].tilesets = {7, 8, 9};

  EXPECT_EQ(Call("texturegroup_get_names", {}).result.Texts(), (std::vector<std::string>{"Level", "Menu"}));
  struct Case {
    const char* name;
    std::vector<double> level;
  };
  const Case cases[] = {
      {"texturegroup_get_textures", {double(a), double(b)}},
      {"texturegroup_get_sprites", {4, 2}},
      {"texturegroup_get_fonts", {1}},
      {"texturegroup_get_tilesets", {7, 8, 9}},
  };
  for (const Case& c : cases) {
    Outcome out = Call(c.name, {"level"});
    EXPECT_EQ(Numbers(out.result), c.level) << c.name;
    out = Call(c.name, {"nope"});
    // Numbers would return an empty list for a non-array too, so the kind is checked first. An
    // unknown group gives a real but empty array, with no message.
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_ARRAY)) << c.name;
    EXPECT_TRUE(Numbers(out.result).empty()) << c.name;
    EXPECT_EQ(out.errors + out.console, "") << c.name;
    // Leaving the name out altogether is a run-time error with -1, whereas a name that matches no
    // group is not an error.
    out = Call(c.name, {});
    EXPECT_EQ(out.result.Number(), -1) << c.name;
    EXPECT_NE(out.errors.find(std::string(c.name) + "() - needs the name of the texture group"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Loading, status and mode

TEST_F(TextureBuiltinsTest, LoadUnloadAndStatus) {
  const int32_t page = Page(false, 0);
  Group("Cave", kTextureGroupDynamic, {page});
  // The page starts without image data, and the load is expected to find it in this file, named
  // after the group and the page's number in it. It must exist before the load is asked for.
  WriteFile("save", "Cave_0.tex", TextureRawImage(8, 8));

  EXPECT_EQ(Number("texturegroup_get_status", {"cave"}), 0);
  EXPECT_EQ(Number("texturegroup_load", {5}), -1) << "not a name: no line";
  Outcome out = Call("texturegroup_load", {"nope"});
  EXPECT_EQ(out.result.Number(), -1);
  EXPECT_EQ(out.console, "texturegroup_load(): Texture group \"nope\" not found\n");
  // For these two built-ins the line also begins with texturegroup_load(), and the name stands
  // without quotes, unlike the line from the load itself.
  for (const char* name : {"texturegroup_unload", "texturegroup_get_status"}) {
    out = Call(name, {"nope"});
    EXPECT_EQ(out.result.Number(), -1) << name;
    EXPECT_EQ(out.console, "texturegroup_load(): Texture group nope not found\n") << name;
  }

  // Without a second argument the load also prefetches: the request stays
  // pending until the frame service has made the page resident.
  EXPECT_EQ(Number("texturegroup_load", {"Cave"}), 0);
  {
    // The request belongs to the load manager, so it is read under the manager's lock. The inner
    // block releases the lock before the status calls and the update below.
    MutexGuard lock(manager->GetLock());
    TextureGroupLoadRequest* r = manager->FindGroupRequest(0, false);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->fetch);
  }
  EXPECT_EQ(Number("texturegroup_get_status", {"Cave"}), 1);
  // Set by hand to have both conditions at once, a pending request (1) and a finished upload (3),
  // and then cleared so that the real load can run its course.
  g_TextureGroups[0].fetched = 1;
  EXPECT_EQ(Number("texturegroup_get_status", {"Cave"}), 3) << "uploaded wins over the pending request";
  g_TextureGroups[0].fetched = 0;
  // Runs the manager until no work is left; only then can the status reach 3 through the load
  // itself.
  UpdateUntilIdle();
  EXPECT_EQ(Number("texturegroup_get_status", {"Cave"}), 3);
  EXPECT_EQ(Number("texture_is_ready", {"Cave"}), 1);

  EXPECT_EQ(Number("texturegroup_unload", {"Cave"}), 0);
  EXPECT_EQ(Number("texturegroup_get_status", {"Cave"}), 0);

  TextureLoadManager* saved = g_pTextureLoadManager;
  // Taking the manager away is the way to reach the answer for an unknown status. Only EXPECT
  // checks follow before the pointer is put back, so it is restored even if one of them fails.
  g_pTextureLoadManager = nullptr;
  out = Call("texturegroup_get_status", {"Cave"});
  EXPECT_EQ(out.result.Number(), -1);
  EXPECT_EQ(out.console, "texturegroup_load(): Texture group Cave status can't be determined\n");
  g_pTextureLoadManager = saved;
}

TEST_F(TextureBuiltinsTest, SetModeSwitchesLoadingTheOverlayAndTheFallback) {
  // Starting from zero lets the test compare the whole flag word and not just single bits.
  g_DebugOverlayFlags = 0;
  EXPECT_EQ(Number("texturegroup_set_mode", {Value::Bool(true), Value::Bool(true)}), -1);
  // The first argument is stored inverted: true turns implicit loading off, false turns it on.
  EXPECT_EQ(manager->m_implicit, 0);
  EXPECT_EQ(manager->m_debug, 1);
  EXPECT_EQ(g_DebugOverlayFlags, 0x80u | 0x40000000u);
  EXPECT_EQ(Number("texturegroup_set_mode", {Value::Bool(false), Value::Bool(false)}), -1);
  EXPECT_EQ(manager->m_implicit, 1);
  EXPECT_EQ(manager->m_debug, 0);
  // Switching off clears 0x80 and leaves 0x40000000 set, so other parts of the overlay stay as
  // they were.
  EXPECT_EQ(g_DebugOverlayFlags, 0x40000000u) << "only the texture window goes";

  // A value other than -1 is planted first, so the fall back to the default can be seen. The bad
  // sprite does not stop the rest of the call: implicit loading still goes from 1 to 0.
  manager->m_fallbackSprite = 3;
  Outcome out = Call("texturegroup_set_mode", {Value::Bool(true), Value::Bool(false), 12345});
  EXPECT_EQ(out.console, "texturegroup_mode: Specified sprite 12345 does not exist, switching back to default\n");
  EXPECT_EQ(manager->m_fallbackSprite, -1);
  EXPECT_EQ(manager->m_implicit, 0);
}

// ---------------------------------------------------------------------------
// Tilesets

TEST_F(TextureBuiltinsTest, TilesetInfoNameAndTexture) {
  // Five tiles of three frames: tile 0 has none, tile 1 shows tile 2, tile 2
  // and tile 4 show only themselves, tile 3 runs 3, 7.
  const uint32_t frames[] = {0, 0, 0, 2, 0, 0, 2, 2, 2, 3, 7, 0, 4, 4, 0};
  CBackground tileset;
  tileset.m_width = 64;
  tileset.m_height = 32;
  tileset.m_texture = 6;
  tileset.m_tileWidth = 16;
  tileset.m_tileHeight = 8;
  tileset.m_tileHSeparator = 1;
  tileset.m_tileVSeparator = 2;
  tileset.m_tileColumns = 4;
  tileset.m_tileCount = 5;
  tileset.m_frameCount = 3;
  // Reported as 250 in frame_length_ms: the stored length is divided by 1000 and the remainder of
  // 999 dropped, not rounded up.
  tileset.m_frameLength = 250999;
  // The table is one row of three entries per tile, so tile 3 starts at entry 9 and reads 3, 7, 0.
  // A zero ends the row early, which leaves the list 3, 7.
  tileset.m_pFrames = frames;
  Background_SetSlot(4, &tileset);

  Outcome out = Call("tileset_get_info", {4});
  EXPECT_EQ(out.errors + out.console, "");
  struct Key {
    const char* name;
    double value;
  };
  const Key keys[] = {{"width", 64},        {"height", 32},        {"texture", 6},
                      {"tile_width", 16},   {"tile_height", 8},    {"tile_horizontal_separator", 1},
                      {"tile_columns", 4},  {"tile_count", 5},     {"tile_vertical_separator", 2},
                      {"frame_count", 3},   {"frame_length_ms", 250}};
  for (const Key& k : keys) EXPECT_EQ(RValue_ToReal(Member(out.result, k.name).Raw()), k.value) << k.name;
  const Value animated = Member(out.result, "frames");
  ASSERT_EQ(animated.Kind(), uint32_t(VALUE_OBJECT));
  // Only tiles 1 and 3 get an entry. Tile 0 has no frames, and tiles 2 and 4 would only ever show
  // themselves. A missing property map counts as 0 here instead of being dereferenced.
  EXPECT_EQ(animated.Raw()->pObj->m_pPropertyMap ? animated.Raw()->pObj->m_pPropertyMap->Count() : 0, 2);
  EXPECT_EQ(Numbers(Member(animated, "3")), (std::vector<double>{3, 7}));
  EXPECT_EQ(Numbers(Member(animated, "1")), (std::vector<double>{2})) << "a tile showing another tile";
  EXPECT_EQ(Member(animated, "4").Kind(), uint32_t(VALUE_UNDEFINED));

  EXPECT_EQ(Call("tileset_get_info", {9}).result.Kind(), uint32_t(VALUE_UNDEFINED));
  // A tileset that exists but was given no name answers with an empty text, while an index with no
  // tileset answers "<undefined>".
  EXPECT_EQ(Call("tileset_get_name", {4}).result.Text(), "");
  EXPECT_EQ(Call("tileset_get_name", {-1}).result.Text(), "<undefined>");

  Outcome texture = Call("tileset_get_texture", {4});
  EXPECT_EQ(texture.errors, "");
  // Read from the raw 64-bit field, because the check is on the stored slot number itself and not
  // on its conversion to a real.
  EXPECT_EQ(texture.result.Raw()->v64, 6) << "the raw texture slot";
  EXPECT_EQ(Numbers(Call("tileset_get_uvs", {4}).result), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  for (const char* name : {"tileset_get_texture", "tileset_get_uvs"}) {
    // An empty slot is a run-time error for these two, where tileset_get_info simply returns
    // undefined.
    EXPECT_NE(Call(name, {9}).errors.find("Trying to get texture from non-existing background."), std::string::npos)
        << name;
  }
  // The slot points at the tileset on this test's stack, so it must be emptied before the test
  // returns.
  Background_SetSlot(4, nullptr);
}

}  // namespace resource_texture_test
