// The font built-ins called by name: fonts from font files and sprites,
// replaced and deleted, with the missing-font and missing-sprite errors and
// the neutral answers of empty slots; a font file's font read back as a
// struct (glyphs, kerning pairs), its UVs and a glyph brought into its cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Resource.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Sprite/Sprite_Class.h"
#include "core/RuntimeTestSupport.h"
#include "functions/BuiltinFixture.h"

namespace font_builtins_test {
namespace {

namespace fs = std::filesystem;
using builtintest::Value;

// Makes fonts through the script-facing built-ins and compares what those report with the font
// objects behind them. Each test starts with a null graphics device, an initialised font system, a
// temporary save directory holding a copy of a real font file, and one sprite in slot 0. A
// built-in that makes a font returns a reference; FontOf reduces it to an index, which then serves
// both further calls by name and direct access through Font_Get. Member and Numbers take apart the
// struct and array results. SetUp brings up the device before textures and fonts, and TearDown
// goes the other way.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// The slot that SetUp fills. Cases that need a missing sprite pass 7, a slot this fixture leaves
// alone.
constexpr int32_t kSprite = 0;

class FontBuiltinsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    int32_t id = -1;
    // The registry may already hold the font functions, so they are registered only when
    // font_exists cannot be found.
    if (!Function_Find("font_exists", &id)) {
      ResourceFont_RegisterFunctions();
      GraphicsFontInfo_RegisterFunctions();
    }
    // The kind has to be chosen before GR_D3D_Init uses it. TearDown sets it back to Auto so that
    // later tests do not inherit the null device.
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    Texture_ResetTable();
    Font_InitSystem();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvid-fontfn-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_save = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend(m_save.c_str());
    fs::copy_file(kSans, m_save / "sans.ttf");
    // A sprite of three frames, 10 x 12.
    m_sprite.m_type = SPRITE_TYPE_BITMAP;
    m_sprite.m_numb = 3;
    m_sprite.m_width = 10;
    m_sprite.m_height = 12;
    m_sprite.m_pName = "spr_digits";
    Sprite_SetSlot(kSprite, &m_sprite);
  }
  void TearDown() override {
    // The slot holds the address of a fixture member, so it is emptied before that member goes
    // away. The sprite's name points at a string literal and is cleared as well.
    Sprite_SetSlot(kSprite, nullptr);
    m_sprite.m_pName = nullptr;
    Font_Shutdown();
    // The antialiasing test switches this setting off; putting it back keeps the expected starting
    // value of 1 for whichever test runs next.
    Font_SetAddAntialias(true);
    Texture_FreeAll();
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    LoadSave_Reset();
    fs::remove_all(m_save);
    RuntimeTest::TearDown();
  }

  // The font index of a font reference result.
  static int32_t FontOf(const Value& v) {
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. A failed
    // font_add passes these checks too: its result is still a font reference, with index -1.
    EXPECT_EQ(RValue_GetKind(v.Raw()), VALUE_REF);
    EXPECT_EQ(RValue_RefType(v.Raw()), 0x1000007);
    return RValue_RefIndex(v.Raw());
  }
  // Gives null for a null value, a value without an object or an absent name, so calls can be
  // nested without checking each level. Reading ->val from the result needs the member to exist.
  static const RValue* Member(const RValue* v, const char* name) {
    // The setters' own lookup: names of built-in variables ("x") have their
    // built-in ids once those are registered.
    TGObjectBase* object = v ? RValue_GetObject(v) : nullptr;
    return object ? object->FindOwnVar(Variable_FindOrAddInstanceName(name)) : nullptr;
  }
  // Anything but an array gives an empty list. Elements are read through val without a look at
  // their kind, so this suits arrays of reals only.
  static std::vector<double> Numbers(const RValue* v) {
    std::vector<double> out;
    if (!v || RValue_GetKind(v) != VALUE_ARRAY || !v->pRefArray) return out;
    for (int32_t i = 0; i < v->pRefArray->Length(); ++i) out.push_back(v->pRefArray->ElementAt(i)->val);
    return out;
  }

  fs::path m_save;
  CSprite m_sprite;
};

TEST_F(FontBuiltinsTest, FontFileFontsAreMadeAndReadBack) {
  const builtintest::CallOutcome missing =
      builtintest::CallWithConsoles("font_add", {"nothere.ttf", 12, false, false, 32, 127});
  EXPECT_EQ(FontOf(missing.result), -1);
  EXPECT_EQ(missing.console, "FreeType :: unable to find font file nothere.ttf\n");

  // first and last are clamped to 0 .. 255 (kerning is kept inside them).
  const int32_t f = FontOf(builtintest::Call("font_add", {"sans.ttf", 14, true, false, -5, 300}).result);
  ASSERT_GE(f, 0);
  EXPECT_EQ(builtintest::Call("font_get_fontname", {f}).result.Text(), "sans.ttf");
  EXPECT_EQ(builtintest::Call("font_get_name", {f}).result.Text(), "__newfont" + std::to_string(f));
  EXPECT_EQ(builtintest::Call("font_get_size", {f}).result.Number(), 14);
  EXPECT_EQ(builtintest::Call("font_get_bold", {f}).result.Number(), 1);
  EXPECT_EQ(builtintest::Call("font_get_italic", {f}).result.Number(), 0);
  EXPECT_EQ(builtintest::Call("font_get_first", {f}).result.Number(), 0);
  EXPECT_EQ(builtintest::Call("font_get_last", {f}).result.Number(), 255);
  EXPECT_EQ(Numbers(builtintest::Call("font_get_uvs", {f, 0}).result.Raw()), (std::vector<double>{0, 0, 1, 1}));
  // The built-in's result is compared through its 64-bit integer field, while the texture member
  // of font_get_info below is read as a real.
  EXPECT_EQ(builtintest::Call("font_get_texture", {f}).result.Raw()->v64, Font_Get(f)->GetTexture());

  // The glyph is rendered into the cache by the call: its cell's corner.
  const builtintest::CallResult cacheCall = builtintest::Call("font_cache_glyph", {f, int('A')});
  const Value& cached = cacheCall.result;
  EXPECT_EQ(cacheCall.errors, "");
  // Fetched after font_cache_glyph, since that call is what gives the glyph its place; x and y are
  // then the numbers the struct must repeat.
  const FontGlyph* a = Font_Get(f)->GetGlyph('A');
  ASSERT_NE(Member(cached.Raw(), "x"), nullptr);
  EXPECT_GE(a->x, 0);
  EXPECT_EQ(Member(cached.Raw(), "x")->val, a->x);
  EXPECT_EQ(Member(cached.Raw(), "y")->val, a->y);

  const Value info = builtintest::Call("font_get_info", {f}).result;
  EXPECT_EQ(Member(info.Raw(), "freetype")->val, 1);
  EXPECT_EQ(Member(info.Raw(), "spriteIndex")->val, -1);
  EXPECT_EQ(Member(info.Raw(), "texture")->val, Font_Get(f)->GetTexture());
  EXPECT_EQ(Member(info.Raw(), "effectsEnabled")->val, 0);
  EXPECT_NE(Member(Member(info.Raw(), "effectParams"), "thickness"), nullptr);
  const RValue* glyphs = Member(info.Raw(), "glyphs");
  // Glyph members are keyed by the character itself as text, and their char member holds its code,
  // here 86 for V.
  const RValue* v = Member(glyphs, "V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Member(v, "char")->val, 'V');
  EXPECT_EQ(Member(v, "shift")->val, Font_Get(f)->GetGlyph('V')->shift);
  // Kerning pairs in pair order (previous character, amount, ...): the face
  // kerns A before V.
  const std::vector<double> kerning = Numbers(Member(v, "kerning"));
  ASSERT_EQ(kerning.size() % 2, 0u);
  const FontGlyph* vGlyph = Font_Get(f)->GetGlyph('V');
  // Two numbers for each pair, so a glyph with three pairs gives six.
  ASSERT_EQ(kerning.size(), 2u * static_cast<size_t>(vGlyph->kerningCount));
  // Pairs are stored with the second character: A before V is looked up in V's glyph, and a
  // negative amount draws the two closer together.
  const FontKerning* av = Font_FindKerning(Font_Get(f), 'A', vGlyph);
  ASSERT_NE(av, nullptr);
  EXPECT_LT(av->amount, 0);
  bool found = false;
  for (size_t i = 0; i < kerning.size(); i += 2) found = found || (kerning[i] == 'A' && kerning[i + 1] == av->amount);
  EXPECT_TRUE(found);
  // The key is the character's three UTF-8 bytes. Its code is far above the font's last character,
  // 255, yet it has an entry.
  EXPECT_NE(Member(glyphs, "\xE2\x96\xAF"), nullptr) << "the face has U+25AF";
}

TEST_F(FontBuiltinsTest, AntialiasingSettingIsKeptForLaterFonts) {
  EXPECT_EQ(builtintest::Call("font_add_get_enable_aa", {}).result.Number(), 1);
  builtintest::Call("font_add_enable_aa", {false});
  EXPECT_EQ(builtintest::Call("font_add_get_enable_aa", {}).result.Number(), 0);
  // The two flags passed here are bold and italic; antialiasing is no argument of font_add, so the
  // new font takes the setting in force when it is made.
  const int32_t f = FontOf(builtintest::Call("font_add", {"sans.ttf", 12, false, false, 32, 127}).result);
  ASSERT_GE(f, 0);
  EXPECT_EQ(Font_Get(f)->m_antialias, 0);
}

TEST_F(FontBuiltinsTest, SpriteFontsAreMadeReplacedAndDeleted) {
  const int32_t f = FontOf(builtintest::Call("font_add_sprite", {kSprite, int('0'), false, 1}).result);
  ASSERT_GE(f, 0);
  const int32_t g = FontOf(builtintest::Call("font_add_sprite_ext", {kSprite, "xyz", false, 1}).result);
  ASSERT_EQ(g, f + 1);
  const Value info = builtintest::Call("font_get_info", {f}).result;
  EXPECT_EQ(Member(info.Raw(), "spriteIndex")->val, kSprite);
  // In a sprite font char is the frame number, so the character '1' gives 1 and not its code 49.
  // Such a glyph has no x member either.
  EXPECT_EQ(Member(Member(Member(info.Raw(), "glyphs"), "1"), "char")->val, 1);  // frame 1 draws '1'
  EXPECT_EQ(Member(Member(Member(info.Raw(), "glyphs"), "1"), "x"), nullptr);

  // Replacing keeps the index: f now draws "abc", and the next replacement changes the same font
  // again.
  EXPECT_EQ(builtintest::Call("font_replace_sprite_ext", {f, kSprite, "abc", true, 0}).result.Number(), 1);
  EXPECT_NE(Font_Get(f)->GetGlyph('b'), nullptr);
  EXPECT_EQ(builtintest::Call("font_replace_sprite", {f, kSprite, int('A'), false, 0}).result.Number(), 1);
  EXPECT_EQ(Font_Get(f)->GetFirst(), 32);  // the added space
  EXPECT_EQ(builtintest::Call("font_set_cache_size", {f, 64}).result.Number(), 0);

  EXPECT_EQ(builtintest::Call("font_delete", {f}).result.Number(), 1);
  // Three ways to be missing: below the table, a slot emptied by font_delete, and just past the
  // last font. font_exists must answer 0 for each without raising an error.
  for (int32_t index : {-1, f, g + 1}) {
    SCOPED_TRACE(index);
    const builtintest::CallResult exists = builtintest::Call("font_exists", {index});
    EXPECT_EQ(exists.result.Number(), 0);
    EXPECT_EQ(exists.errors, "");
    EXPECT_EQ(builtintest::Call("font_get_name", {index}).result.Text(), "<undefined>");
  }
  // An empty slot inside the table answers the neutral values.
  EXPECT_EQ(builtintest::Call("font_get_fontname", {f}).result.Text(), "");
  EXPECT_EQ(builtintest::Call("font_get_size", {f}).result.Number(), 0);
  EXPECT_EQ(builtintest::Call("font_get_first", {f}).result.Number(), -1);
  EXPECT_EQ(builtintest::Call("font_get_last", {f}).result.Number(), -1);
  EXPECT_EQ(RValue_GetKind(builtintest::Call("font_get_info", {f}).result.Raw()), VALUE_UNDEFINED);
  EXPECT_EQ(FontOf(builtintest::Call("font_add_sprite", {kSprite, 32, false, 0}).result), g + 1)
      << "indices are never reused";
}

TEST_F(FontBuiltinsTest, MissingFontsAndSpritesAreReported) {
  const int32_t f = FontOf(builtintest::Call("font_add_sprite", {kSprite, int('0'), false, 1}).result);
  // Made after f and then deleted, which leaves an index inside the table with no font behind it,
  // while f stays valid for the missing-sprite cases.
  const int32_t hole = FontOf(builtintest::Call("font_add_sprite", {kSprite, int('a'), false, 1}).result);
  builtintest::Call("font_delete", {hole});
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* message;
  } const cases[] = {
      {"font_add_sprite", {7, 32, false, 0}, "Trying to create font from non-existing sprite."},
      {"font_add_sprite_ext", {7, "abc", false, 0}, "Trying to create font from non-existing sprite."},
      {"font_replace_sprite", {hole, kSprite, 32, false, 0}, "Trying to replace non-existing font."},
      {"font_replace_sprite", {f, 7, 32, false, 0}, "Trying to replace font from non-existing sprite."},
      {"font_replace_sprite_ext", {f, 7, "abc", false, 0}, "Trying to replace font from non-existing sprite."},
      {"font_delete", {hole}, "Trying to delete non-existing font."},
      {"font_get_texture", {hole}, "trying to get texture from non-existing font"},
      {"font_get_uvs", {hole, 0}, "trying to get texture from non-existing font"},
      {"font_cache_glyph", {hole, 65}, "trying to get texture from non-existing font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const builtintest::CallResult r = builtintest::Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
  // The refused replacement left the old font drawing its characters.
  EXPECT_NE(Font_Get(f)->GetGlyph('1'), nullptr);
  // Only f is left: hole was deleted, and the refused font_add_sprite calls added nothing.
  EXPECT_EQ(Font_CountExisting(), 1);
  // Outside the table the reference check reports first.
  EXPECT_NE(builtintest::Call("font_get_texture", {99}).errors, "");
}

}  // namespace
}  // namespace font_builtins_test
