// Text blocks of sequence text tracks (see Graphics_Text.h): paragraphs
// wrapped by whole words inside a frame, aligned, justified and spaced, and
// drawn with the track's effect settings.
#include <algorithm>
#include <vector>

#include "Base/Base_UTF8.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Draw/Draw_Colour.h"
#include "Graphics/Graphics_Text.h"

namespace {

// Lays out a text as a block of positioned lines and draws such a block. The layout decodes the
// UTF-8 text into the list's own buffer, cuts it in place into paragraphs and lines by writing
// zeros over breaks and spaces, then shifts the lines for alignment. Drawing takes the finished
// list and only adds the origin and the shadow offset. Both steps resolve the current font
// themselves, so it must be the same for both or the stored positions no longer match the glyphs.
constexpr uint32_t kBlockCR = 13;
constexpr uint32_t kBlockLF = 10;
constexpr uint32_t kBlockSpace = 0x20;

struct Paragraph {
  int32_t start;
  int32_t length;
};

// The line points into the list's buffer, so the buffer must have its final size before the first
// call: growing it later would leave the pointer dangling.
void AppendBlockLine(TStringList* list, int32_t start, float y, float width, int32_t words) {
  TextLine line;
  line.text = list->buffer.data() + start;
  line.y = y;
  line.width = width;
  line.wordCount = words;
  list->lines.push_back(line);
}

}  // namespace

void GR_Text_LayoutBlock(const char* text, TStringList* list, int32_t frameWidth, int32_t frameHeight,
                         int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                         float* blockWidth, float* blockHeight) {
  // The outputs stay unwritten on this path.
  if (!text || !list) return;
  list->Clear();
  std::vector<uint32_t>& c = list->buffer;
  for (const char* p = text; *p != 0;) c.push_back(UTF8_ReadChar(&p));
  const auto n = static_cast<int32_t>(c.size());
  // Ends the last line and also makes the look-ahead at c[i + 1] below valid for a break at the
  // very end.
  c.push_back(0);

  // Paragraphs: cut at every break, a CR LF or LF CR pair being one.
  std::vector<Paragraph> paragraphs;
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (c[i] != kBlockCR && c[i] != kBlockLF) continue;
    const uint32_t other = c[i] == kBlockCR ? kBlockLF : kBlockCR;
    c[i] = 0;
    // Two breaks in a row give a paragraph of length 0, which keeps its height as a blank line.
    paragraphs.push_back({start, i - start});
    if (c[i + 1] == other) c[++i] = 0;
    start = i + 1;
  }
  // A break at the end of the text opens no further paragraph.
  if (start < n) paragraphs.push_back({start, n - start});

  const CFontCV* font = GR_Text_ResolveFont();
  float width = 0, height = 0, y = 0;
  if (font) {
    const auto h = static_cast<float>(font->m_lineHeight);
    const float spaceWidth = static_cast<float>(font->GetAdvance(kBlockSpace)) + charSpacing;
    const auto frame = static_cast<float>(frameWidth);
    for (size_t pi = 0; pi < paragraphs.size(); ++pi) {
      const Paragraph& para = paragraphs[pi];
      const size_t linesBefore = list->lines.size();
      if (!wrap) {
        const float w = static_cast<float>(font->MeasureLine(&c[para.start], charSpacing));
        width = std::max(width, w);
        AppendBlockLine(list, para.start, y, w, 0);
        y += h + lineSpacing;
        // Unwrapped text gets the paragraph spacing once, after the last line, only so that the
        // height formula below can take it off again.
        if (pi + 1 == paragraphs.size()) {
          list->lines.back().paragraphEnd = true;
          y += paragraphSpacing;
        }
        continue;
      }
      int32_t end = para.start + para.length;
      int32_t pos = para.start;
      while (pos < end && c[pos] == kBlockSpace) ++pos;
      if (pos == end) {
        // A blank paragraph moves y down but adds no line to the list.
        y += h + lineSpacing + paragraphSpacing;
        continue;
      }
      int32_t lineStart = pos;
      float u = 0;
      int32_t words = 0;
      int32_t lastEnd = pos;  // end of the last word that fitted
      while (pos < end) {
        int32_t wordEnd = pos;
        while (wordEnd < end && c[wordEnd] != kBlockSpace) ++wordEnd;
        // Runs of spaces after the word shrink to one, so words are always
        // one space apart.
        if (wordEnd < end) {
          int32_t extra = wordEnd + 1;
          while (extra < end && c[extra] == kBlockSpace) ++extra;
          const int32_t removed = extra - (wordEnd + 1);
          if (removed > 0) {
            // Closes the gap by moving the rest of the paragraph left. The buffer keeps its size,
            // so pointers of earlier lines stay valid; only the paragraph's end moves and needs a
            // new 0.
            std::copy(c.begin() + extra, c.begin() + end, c.begin() + wordEnd + 1);
            end -= removed;
            c[end] = 0;
          }
        }
        const int32_t next = std::min(wordEnd + 1, end);
        // The separating space is not part of the test.
        const float wordWidth = font->MeasureSpan(&c[pos], wordEnd - pos, charSpacing);
        // With a frame of 100, a space of 10 and words of 40, 30 and 50, u goes 40, then 80; 80 +
        // 50 exceeds 100, so a line of width 80 is stored and the third word starts the next one
        // with u = 50.
        if (u + wordWidth > frame && words > 0) {
          c[lastEnd] = 0;
          AppendBlockLine(list, lineStart, y, u, words);
          width = std::max(width, u);
          y += h + lineSpacing;
          lineStart = pos;
          u = wordWidth;
          words = 1;
        } else if (u + wordWidth > frame) {
          // A word wider than the frame gets a line of its own.
          c[wordEnd] = 0;
          AppendBlockLine(list, pos, y, wordWidth, 1);
          width = std::max(width, wordWidth);
          y += h + lineSpacing;
          lineStart = next;
          u = 0;
          words = 0;
        } else {
          if (words > 0) u += spaceWidth;
          u += wordWidth;
          ++words;
        }
        lastEnd = wordEnd;
        pos = next;
      }
      // Stores the words still pending; nothing is left when an overwide word ended the paragraph.
      if (lineStart < end && words > 0) {
        const float w = font->MeasureSpan(&c[lineStart], end - lineStart, charSpacing);
        AppendBlockLine(list, lineStart, y, w, words);
        width = std::max(width, w);
        y += h + lineSpacing;
      }
      if (list->lines.size() > linesBefore) {
        list->lines.back().paragraphEnd = true;
        y += paragraphSpacing;
      }
    }
    // Takes off the spacing added after the last line: two unwrapped lines of height 20 with line
    // spacing 4 give 44.
    height = y - lineSpacing - paragraphSpacing;
  }

  // An alignment of 0x0201 means bottom and centre.
  const int32_t vertical = alignment >> 8;
  if (wrap && (vertical == 1 || vertical == 2)) {
    const float free = static_cast<float>(frameHeight) - height;
    const float shift = vertical == 1 ? free * 0.5f : free;
    if (shift != 0)
      for (TextLine& line : list->lines) line.y += shift;
  }
  const int32_t horizontal = alignment & 0xFF;
  if (horizontal != 0) {
    // Without wrapping the lines align against the widest one instead of the frame.
    const float reference = wrap ? static_cast<float>(frameWidth) : width;
    for (TextLine& line : list->lines) {
      const float free = reference - line.width;
      if (horizontal == 2) {
        line.x = free;
      } else if (horizontal == 1) {
        line.x = free * 0.5f;
      } else if (horizontal == kTextBlockJustify && !line.paragraphEnd && line.wordCount > 1) {
        line.extraSpacing = free / static_cast<float>(line.wordCount - 1);
      }
    }
  }
  if (blockWidth) *blockWidth = width;
  if (blockHeight) *blockHeight = height;
}

void GR_Text_DrawBlock(float x, float y, const TStringList& list, float charSpacing,
                       const FontEffectSettings* effects) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return;
  const FontEffectSettings& e = effects ? *effects : font->m_effects;
  const uint32_t colour = GR_Draw_Get_Colour() & 0xFFFFFFu;
  const float alpha = GR_Draw_Get_Alpha();
  const bool shadow = Font_EffectPassNeeded(font, &e);
  // Pass 0 draws the shadows of all lines before pass 1 draws the text, so no shadow covers a
  // neighbouring line. Without a shadow the loop starts at 1.
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    const bool shadowPass = pass == 0;
    const float ox = shadowPass ? e.dropShadowOffsetX : 0, oy = shadowPass ? e.dropShadowOffsetY : 0;
    if (font->IsSDF()) Font_BeginSDF(font, shadowPass, &e);
    for (const TextLine& line : list.lines) {
      if (!line.text || line.text[0] == 0) continue;
      font->DrawLineSpaced(x + ox + line.x, y + oy + line.y, line.text, colour, alpha, charSpacing,
                           line.extraSpacing);
    }
    if (font->IsSDF()) Font_EndSDF();
  }
}
