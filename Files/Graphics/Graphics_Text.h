// The text engine: the text state (font, alignment), splitting a text into
// lines with optional word wrap, measuring, the four drawing routines over the
// font's line emitters (CFontCV::DrawLine and its variants), and the block
// layout of sequence text tracks.
//
// - Texts are UTF-8; each call decodes them into 32-bit characters and splits
//   them again (nothing is cached between calls). A line ends at a CR or LF
//   (a CR LF or LF CR pair is one break) or, when wrapping, at the last space
//   that fits.
// - Every call resolves its font first: the current font when it exists, else
//   the built-in default font (made on first need). Without any font nothing
//   is drawn and every text measures 0.
// - Colours are 0xBBGGRR, alpha 0 .. 1, angles in degrees; separation and
//   width -1 take the defaults (the font's line height, no wrapping).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CFontCV;
struct FontEffectSettings;

// One line of a TStringList: its characters end at a 0 written into the
// list's buffer. The block layout fills the other fields; plain splitting
// leaves them 0.
struct TextLine {
  uint32_t* text = nullptr;
  float x = 0;
  float y = 0;
  float extraSpacing = 0;  // added after each space (justified blocks)
  float width = 0;
  bool paragraphEnd = false;
  int32_t wordCount = 0;
};

// The lines of one operation and the character buffer they point into.
struct TStringList {
  std::vector<uint32_t> buffer;
  std::vector<TextLine> lines;

  int32_t Count() const { return static_cast<int32_t>(lines.size()); }
  void Clear() {
    buffer.clear();
    lines.clear();
  }
};

// U+0000, U+0009 .. U+000D, U+0020, U+0085, U+1680, U+180E, U+2000 .. U+2006,
// U+2008 .. U+200D, U+2028, U+2029, U+205F, U+3000 (not the no-break spaces).
bool GR_Text_IsBlank(uint32_t c);

// ---------------------------------------------------------------------------
// Text state

// An existing font becomes current; any other index makes sure the default
// font exists and stores -1.
void GR_Text_SetFont(int32_t index);
// 1 (centre / middle) and 2 (right / bottom) are kept, anything else is 0.
void GR_Text_SetHAlign(int32_t value);
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetFont();
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// The font of the current index, else the built-in default font; null when
// even that cannot be made.
CFontCV* GR_Text_ResolveFont();
// Game end: font -1, alignments 0, the draw colour back to the game's default
// and the draw alpha to 1.
void GR_Text_ResetState();
// Runner shutdown: destroys the default font, then GR_Text_ResetState.
void GR_Text_Reset();

// Fast paths for compiled scripts.
void Draw_SetFont_Fast(int32_t index);
void Draw_SetHAlign_Fast(int32_t value);
void Draw_SetVAlign_Fast(int32_t value);

// ---------------------------------------------------------------------------
// Layout and measuring

// Fills the list with the lines of the text in the resolved font; a width
// below 0 means no wrapping. A wrap width too small for one character prints
// the "unable to fit" warning and keeps the lines found so far.
void GR_Text_SplitLines(const char* text, int32_t wrapWidth, TStringList* list);
// The width in pixels of the widest line (kerning not counted); 0 for none.
int32_t GR_Text_Width(const char* text, int32_t wrapWidth);
// Line height + separation x (lines - 1); separation < 0 is the line height.
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t wrapWidth);

// ---------------------------------------------------------------------------
// Drawing. c1 .. c4 colour the top-left, top-right, bottom-right and
// bottom-left of the text.

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha);

// ---------------------------------------------------------------------------
// Text blocks (sequence text tracks)

// Alignment word of a block: the low byte horizontal (0 none, 1 centre,
// 2 right, 3 justify), bits 8 and up vertical (0 top, 1 middle, 2 bottom).
constexpr int32_t kTextBlockJustify = 3;

// Lays the text out in the resolved font: paragraphs at CR / LF, whole words
// wrapped to the frame width when `wrap` is set, the lines aligned in the
// frame (frame sizes -1: no frame). Outputs the block's width and height.
void GR_Text_LayoutBlock(const char* text, TStringList* list, int32_t frameWidth, int32_t frameHeight,
                         int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                         float* blockWidth, float* blockHeight);
// Draws every line with text at (x + line x, y + line y) in the current colour
// and alpha; `effects` null means the font's own effect settings.
void GR_Text_DrawBlock(float x, float y, const TStringList& list, float charSpacing,
                       const FontEffectSettings* effects);
