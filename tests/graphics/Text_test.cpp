// The text engine: splitting into lines (breaks, word wrap, the unable-to-fit
// warning) and measuring with a sprite font whose characters all advance 10;
// then on the recording device the quads of the drawing routines (vertices
// and texture coordinates of one glyph, alignment, kerning, turned text), the
// distance-field passes with their shaders, and the text state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DataFile/SDFShaders.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Image/Image_PNGWriter.h"
#include "Sprite/Sprite_Class.h"
#include "renderer/RecordedFrame.h"
#include "renderer/ShaderFixtures.h"
#include "support/CaptureConsoles.h"

namespace text_test {
namespace {

std::string Narrow(const uint32_t* text) {
  std::string s;
  for (const uint32_t* p = text; *p != 0; ++p) s += static_cast<char>(*p);
  return s;
}

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> out;
  for (const TextLine& line : list.lines) out.push_back(Narrow(line.text));
  return out;
}

// A sprite font of the letters a to z in slot 0: every character (and the
// space added for it) advances 10; line height 21.
class SplitText : public ::testing::Test {
 protected:
  void SetUp() override {
    Font_InitSystem();
    Sprite_ClearSlots();
    sprite.m_numb = 26;
    sprite.m_width = 10;
    sprite.m_height = 21;
    Sprite_SetSlot(0, &sprite);
    const int32_t font = Font_AddSpriteExt(0, "abcdefghijklmnopqrstuvwxyz", false, 0);
    ASSERT_GE(font, 0);
    GR_Text_SetFont(font);
  }
  void TearDown() override {
    GR_Text_ResetState();
    Font_InitSystem();
    Sprite_ClearSlots();
  }

  CSprite sprite;
};

TEST_F(SplitText, BreaksAndWrapsGiveTheseLines) {
  const struct {
    const char* text;
    int32_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", -1, {}},
      {"a\r\nb", -1, {"a", "b"}},
      {"a\n\rb", -1, {"a", "b"}},
      {"a\n\nb", -1, {"a", "", "b"}},
      {"a\r\rb", -1, {"a", "", "b"}},
      {"a\r\n\nb", -1, {"a", "", "b"}},
      {"a\n", -1, {"a"}},
      {"a\n\n", -1, {"a", ""}},
      {"\n", -1, {""}},
      // Without wrapping nothing is trimmed.
      {"ab  \n  cd", -1, {"ab  ", "  cd"}},
      // The space at the break is dropped; a word wider than the width
      // stays whole.
      {"aaaa bbbb cccc", 100, {"aaaa bbbb", "cccc"}},
      {"abcdefghijklmno", 100, {"abcdefghijklmno"}},
      {"abcdefghijklmno ab", 100, {"abcdefghijklmno", "ab"}},
      // Leading spaces stay and count; a space that overflows ends the line.
      {"  ab cd", 50, {"  ab", "cd"}},
      {"aaaa bbbb", 45, {"aaaa", "bbbb"}},
      // Trailing blanks of a wrapped line go, a tab among them.
      {"ab \t cd", 45, {"ab", "cd"}},
      // Breaks still end wrapped lines, untrimmed.
      {"ab \ncd", 100, {"ab ", "cd"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    GR_Text_SplitLines(c.text, c.width, &list);
    EXPECT_EQ(Lines(list), c.lines) << '"' << c.text << "\" at " << c.width;
  }
}

TEST_F(SplitText, WidthTooSmallForACharacterWarnsAndKeepsTheLinesFound) {
  const struct {
    const char* text;
    int32_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc", 5, {}},
      {"abc", 0, {}},
      {"\nabc", 0, {""}},
  };
  for (const auto& c : cases) {
    CaptureConsoles consoles;
    TStringList list;
    GR_Text_SplitLines(c.text, c.width, &list);
    EXPECT_EQ(Lines(list), c.lines) << c.width;
    EXPECT_EQ(consoles.text, "string \"" + std::string(c.text) + "\" with width " + std::to_string(c.width) +
                                 " - unable to fit\ncallstack - \n");
  }
}

TEST_F(SplitText, MeasuresUseTheWidestLineAndTheLineHeight) {
  EXPECT_EQ(GR_Text_Width("", -1), 0);
  EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
  EXPECT_EQ(GR_Text_Width("ab\nabcd\nabc", -1), 40);
  EXPECT_EQ(GR_Text_Width("aaaa bbbb cccc", 100), 90);
  EXPECT_EQ(GR_Text_Height("a\nb\nc", -1, -1), 63);
  EXPECT_EQ(GR_Text_Height("a\nb\nc", 5, -1), 31);
  EXPECT_EQ(GR_Text_Height("aaaa bbbb cccc", -1, 100), 42);
}

// ---------------------------------------------------------------------------
// Text blocks (same font: words "aaaa" are 40 wide, a space 10)

class TextBlock : public SplitText {
 protected:
  struct Laid {
    std::vector<std::string> lines;
    std::vector<float> x, y, spacing, width;
    std::vector<int32_t> words;
    std::vector<bool> ends;
    float blockWidth = -1, blockHeight = -1;
  };
  static Laid Layout(const char* text, int32_t frameWidth, int32_t frameHeight, int32_t alignment, bool wrap,
                     float lineSpacing = 0, float paragraphSpacing = 0) {
    TStringList list;
    Laid out;
    GR_Text_LayoutBlock(text, &list, frameWidth, frameHeight, alignment, wrap, 0, lineSpacing, paragraphSpacing,
                        &out.blockWidth, &out.blockHeight);
    out.lines = Lines(list);
    for (const TextLine& l : list.lines) {
      out.x.push_back(l.x);
      out.y.push_back(l.y);
      out.spacing.push_back(l.extraSpacing);
      out.width.push_back(l.width);
      out.words.push_back(l.wordCount);
      out.ends.push_back(l.paragraphEnd);
    }
    return out;
  }
};

TEST_F(TextBlock, WrapsWholeWordsInsideTheFrame) {
  const struct {
    const char* text;
    int32_t frame;
    std::vector<std::string> lines;
    std::vector<float> widths;
  } cases[] = {
      // The third word would make 90 + 40 > 100.
      {"aaaa bbbb cccc", 100, {"aaaa bbbb", "cccc"}, {90, 40}},
      // The space before a word is not part of the test.
      {"aaaa bbbb", 85, {"aaaa bbbb"}, {90}},
      // A word wider than the frame gets its own line, also first.
      {"abcdefghijklmno ab", 100, {"abcdefghijklmno", "ab"}, {150, 20}},
      {"ab abcdefghijklmno ab", 100, {"ab", "abcdefghijklmno", "ab"}, {20, 150, 20}},
      // Runs of spaces shrink to one.
      {"aaaa   bbbb     cccc", 100, {"aaaa bbbb", "cccc"}, {90, 40}},
      {"  aaaa", 100, {"aaaa"}, {40}},
  };
  for (const auto& c : cases) {
    const Laid l = Layout(c.text, c.frame, -1, 0, true);
    EXPECT_EQ(l.lines, c.lines) << c.text;
    EXPECT_EQ(l.width, c.widths) << c.text;
  }
}

TEST_F(TextBlock, ParagraphsAndSpacing) {
  // Without wrapping: every paragraph is a line, paragraph spacing moves
  // nothing and only the last line ends a paragraph.
  const Laid flat = Layout("aaaa\n\nbb\n", -1, -1, 0, false, 2, 7);
  EXPECT_EQ(flat.lines, (std::vector<std::string>{"aaaa", "", "bb"}));
  EXPECT_EQ(flat.y, (std::vector<float>{0, 23, 46}));
  EXPECT_EQ(flat.ends, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(flat.blockHeight, 3 * 21 + 2 * 2);
  EXPECT_EQ(flat.blockWidth, 40);
  // Wrapped: an empty paragraph only adds its space; each paragraph ends.
  const Laid wrapped = Layout("aaaa\n\nbb", 100, -1, 0, true, 0, 5);
  EXPECT_EQ(wrapped.lines, (std::vector<std::string>{"aaaa", "bb"}));
  EXPECT_EQ(wrapped.y, (std::vector<float>{0, 52}));
  EXPECT_EQ(wrapped.ends, (std::vector<bool>{true, true}));
  EXPECT_EQ(wrapped.blockHeight, 52 + 21);
}

TEST_F(TextBlock, AlignmentAndJustification) {
  const Laid right = Layout("aaaa", 100, -1, 2, true);
  EXPECT_EQ(right.x, std::vector<float>{60});
  const Laid centre = Layout("aaaa\nbb", -1, -1, 1, false);  // against the block's 40
  EXPECT_EQ(centre.x, (std::vector<float>{0, 10}));
  // Justified: the paragraph's last line and one-word lines keep their spacing.
  const Laid justified = Layout("aaaa bbbb cccc\nabcdefghijklmno x", 100, -1, kTextBlockJustify, true);
  EXPECT_EQ(justified.lines, (std::vector<std::string>{"aaaa bbbb", "cccc", "abcdefghijklmno", "x"}));
  EXPECT_EQ(justified.spacing, (std::vector<float>{10, 0, 0, 0}));
  // Vertical alignment only with wrapping.
  EXPECT_EQ(Layout("aaaa", 100, 100, 1 << 8, true).y, std::vector<float>{39.5f});
  EXPECT_EQ(Layout("aaaa", 100, 100, 2 << 8, true).y, std::vector<float>{79});
  EXPECT_EQ(Layout("aaaa", 100, 100, 2 << 8, false).y, std::vector<float>{0});
}

TEST(TextState, AlignmentsKeepOneAndTwoAndFontsFallBackToNone) {
  const struct {
    int32_t given, kept;
  } aligns[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
  for (const auto& a : aligns) {
    GR_Text_SetHAlign(a.given);
    GR_Text_SetVAlign(a.given);
    EXPECT_EQ(GR_Text_GetHAlign(), a.kept) << a.given;
    EXPECT_EQ(GR_Text_GetVAlign(), a.kept) << a.given;
  }
  Font_InitSystem();
  GR_Text_SetFont(3);
  EXPECT_EQ(GR_Text_GetFont(), -1);
  GR_Draw_Set_Alpha(0.25f);
  GR_Text_SetHAlign(2);
  GR_Text_ResetState();
  EXPECT_EQ(GR_Text_GetHAlign(), 0);
  EXPECT_FLOAT_EQ(GR_Draw_Get_Alpha(), 1.0f);
}

// ---------------------------------------------------------------------------
// Drawing on the recording device

// A font held in the program on a 64 x 32 image: 'A' (the 5 x 7 rectangle at
// (8, 4), offset 1, advance 6), 'B' (2 x 7 at (20, 4), advance 3), a space
// (advance 4), 'V' (advance 6) drawn 2 pixels closer after 'A' and 'Z'
// (drawn like 'A', advance 0). Line height 21, UV inset 0.5.
class TextDraw : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    Font_InitSystem();
    const std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
    ASSERT_TRUE(PNG_EncodeToMemory(pixels.data(), 64, 32, &png));
    records = {' ', 0,  0, 0, 0, 4, 0, 0,                        //
               'A', 8,  4, 5, 7, 6, 1, 0,                        //
               'B', 20, 4, 2, 7, 3, 0, 0,                        //
               'V', 30, 4, 5, 7, 6, 0, 1, 'A', uint16_t(-2),     //
               'Z', 8,  4, 5, 7, 0, 1, 0};
    const FontBuiltinDescription d{"Fixture", 11, false, false, 32, 127, 0, 1, 1, 1, 21, png.data(),
                                   uint32_t(png.size()), records.data(), uint32_t(records.size()), 5};
    index = Font_AddFont(new CFontCV(d));
    ASSERT_GE(index, 0);
    font = Font_Get(index);
    GR_Text_SetFont(index);
    GR_Draw_Set_Colour(0xFFFFFF);
    GR_Draw_Set_Alpha(1);
    Graphics_SetDrawDepth(3);
  }
  void TearDown() override {
    VertexBuilder_Flush();
    Shader_SetPending(nullptr);
    Shader_ApplyCurrent();
    Shader_ResetUse();
    Shader_FreeAll();
    image.Free();
    GR_Text_ResetState();
    Graphics_SetDrawDepth(0);
    Font_Shutdown();
    RecordedFrame::TearDown();
  }

  std::vector<RecordedTexVertex> Drawn() { return RecordedTexturedVertices(rec); }
  std::vector<RecordedTexVertex> DrawnAndCleared() {
    std::vector<RecordedTexVertex> v = Drawn();
    rec->ClearRecording();
    return v;
  }

  std::vector<uint8_t> png;
  std::vector<uint16_t> records;
  int32_t index = -1;
  CFontCV* font = nullptr;
  GameImage image;
};

TEST_F(TextDraw, OneGlyphIsSixVerticesWithItsRectangleWidenedByTheInset) {
  GR_Draw_Set_Colour(0x563412);
  GR_Draw_Set_Alpha(0.5f);
  GR_Text_Draw(100, 50, "A", -1, -1);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // left 1 + 100 - 1 - 0.5, right + (5 + 2) + 2 x 0.5; top 50 - 1 - 0.5.
  const float x[4] = {99.5f, 107.5f, 107.5f, 99.5f}, y[4] = {48.5f, 48.5f, 58.5f, 58.5f};
  const float u[4] = {6.5f / 64, 14.5f / 64, 14.5f / 64, 6.5f / 64};
  const float t[4] = {2.5f / 32, 2.5f / 32, 12.5f / 32, 12.5f / 32};
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; ++i) {
    const int k = corner[i];
    EXPECT_FLOAT_EQ(v[i].x, x[k]) << i;
    EXPECT_FLOAT_EQ(v[i].y, y[k]) << i;
    EXPECT_FLOAT_EQ(v[i].u, u[k]) << i;
    EXPECT_FLOAT_EQ(v[i].v, t[k]) << i;
    EXPECT_EQ(v[i].z, 3.0f) << i;
    EXPECT_EQ(v[i].colour, 0x7F563412u) << i;  // alpha 0.5 x 255 truncated
  }
}

TEST_F(TextDraw, PenFollowsAdvancesKerningAndSkipsMissingCharacters) {
  // 'A' at 100, space 4, 'B' at 110 (offset 0), nothing for '?', 'A' 113,
  // 'V' 2 closer: 119 - 2.
  GR_Text_Draw(100, 50, "A B?AV", -1, -1);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 24u);
  EXPECT_FLOAT_EQ(v[0].x, 99.5f);
  EXPECT_FLOAT_EQ(v[6].x, 110 - 1.5f);
  EXPECT_FLOAT_EQ(v[12].x, 113 + 1 - 1.5f);
  EXPECT_FLOAT_EQ(v[18].x, 117 - 1.5f);
}

TEST_F(TextDraw, AlignmentMovesTheLines) {
  // Two lines of "A" at y 50 (top-left vertex: y - 1.5 for the plain quads,
  // y - 1 for the colour variant's general part), or one line "AAB" 15 wide
  // at x 100.
  const struct {
    const char* what;
    int32_t halign, valign;
    bool colour;
    const char* text;
    float x, y;
  } cases[] = {
      {"middle", 0, 1, false, "A\nA", 99.5f, 50 - 20 - 1.5f},
      {"middle colour", 0, 1, true, "A\nA", 100, 50 - 21 - 1},
      {"bottom", 0, 2, false, "A\nA", 99.5f, 50 - 42 - 1.5f},
      {"bottom colour", 0, 2, true, "A\nA", 100, 50 - 42 - 1},
      {"centre", 1, 0, false, "AAB", 99.5f - 7, 48.5f},
      {"right", 2, 0, false, "AAB", 99.5f - 15, 48.5f},
      {"centre colour", 1, 0, true, "AAB", 100 - 7, 49},
  };
  for (const auto& c : cases) {
    GR_Text_SetHAlign(c.halign);
    GR_Text_SetVAlign(c.valign);
    if (c.colour) {
      GR_Text_DrawColour(100, 50, c.text, -1, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1);
    } else {
      GR_Text_Draw(100, 50, c.text, -1, -1);
    }
    const std::vector<RecordedTexVertex> v = DrawnAndCleared();
    ASSERT_GE(v.size(), 6u) << c.what;
    EXPECT_FLOAT_EQ(v[0].x, c.x) << c.what;
    EXPECT_FLOAT_EQ(v[0].y, c.y) << c.what;
  }
}

// The routines keep their split lines between calls: each text draws its own
// lines only, after a longer one (kept or given back), an empty one, a text
// with more lines or the same text wrapped.
TEST_F(TextDraw, EachTextDrawsOnlyItsOwnLinesWhateverCameBefore) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "AAAAAAAAAAAAAAAAAAAA\n";  // 6000 characters
  const struct {
    const char* what;
    std::string text;
    int32_t width;  // -1: no wrapping
    bool colour;
    size_t vertices;
    float lastY;  // top of the last quad
  } cases[] = {
      {"two lines", "AB\nA", -1, false, 18, 50 + 21 - 1.5f},
      {"long", longText, -1, false, 300 * 20 * 6, 50 + 299 * 21 - 1.5f},
      {"short after long", "B", -1, false, 6, 48.5f},
      {"empty", "", -1, false, 0, 0},
      {"after empty", "A\r\nA", -1, true, 12, 50 + 21 - 1},
      {"one line after two", "BA", -1, false, 12, 48.5f},
      {"the same again", "BA", -1, false, 12, 48.5f},
      {"longer from the same start", "BA\nB", -1, false, 18, 50 + 21 - 1.5f},
      {"spaced", "A A A", -1, false, 18, 48.5f},
      {"the same wrapped", "A A A", 8, false, 18, 50 + 42 - 1.5f},
      {"the same unwrapped again", "A A A", -1, false, 18, 48.5f},
  };
  for (const auto& c : cases) {
    if (c.colour) {
      GR_Text_DrawColour(100, 50, c.text.c_str(), -1, c.width, 0xFF, 0xFF, 0xFF, 0xFF, 1);
    } else {
      GR_Text_Draw(100, 50, c.text.c_str(), -1, c.width);
    }
    const std::vector<RecordedTexVertex> v = DrawnAndCleared();
    ASSERT_EQ(v.size(), c.vertices) << c.what;
    if (!v.empty()) {
      EXPECT_FLOAT_EQ(v[v.size() - 6].y, c.lastY) << c.what;
    }
  }
  // Measuring shares the same lists.
  EXPECT_EQ(GR_Text_Width(longText.c_str(), -1), 20 * 6);
  EXPECT_EQ(GR_Text_Width("AB", -1), 9);
  EXPECT_EQ(GR_Text_Height("A\nA\nA", -1, -1), 63);
  EXPECT_EQ(GR_Text_Height("A A A", -1, 8), 63);
  EXPECT_EQ(GR_Text_Height("A A A", -1, -1), 21);
}

TEST_F(TextDraw, ColourVariantsMergeAlongTheLine) {
  // "AB" is 9 wide: 'A' spans fractions 0 .. 6/9, 'B' 6/9 .. 1.
  GR_Text_DrawColour(0, 0, "AB", -1, -1, 0x000000, 0x0000FF, 0x0000FF, 0x000000, 1);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].colour & 0xFF, 0u);
  EXPECT_EQ(v[1].colour & 0xFF, Colour_Merge(0, 0xFF, 6.0f / 9) & 0xFF);
  EXPECT_EQ(v[7].colour & 0xFF, 0xFFu);
  // A line of no width (a glyph without advance) takes the left colours.
  rec->ClearRecording();
  GR_Text_DrawColour(0, 0, "Z", -1, -1, 0x112233, 0x445566, 0x445566, 0x112233, 1);
  const std::vector<RecordedTexVertex> w = Drawn();
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[1].colour & 0xFFFFFF, 0x112233u);
}

TEST_F(TextDraw, NearlyLevelTurnedTextDrawsTheLevelQuads) {
  GR_Text_DrawTransformed(100, 50, "AB", -1, -1, 1, 1, 0);
  const std::vector<RecordedTexVertex> level = DrawnAndCleared();
  GR_Text_DrawTransformed(100, 50, "AB", -1, -1, 1, 1, 0.0005f);
  const std::vector<RecordedTexVertex> nearly = DrawnAndCleared();
  GR_Text_Draw(100, 50, "AB", -1, -1);
  const std::vector<RecordedTexVertex> plain = DrawnAndCleared();
  ASSERT_EQ(level.size(), 12u);
  ASSERT_EQ(nearly.size(), 12u);
  ASSERT_EQ(plain.size(), 12u);
  EXPECT_EQ(0, std::memcmp(level.data(), nearly.data(), level.size() * sizeof(RecordedTexVertex)));
  EXPECT_EQ(0, std::memcmp(level.data(), plain.data(), level.size() * sizeof(RecordedTexVertex)));
}

TEST_F(TextDraw, TurnedTextFollowsTheBaselineAndStepsLinesAlongIt) {
  // A quarter turn counter-clockwise: the baseline runs up the screen and
  // the second line sits to the right of the first.
  GR_Text_DrawTransformed(100, 50, "A\nA", -1, -1, 2, 1, 90);
  const std::vector<RecordedTexVertex> v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // Top-left of 'A' at local (offset - 1, -1) = (0, -1) -> (-1, 0) on screen,
  // widened by (-0.5, -0.5); top-right (14, -1) -> (-1, -14).
  EXPECT_NEAR(v[0].x, 100 - 1 - 0.5f, 1e-4);
  EXPECT_NEAR(v[0].y, 50 - 0 - 0.5f, 1e-4);
  EXPECT_NEAR(v[1].x, 100 - 1 - 0.5f, 1e-4);
  EXPECT_NEAR(v[1].y, 50 - 14 - 0.5f, 1e-4);
  // Line 2: 21 down the turned line, to the right on screen.
  EXPECT_NEAR(v[6].x, v[0].x + 21, 1e-4);
  EXPECT_NEAR(v[6].y, v[0].y, 1e-4);
}

TEST_F(TextDraw, BlockLinesStartBelowTheirTopAndSpreadTheirCharacters) {
  font->m_ascender = 16;  // lines move down by 21 - 16
  TStringList list;
  float w = 0, h = 0;
  GR_Text_LayoutBlock("A\nB", &list, -1, -1, 0, false, 0, 0, 0, &w, &h);
  GR_Text_DrawBlock(10, 20, list, 0, nullptr);
  const std::vector<RecordedTexVertex> lines = DrawnAndCleared();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_FLOAT_EQ(lines[0].x, 10 + 1 - 1.5f);
  EXPECT_FLOAT_EQ(lines[0].y, 20 + 5 - 1.5f);
  EXPECT_FLOAT_EQ(lines[6].x, 10 - 1.5f);
  EXPECT_FLOAT_EQ(lines[6].y, 20 + 21 + 5 - 1.5f);

  // Character spacing 2 after every character, word spacing 7 after the
  // space: the second 'A' starts at 10 + (6 + 2) + (4 + 2 + 7).
  GR_Text_LayoutBlock("A A", &list, -1, -1, 0, false, 2, 0, 0, &w, &h);
  list.lines[0].extraSpacing = 7;
  GR_Text_DrawBlock(10, 20, list, 2, nullptr);
  const std::vector<RecordedTexVertex> spaced = Drawn();
  ASSERT_EQ(spaced.size(), 12u);
  EXPECT_FLOAT_EQ(spaced[6].x, 31 + 1 - 1.5f);
}

// ---------------------------------------------------------------------------
// Distance-field passes

class SDFTextDraw : public TextDraw {
 protected:
  void SetUp() override {
    TextDraw::SetUp();
    ShaderChunkFields fields;
    addSDFShaders(fields);
    shaderfixture::AddInverting(fields, "sh_script");
    ASSERT_EQ(shaderfixture::Load(image, shaderfixture::Write(fields).bytes), "");
    Font_FindSDFShaders();
    font->m_sdfEnabled = true;
    font->m_sdfSpread = 4;
    font->m_effects.enabled = true;
    font->m_effects.dropShadowEnable = true;
    font->m_effects.dropShadowOffsetX = 3;
    font->m_effects.dropShadowOffsetY = 2;
  }
  void TearDown() override {
    Font_FindSDFShaders();
    TextDraw::TearDown();
  }

  static GPUShaderId Program(const char* name) {
    const CShader* s = Shader_Get(Shader_Find(name));
    const ShaderProgram* p = s ? ShaderProgram_Get(s->m_nativeIndex) : nullptr;
    return p ? p->program : GPUShaderId{};
  }
  std::vector<GPUShaderId> DrawShaders() {
    VertexBuilder_Flush();
    std::vector<GPUShaderId> out;
    for (const GPURecordedDraw& d : rec->Draws()) out.push_back(d.shader);
    return out;
  }
};

TEST_F(SDFTextDraw, EffectsChoosePassesAndShaders) {
  const GPUShaderId plain = Program(kSDFShaderName), effect = Program(kSDFEffectShaderName),
                    blur = Program(kSDFBlurShaderName);
  ASSERT_TRUE(plain && effect && blur);
  const struct {
    const char* what;
    bool effects, shadow;
    std::vector<GPUShaderId> shaders;
  } cases[] = {
      {"shadow", true, true, {blur, effect}},
      {"effects", true, false, {effect}},
      {"plain", false, true, {plain}},
  };
  for (const auto& c : cases) {
    font->m_effects.enabled = c.effects;
    font->m_effects.dropShadowEnable = c.shadow;
    GR_Text_Draw(100, 50, "A", -1, -1);
    EXPECT_EQ(DrawShaders(), c.shaders) << c.what;
    EXPECT_EQ(Font_ActiveSDFShader(), -1) << c.what;
    EXPECT_EQ(g_PendingShader, nullptr) << c.what;
    rec->ClearRecording();
  }
}

TEST_F(SDFTextDraw, ShadowPassIsOffsetAndBothPassesWidenBySpreadWithLinearFilters) {
  const uint32_t mag = g_RenderStateManager.GetSamplerState(0, eSS_MagFilter);
  g_RenderStateManager.SetSamplerState(0, eSS_MagFilter, 0);
  g_RenderStateManager.SetSamplerState(0, eSS_MinFilter, 0);
  GR_Text_Draw(100, 50, "A", -1, -1);
  VertexBuilder_Flush();
  const std::vector<GPURecordedDraw>& draws = rec->Draws();
  ASSERT_EQ(draws.size(), 2u);
  std::vector<RecordedTexVertex> v(12);
  std::memcpy(v.data(), draws[0].vertices.data(), 6 * 24);
  std::memcpy(v.data() + 6, draws[1].vertices.data(), 6 * 24);
  // The quad starts the spread (4) further left and up.
  EXPECT_FLOAT_EQ(v[6].x, 99.5f - 4);
  EXPECT_FLOAT_EQ(v[6].y, 48.5f - 4);
  EXPECT_FLOAT_EQ(v[0].x, v[6].x + 3);
  EXPECT_FLOAT_EQ(v[0].y, v[6].y + 2);
  for (const GPURecordedDraw& d : draws) {
    EXPECT_EQ(d.samplers[0].magFilter, GPUFilter::Linear);
    EXPECT_EQ(d.samplers[0].minFilter, GPUFilter::Linear);
  }
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, eSS_MagFilter), 0u);
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, eSS_MinFilter), 0u);
  g_RenderStateManager.SetSamplerState(0, eSS_MagFilter, mag);
  g_RenderStateManager.SetSamplerState(0, eSS_MinFilter, mag);
}

TEST_F(SDFTextDraw, ScriptShaderDrawsOnceWithoutSwitching) {
  CShader* script = Shader_Get(Shader_Find("sh_script"));
  ASSERT_NE(script, nullptr);
  Shader_SetPending(script);
  Shader_ApplyCurrent();
  GR_Text_Draw(100, 50, "A", -1, -1);
  EXPECT_EQ(DrawShaders(), std::vector<GPUShaderId>{Program("sh_script")});
  EXPECT_EQ(g_PendingShader, script);
}

TEST_F(SDFTextDraw, EffectUniformsComeFromTheSettings) {
  const auto uniform = [](const char* shader, const char* name, size_t n) {
    const CShader* s = Shader_Get(Shader_Find(shader));
    const ShaderProgram* p = ShaderProgram_Get(s->m_nativeIndex);
    const int h = Shader_GetUniformIndex(s, name);
    std::vector<float> out(n);
    if (h >= 0) std::memcpy(out.data(), p->uniforms[size_t(h)].data, n * 4);
    return out;
  };
  FontEffectSettings& e = font->m_effects;
  e.thickness = 1;
  e.glowEnable = true;
  e.glowStart = 2;
  e.glowEnd = 6;
  e.glowColour = 0x0000FF;
  e.glowAlpha = 0.5f;
  e.coreColour = 0x00FF00;
  e.dropShadowSoftness = 4;
  e.dropShadowColour = 0xFF0000;
  GR_Text_Draw(100, 50, "A", -1, -1);
  // Spread 4: f = 1/8, thr(d) = 0.5 - d / 8.
  EXPECT_EQ(uniform(kSDFEffectShaderName, "cv_SDF_DrawGlow", 1), std::vector<float>{1});
  // thr(1 + 6) is below the range and kept at 0.001.
  EXPECT_EQ(uniform(kSDFEffectShaderName, "cv_SDF_Glow_MinMax", 2), (std::vector<float>{0.001f, 0.5f - 3 / 8.0f}));
  EXPECT_EQ(uniform(kSDFEffectShaderName, "cv_SDF_Glow_Col", 4), (std::vector<float>{1, 0, 0, 0.5f}));
  EXPECT_EQ(uniform(kSDFEffectShaderName, "cv_SDF_Core_Thresh", 1), std::vector<float>{0.5f - 1 / 8.0f});
  EXPECT_EQ(uniform(kSDFEffectShaderName, "cv_SDF_Core_Col", 4), (std::vector<float>{0, 1, 0, 1}));
  // Blur: softness 4 gives e = 2; the upper value is not clamped.
  EXPECT_EQ(uniform(kSDFBlurShaderName, "cv_SDF_Blur_MinMax", 2), (std::vector<float>{0.5f - 3 / 8.0f, 0.5f + 1 / 8.0f}));
  EXPECT_EQ(uniform(kSDFBlurShaderName, "cv_SDF_Blur_Col", 4), (std::vector<float>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace text_test
