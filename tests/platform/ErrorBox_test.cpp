// The runtime error box driven through the null window back end with painting
// allowed: the buttons and keys answer, Copy reaches the window's clipboard
// while the box is still open, Clear blanks the text, and long reports scroll
// both ways with every button on screen at the display sizes players have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "Dialog/Dialog_ErrorBox.h"
#include "Dialog/Dialog_Fonts.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"
#include "Window/Window_QuitSignal.h"
#include "Window/null/Window_Null.h"

namespace errorboxtest {
namespace {

WindowEvent At(WindowEventKind kind, int x, int y, int button = 0) {
  WindowEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

void Click(WindowNull& window, const ErrorBoxRect& r) {
  const int x = r.x + r.width / 2, y = r.y + r.height / 2;
  window.InjectEvent(At(WindowEventKind::MouseMove, x, y));
  window.InjectEvent(At(WindowEventKind::MouseButtonDown, x, y, 1));
  window.InjectEvent(At(WindowEventKind::MouseButtonUp, x, y, 1));
}

void Key(WindowNull& window, int vk, uint8_t modifiers = 0) {
  WindowEvent down = Window_MakeKeyEvent(vk, true);
  down.modifiers = modifiers;
  WindowEvent up = Window_MakeKeyEvent(vk, false);
  up.modifiers = modifiers;
  window.InjectEvent(down);
  window.InjectEvent(up);
}

void Wheel(WindowNull& window, const ErrorBoxRect& over, int wheelX, int wheelY) {
  window.InjectEvent(At(WindowEventKind::MouseMove, over.x + over.width / 2, over.y + over.height / 2));
  WindowEvent e = At(WindowEventKind::MouseWheel, over.x + over.width / 2, over.y + over.height / 2);
  e.wheelX = wheelX;
  e.wheelY = wheelY;
  window.InjectEvent(e);
}

// Steps until the box has taken every event and drawn twice more (what a
// frame changes shows in the next), or until it answers.
ErrorBoxAnswer Settle(ErrorBox& box) {
  ErrorBoxAnswer answer = box.Step();
  for (int turn = 0; turn < 64 && answer == ErrorBoxAnswer::Open && box.IdleTurns() < 3; ++turn) answer = box.Step();
  return answer;
}

const ErrorBoxRect& ButtonOf(const ErrorBox& box, ErrorBoxButton b) { return box.Layout().buttons[static_cast<int>(b)]; }

bool Inside(const ErrorBoxRect& inner, int width, int height) {
  return inner.width > 0 && inner.height > 0 && inner.x >= 0 && inner.y >= 0 && inner.x + inner.width <= width &&
         inner.y + inner.height <= height;
}

// Textured (glyph) triangles painted wholly inside `r`: a label drawn there.
int GlyphVerticesIn(const WindowNull& window, const ErrorBoxRect& r) {
  int n = 0;
  for (const WindowNull::PaintedBatch& b : window.LastPaint()) {
    for (const WindowPaintVertex& v : b.vertices) {
      if (v.x >= r.x && v.x <= r.x + r.width && v.y >= r.y && v.y <= r.y + r.height && (v.u != 0 || v.v != 0)) ++n;
    }
  }
  return n;
}

const char* const kReport = "\r\n___________________________________________\r\nERROR in\r\naction number 1";

TEST(ErrorBox, ButtonsAnswerAndCopyReachesTheClipboardWhileOpen) {
  struct Case {
    const char* what;
    bool canIgnore;
    std::vector<ErrorBoxButton> clicks;  // the last one answers
    ErrorBoxAnswer answer;
    bool copied;   // the clipboard holds the report when the box closes
    bool cleared;  // Clear ran
  };
  const Case cases[] = {
      {"Abort", false, {ErrorBoxButton::Abort}, ErrorBoxAnswer::Abort, false, false},
      {"Ignore", true, {ErrorBoxButton::Ignore}, ErrorBoxAnswer::Ignore, false, false},
      {"Copy, then Ignore", true, {ErrorBoxButton::Copy, ErrorBoxButton::Ignore}, ErrorBoxAnswer::Ignore, true, false},
      {"Copy, then Abort", false, {ErrorBoxButton::Copy, ErrorBoxButton::Abort}, ErrorBoxAnswer::Abort, true, false},
      {"Clear, Copy, then Abort", false, {ErrorBoxButton::Clear, ErrorBoxButton::Copy, ErrorBoxButton::Abort},
       ErrorBoxAnswer::Abort, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowNull window;
    window.AllowPainting(true);
    window.SetClipboardText("before");
    ErrorBox box;
    int clears = 0;
    ASSERT_TRUE(box.Open(&window, "Code Error", kReport, c.canIgnore, [&] { ++clears; }));
    EXPECT_TRUE(window.IsCreated());
    EXPECT_EQ(window.GetCaption(), "Code Error");
    int width = 0, height = 0;
    window.GetClientSize(&width, &height);
    EXPECT_EQ(width, kErrorBoxWidth);
    EXPECT_EQ(height, kErrorBoxHeight);
    EXPECT_EQ(ButtonOf(box, ErrorBoxButton::Ignore).width > 0, c.canIgnore);
    ErrorBoxAnswer answer = ErrorBoxAnswer::Open;
    for (size_t i = 0; i < c.clicks.size(); ++i) {
      Click(window, ButtonOf(box, c.clicks[i]));
      answer = Settle(box);
      if (i + 1 < c.clicks.size()) {
        ASSERT_EQ(answer, ErrorBoxAnswer::Open);
        ASSERT_TRUE(box.IsOpen());
        if (c.clicks[i] == ErrorBoxButton::Copy) {
          // On the clipboard while the box is still open (after Clear, Copy
          // has nothing to copy).
          EXPECT_EQ(window.GetClipboardText(), c.copied ? kReport : "before");
        }
      }
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(window.GetClipboardText(), c.copied ? kReport : "before");
    EXPECT_EQ(clears, c.cleared ? 1 : 0);
    box.Close();
    EXPECT_FALSE(window.IsCreated());
  }

  // Where Ignore would be, a fatal error's box has nothing to click.
  WindowNull window;
  window.AllowPainting(true);
  ErrorBox box;
  ASSERT_TRUE(box.Open(&window, "Code Error", kReport, false));
  Click(window, ErrorBox_PlaceParts(kErrorBoxWidth, kErrorBoxHeight, true).buttons[1]);
  EXPECT_EQ(Settle(box), ErrorBoxAnswer::Open);
}

TEST(ErrorBox, KeysAndQuitRequestsAnswer) {
  struct Case {
    const char* what;
    bool canIgnore;
    WindowEvent event;
    ErrorBoxAnswer answer;
  };
  auto key = [](int vk) { return Window_MakeKeyEvent(vk, true); };
  const WindowEvent close = At(WindowEventKind::CloseRequested, 0, 0);
  const WindowEvent quit = At(WindowEventKind::Quit, 0, 0);
  const Case cases[] = {
      {"Enter", true, key(VK_RETURN), ErrorBoxAnswer::Abort},
      {"Escape, ignorable", true, key(VK_ESCAPE), ErrorBoxAnswer::Ignore},
      {"Escape, fatal", false, key(VK_ESCAPE), ErrorBoxAnswer::Abort},
      {"close box, ignorable", true, close, ErrorBoxAnswer::Ignore},
      {"close box, fatal", false, close, ErrorBoxAnswer::Abort},
      {"the desktop's quit, ignorable", true, quit, ErrorBoxAnswer::Abort},
      {"a letter", true, key('X'), ErrorBoxAnswer::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowNull window;
    window.AllowPainting(true);
    ErrorBox box;
    ASSERT_TRUE(box.Open(&window, "Code Error", kReport, c.canIgnore));
    window.InjectEvent(c.event);
    EXPECT_EQ(Settle(box), c.answer);
  }

  // Ctrl+C copies and leaves the box open.
  WindowNull window;
  window.AllowPainting(true);
  ErrorBox box;
  ASSERT_TRUE(box.Open(&window, "Code Error", kReport, true));
  Key(window, 'C', WINDOW_MOD_CTRL);
  EXPECT_EQ(Settle(box), ErrorBoxAnswer::Open);
  EXPECT_EQ(window.GetClipboardText(), kReport);

  // SIGTERM while the box is open answers Abort, as the Abort button would.
  Window_CatchQuitSignals();
  std::raise(SIGTERM);
  EXPECT_EQ(box.Step(), ErrorBoxAnswer::Abort);
  EXPECT_FALSE(Window_TakeQuitSignal());  // the box took the request
}

std::string Lines(int count, int longLine) {
  std::string text = "\r\n___________________________________________\r\n";
  for (int i = 0; i < count; ++i) {
    text += "line " + std::to_string(i);
    if (i == count / 2) text += " " + std::string(static_cast<size_t>(longLine), 'w');
    text += "\r\n";
  }
  return text;
}

TEST(ErrorBox, ALongReportScrollsBothWaysWithTheButtonsOnScreen) {
  struct Display {
    int width, height;
  };
  const Display displays[] = {{1920, 1080}, {1280, 720}, {1024, 600}, {800, 600}, {640, 480}};
  struct Report {
    const char* what;
    int lines, longLine;
  };
  const Report reports[] = {{"20 lines", 20, 0}, {"200 lines", 200, 0}, {"200 lines, one of 400 characters", 200, 400},
                            {"2 lines, one of 3000 characters", 2, 3000}};
  for (const Display& d : displays) {
    for (const Report& r : reports) {
      SCOPED_TRACE(std::to_string(d.width) + " x " + std::to_string(d.height) + ", " + r.what);
      WindowNull window;
      window.SetDisplays({DisplayInfo{0, 0, d.width, d.height, 60}}, 0);
      window.AllowPainting(true);
      ErrorBox box;
      const std::string text = Lines(r.lines, r.longLine);
      ASSERT_TRUE(box.Open(&window, "Code Error", text.c_str(), true));
      Settle(box);
      int width = 0, height = 0;
      window.GetClientSize(&width, &height);
      EXPECT_LE(width, d.width);
      EXPECT_LE(height, d.height);
      const ErrorBoxLayout& l = box.Layout();
      EXPECT_TRUE(Inside(l.text, width, height));
      for (int b = 0; b < 4; ++b) {
        EXPECT_TRUE(Inside(l.buttons[b], width, height)) << "button " << b;
        EXPECT_GE(l.buttons[b].y, l.text.y + l.text.height) << "button " << b;  // below the text, never over it
        EXPECT_GT(GlyphVerticesIn(window, l.buttons[b]), 0) << "button " << b << " has no label painted";
      }
      // 13-pixel lines: what does not fit the field scrolls.
      const bool tall = (r.lines + 3) * 13 > l.text.height;
      const bool wide = r.longLine * 7 > l.text.width;
      EXPECT_EQ(l.scrollMaxY > 0, tall) << l.scrollMaxY;
      EXPECT_EQ(l.scrollMaxX > 0, wide) << l.scrollMaxX;
      if (tall) {
        Wheel(window, l.text, 0, -3 * WHEEL_DELTA);  // towards the user: down the text
        Settle(box);
        EXPECT_GT(box.Layout().scrollY, 0);
        Key(window, VK_END);
        Settle(box);
        EXPECT_NEAR(box.Layout().scrollY, box.Layout().scrollMaxY, 1);
        Key(window, VK_HOME);
        Settle(box);
        EXPECT_EQ(box.Layout().scrollY, 0);
        Key(window, VK_NEXT);
        Settle(box);
        EXPECT_GT(box.Layout().scrollY, 0);
      }
      if (wide) {
        Key(window, VK_RIGHT);
        Settle(box);
        EXPECT_GT(box.Layout().scrollX, 0);
        Key(window, VK_LEFT);
        Settle(box);
        EXPECT_EQ(box.Layout().scrollX, 0);
        Wheel(window, l.text, -2 * WHEEL_DELTA, 0);
        Settle(box);
        EXPECT_NE(box.Layout().scrollX, 0);
      }
      // The buttons still answer after scrolling.
      Click(window, box.Layout().buttons[static_cast<int>(ErrorBoxButton::Ignore)]);
      EXPECT_EQ(Settle(box), ErrorBoxAnswer::Ignore);
    }
  }
}

// A glyph as painted: where it is and the part of the font texture it shows.
struct PaintedGlyph {
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
  int texture;
  bool SameGlyph(const PaintedGlyph& o) const {
    return texture == o.texture && u0 == o.u0 && v0 == o.v0 && u1 == o.u1 && v1 == o.v1;
  }
};

// The glyphs painted inside `r`, line by line, left to right. Glyphs are the
// triangles that show a part of the texture (the field's fills show one
// texel); each glyph is two triangles over one rectangle.
std::vector<PaintedGlyph> GlyphsIn(const WindowNull& window, const ErrorBoxRect& r) {
  std::vector<PaintedGlyph> glyphs;
  for (const WindowNull::PaintedBatch& b : window.LastPaint()) {
    for (size_t i = 0; i + 2 < b.vertices.size(); i += 3) {
      const WindowPaintVertex* v = &b.vertices[i];
      PaintedGlyph g{v[0].x, v[0].y, v[0].x, v[0].y, v[0].u, v[0].v, v[0].u, v[0].v, b.texture};
      for (int k = 1; k < 3; ++k) {
        g.x0 = std::min(g.x0, v[k].x), g.y0 = std::min(g.y0, v[k].y);
        g.x1 = std::max(g.x1, v[k].x), g.y1 = std::max(g.y1, v[k].y);
        g.u0 = std::min(g.u0, v[k].u), g.v0 = std::min(g.v0, v[k].v);
        g.u1 = std::max(g.u1, v[k].u), g.v1 = std::max(g.v1, v[k].v);
      }
      if (g.u0 == g.u1 || g.v0 == g.v1) continue;
      if (g.x0 < r.x || g.y0 < r.y || g.x1 > r.x + r.width || g.y1 > r.y + r.height) continue;
      const bool seen = std::any_of(glyphs.begin(), glyphs.end(), [&](const PaintedGlyph& o) {
        return o.x0 == g.x0 && o.y0 == g.y0 && o.x1 == g.x1 && o.y1 == g.y1;
      });
      if (!seen) glyphs.push_back(g);
    }
  }
  std::sort(glyphs.begin(), glyphs.end(), [](const PaintedGlyph& a, const PaintedGlyph& b) {
    // Glyphs of one 13-pixel line overlap in height.
    if (std::abs((a.y0 + a.y1) - (b.y0 + b.y1)) > 13) return a.y0 + a.y1 < b.y0 + b.y1;
    return a.x0 < b.x0;
  });
  return glyphs;
}

// The glyphs of each line (lines 13 pixels apart from the field's first).
std::vector<std::vector<PaintedGlyph>> ByLine(const std::vector<PaintedGlyph>& glyphs) {
  std::vector<std::vector<PaintedGlyph>> lines;
  for (const PaintedGlyph& g : glyphs) {
    if (lines.empty() || std::abs((g.y0 + g.y1) - (lines.back().front().y0 + lines.back().front().y1)) > 13) {
      lines.emplace_back();
    }
    lines.back().push_back(g);
  }
  return lines;
}

// The ink (the texture's coverage summed, 255 a texel) under a glyph.
int Ink(const WindowNull& window, const PaintedGlyph& g) {
  const WindowNull::PaintTexture* t = window.Texture(g.texture);
  if (!t) return 0;
  int sum = 0;
  for (int y = static_cast<int>(g.v0 * t->height); y < static_cast<int>(g.v1 * t->height + 0.5f); ++y)
    for (int x = static_cast<int>(g.u0 * t->width); x < static_cast<int>(g.u1 * t->width + 0.5f); ++x)
      sum += t->rgba[(static_cast<size_t>(y) * t->width + x) * 4 + 3];
  return sum / 255;
}

// Text in any script: each character is drawn with a glyph of its own from
// the system's fonts, never with the '?' of the built-in font; a character
// no font has, and a byte that is no UTF-8, show the replacement glyph; Copy
// gives the text as it came, byte for byte.
TEST(ErrorBox, EveryScriptsCharactersAreDrawnWithTheirOwnGlyphs) {
  struct Line {
    const char* what;
    std::string text;
    int characters;      // drawn, one glyph each
    int minimumAdvance;  // pixels from one glyph's left edge to the next
  };
  const Line lines[] = {
      {"Japanese", "日本語のテキスト", 8, 11},
      {"emoji past U+FFFF", "😀🎮🍣👍", 4, 9},
      {"emoji and symbols below U+FFFF", "★✓☀♪", 4, 6},
      {"Latin, Greek and Cyrillic", "Łódź Ωμέγα Привет", 15, 5},
  };
  std::string text = "ERROR in\r\n";
  for (const Line& l : lines) text += l.text + "\r\n";
  text += "?\r\n";                       // the built-in font's '?'
  text += "\xEF\xBF\xBD\r\n";             // U+FFFD itself
  text += "\xCD\xB8|\xFF|\xE6\x97\r\n";  // U+0378 (no font has it), a stray byte, a cut character

  WindowNull window;
  window.AllowPainting(true);
  window.SetClipboardText("before");
  ErrorBox box;
  ASSERT_TRUE(box.Open(&window, "Code Error", text.c_str(), true));
  Settle(box);
  const std::vector<std::vector<PaintedGlyph>> painted = ByLine(GlyphsIn(window, box.Layout().text));
  ASSERT_EQ(painted.size(), std::size(lines) + 4);
  ASSERT_EQ(painted[std::size(lines) + 1].size(), 1u);
  const PaintedGlyph question = painted[std::size(lines) + 1][0];
  ASSERT_EQ(painted[std::size(lines) + 2].size(), 1u);
  const PaintedGlyph replacement = painted[std::size(lines) + 2][0];
  EXPECT_FALSE(replacement.SameGlyph(question));
  EXPECT_GT(Ink(window, replacement), Ink(window, question));

  for (size_t n = 0; n < std::size(lines); ++n) {
    SCOPED_TRACE(lines[n].what);
    const std::vector<PaintedGlyph>& line = painted[n + 1];
    ASSERT_EQ(static_cast<int>(line.size()), lines[n].characters);
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_FALSE(line[i].SameGlyph(question)) << "character " << i;
      EXPECT_FALSE(line[i].SameGlyph(replacement)) << "character " << i;
      EXPECT_GE(Ink(window, line[i]), 5) << "character " << i;
      if (i > 0) {
        EXPECT_GE(line[i].x0 - line[i - 1].x0, lines[n].minimumAdvance) << "character " << i;
      }
    }
  }
  // Distinct characters, distinct glyphs (the first line's eight).
  for (size_t i = 0; i < painted[1].size(); ++i)
    for (size_t j = i + 1; j < painted[1].size(); ++j) EXPECT_FALSE(painted[1][i].SameGlyph(painted[1][j]));

  // U+0378, '|', the stray byte, '|', the cut character's two bytes.
  const std::vector<PaintedGlyph>& odd = painted.back();
  ASSERT_EQ(odd.size(), 6u);
  for (size_t i : {0u, 2u, 4u, 5u}) EXPECT_TRUE(odd[i].SameGlyph(replacement)) << "character " << i;

  Key(window, 'C', WINDOW_MOD_CTRL);
  Settle(box);
  EXPECT_EQ(window.GetClipboardText(), text);
}

// The texels a painted glyph shows, as coverage rows.
std::vector<uint8_t> Coverage(const WindowNull& window, const PaintedGlyph& g, int* width, int* height) {
  const WindowNull::PaintTexture* t = window.Texture(g.texture);
  std::vector<uint8_t> out;
  *width = *height = 0;
  if (!t) return out;
  const int x0 = static_cast<int>(std::lround(g.u0 * t->width)), x1 = static_cast<int>(std::lround(g.u1 * t->width));
  const int y0 = static_cast<int>(std::lround(g.v0 * t->height)), y1 = static_cast<int>(std::lround(g.v1 * t->height));
  *width = x1 - x0;
  *height = y1 - y0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.push_back(t->rgba[(static_cast<size_t>(y) * t->width + x) * 4 + 3]);
  return out;
}

// A glyph as FreeType draws it: its coverage rows.
struct Drawn {
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;
  bool operator==(const Drawn& o) const { return width == o.width && height == o.height && coverage == o.coverage; }
};

Drawn Painted(const WindowNull& window, const PaintedGlyph& g) {
  Drawn d;
  d.coverage = Coverage(window, g, &d.width, &d.height);
  return d;
}

// The font fontconfig ranks first for "sans-serif" among the outline fonts
// without colour tables that have `c`: its file and face; empty when none.
std::pair<std::string, int> FontFor(uint32_t c) {
  std::pair<std::string, int> found{"", 0};
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  for (int i = 0; set && i < set->nfont && found.first.empty(); ++i) {
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    FcBool scalable = FcFalse, colour = FcFalse;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    if (FcPatternGetBool(set->fonts[i], FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
    if (!FcCharSetHasChar(charset, c)) continue;
    found.first = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &found.second);
  }
  if (set) FcFontSetDestroy(set);
  FcConfigDestroy(config);
  return found;
}

// The glyphs HarfBuzz shapes a right-to-left word into, in the font ranked
// for its first letter at the box's 13 pixels, left to right as shown, each
// as FreeType draws it.
std::vector<Drawn> ShapedWord(const std::u32string& word) {
  std::vector<Drawn> glyphs;
  const auto [file, index] = FontFor(word[0]);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (file.empty() || FT_Init_FreeType(&library) != 0) return glyphs;
  if (FT_New_Face(library, file.c_str(), index, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 13) == 0) {
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(word.data()), static_cast<int>(word.size()), 0, -1);
    hb_buffer_set_direction(buffer, HB_DIRECTION_RTL);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      Drawn d;
      if (FT_Load_Glyph(face, info[g].codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0 &&
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        d.width = static_cast<int>(b.width);
        d.height = static_cast<int>(b.rows);
        for (int y = 0; y < d.height; ++y)
          for (int x = 0; x < d.width; ++x) d.coverage.push_back(b.buffer[static_cast<ptrdiff_t>(y) * b.pitch + x]);
      }
      glyphs.push_back(std::move(d));
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
  }
  FT_Done_FreeType(library);
  return glyphs;
}

// A letter drawn alone (its isolated form), as the box draws a character of
// a left-to-right line.
Drawn Alone(uint32_t c) {
  const std::vector<DialogGlyph> g = Dialog_RenderSystemGlyphs({c}, 13);
  Drawn d;
  if (g.empty()) return d;
  d.width = g[0].width;
  d.height = g[0].height;
  d.coverage = g[0].coverage;
  return d;
}

// Arabic and Hebrew lines read from the right: each line's glyphs, painted
// left to right, are those HarfBuzz gives for its words, the words in the
// order the bidirectional algorithm shows them (the last word of a
// right-to-left line leftmost, a left-to-right stretch inside it in its own
// order); Arabic letters take their joined forms, and a line's first letter
// is its rightmost glyph.
TEST(ErrorBox, RightToLeftLinesShowTheShapersGlyphsInReadingOrder) {
  const std::u32string marhaba = U"\u0645\u0631\u062D\u0628\u0627";                 // مرحبا
  const std::u32string bilalam = U"\u0628\u0627\u0644\u0639\u0627\u0644\u0645";   // بالعالم
  const std::u32string milaf = U"\u0645\u0644\u0641";                                  // ملف
  const std::u32string shalom = U"\u05E9\u05DC\u05D5\u05DD";                          // שלום
  if (FontFor(marhaba[0]).first.empty() || FontFor(shalom[0]).first.empty()) {
    GTEST_SKIP() << "no font with Arabic and Hebrew letters (scripts/setup installs DejaVu Sans)";
  }
  const auto utf8 = [](const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
      if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  const std::string text = "ERROR in\r\n" + utf8(marhaba) + "\r\n" + utf8(marhaba) + " " + utf8(bilalam) + "\r\n" +
                           utf8(shalom) + "\r\n" + utf8(milaf) + " data.win\r\ndata.win\r\n";
  WindowNull window;
  window.AllowPainting(true);
  ErrorBox box;
  ASSERT_TRUE(box.Open(&window, "Code Error", text.c_str(), true));
  Settle(box);
  const std::vector<std::vector<PaintedGlyph>> painted = ByLine(GlyphsIn(window, box.Layout().text));
  ASSERT_EQ(painted.size(), 6u);
  const auto drawn = [&](const std::vector<PaintedGlyph>& line, size_t from, size_t count) {
    std::vector<Drawn> out;
    for (size_t i = from; i < from + count && i < line.size(); ++i) out.push_back(Painted(window, line[i]));
    return out;
  };
  const auto join = [](std::vector<Drawn> a, const std::vector<Drawn>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  const std::vector<Drawn> word1 = ShapedWord(marhaba), word2 = ShapedWord(bilalam), hebrew = ShapedWord(shalom),
                           file = ShapedWord(milaf);
  struct Line {
    const char* what;
    const std::vector<PaintedGlyph>& painted;
    std::vector<Drawn> want;
  } const lines[] = {
      {"one Arabic word", painted[1], word1},
      {"two Arabic words: the second leftmost", painted[2], join(word2, word1)},
      {"Hebrew", painted[3], hebrew},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.what);
    ASSERT_EQ(l.painted.size(), l.want.size());
    const std::vector<Drawn> got = drawn(l.painted, 0, l.painted.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == l.want[i]) << "glyph " << i << " from the left";
  }
  // The Arabic word's first letter, rightmost, in its joined form, not alone;
  // the Hebrew word's last letter leftmost, its first rightmost.
  EXPECT_FALSE(Painted(window, painted[1].back()) == Alone(marhaba[0]));
  EXPECT_TRUE(Painted(window, painted[3].front()) == Alone(shalom.back()));
  EXPECT_TRUE(Painted(window, painted[3].back()) == Alone(shalom[0]));

  // A file name inside an Arabic line keeps its own order, left of the word.
  const std::vector<PaintedGlyph>& mixed = painted[4];
  const std::vector<PaintedGlyph>& name = painted[5];
  ASSERT_EQ(mixed.size(), name.size() + file.size());
  for (size_t i = 0; i < name.size(); ++i) EXPECT_TRUE(mixed[i].SameGlyph(name[i])) << "character " << i;
  const std::vector<Drawn> word = drawn(mixed, name.size(), file.size());
  for (size_t i = 0; i < file.size(); ++i) EXPECT_TRUE(word[i] == file[i]) << "letter " << i;
  EXPECT_GT(mixed[name.size()].x0, mixed[name.size() - 1].x1);
}

// A system without fonts (fontconfig given an empty configuration): the box
// opens, says nothing, and every character the built-in font lacks shows
// the same drawn replacement box, never '?'.
TEST(ErrorBox, WithoutSystemFontsOtherScriptsShowTheReplacementBox) {
  const std::string empty = std::string(::testing::TempDir()) + "corvid-error-box-no-fonts.conf";
  {
    FILE* file = std::fopen(empty.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
    std::fclose(file);
  }
  testsupport::EnvGuard config("FONTCONFIG_FILE", empty.c_str());
  const std::string text = "日本語\r\n😀🎮\r\n?\r\n";
  WindowNull window;
  window.AllowPainting(true);
  ErrorBox box;
  std::string said;
  {
    CaptureConsoles consoles;
    ASSERT_TRUE(box.Open(&window, "Code Error", text.c_str(), true));
    Settle(box);
    said = consoles.Text();
  }
  EXPECT_EQ(said, "");
  const std::vector<std::vector<PaintedGlyph>> painted = ByLine(GlyphsIn(window, box.Layout().text));
  ASSERT_EQ(painted.size(), 3u);
  ASSERT_EQ(painted[0].size(), 3u);
  ASSERT_EQ(painted[1].size(), 2u);
  ASSERT_EQ(painted[2].size(), 1u);
  const PaintedGlyph drawnBox = painted[0][0];
  EXPECT_FALSE(drawnBox.SameGlyph(painted[2][0]));  // not the '?'
  EXPECT_GT(Ink(window, drawnBox), 10);
  for (const auto& line : {painted[0], painted[1]})
    for (const PaintedGlyph& g : line) EXPECT_TRUE(g.SameGlyph(drawnBox));
  box.Close();
  std::remove(empty.c_str());
}

// Without a display (the null window refuses painting, as the SDL one does on
// a screenless driver) nothing is shown and nothing waits.
TEST(ErrorBox, WithoutADisplayNothingIsShown) {
  WindowNull window;
  ErrorBox box;
  EXPECT_FALSE(box.Open(&window, "Code Error", kReport, false));
  EXPECT_FALSE(window.IsCreated());
  EXPECT_EQ(ErrorBox_Run(&window, "Code Error", kReport, false), ErrorBoxAnswer::NotShown);
  EXPECT_EQ(ErrorBox_Run(nullptr, "Code Error", kReport, false), ErrorBoxAnswer::NotShown);
  EXPECT_EQ(window.PaintCount(), 0);

  // With painting: the loop runs the box to its answer.
  WindowNull painted;
  painted.AllowPainting(true);
  Key(painted, VK_RETURN);
  EXPECT_EQ(ErrorBox_Run(&painted, "Code Error", kReport, true, nullptr, 100), ErrorBoxAnswer::Abort);
  EXPECT_GT(painted.PaintCount(), 0);
  EXPECT_FALSE(painted.IsCreated());
}

}  // namespace
}  // namespace errorboxtest
