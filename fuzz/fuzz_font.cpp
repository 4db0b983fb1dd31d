// Fuzz target: the font chunk reader on a data file built around it. The
// leading byte picks the record layout (even: data version 16, odd: 17); the
// rest is the data file. Every "FONT" chunk is read into the font table; each
// font that loads is then walked the way text drawing reads it: every glyph
// and its kerning pairs, lookups with the fallback, and measuring.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DataFile/DataFile_GameFile.h"
#include "Font/Font_Main.h"
#include "fuzz/FuzzSupport.h"

namespace {
bool s_verbose = false;

uint32_t Walk(const CFontCV* font) {
  uint32_t sum = static_cast<uint32_t>(font->GetLineHeight());
  std::vector<uint32_t> text;
  for (int32_t i = 0; i < font->GlyphCount(); ++i) {
    const FontGlyph* g = font->GlyphAt(i);
    sum += static_cast<uint32_t>(g->x + g->y + g->w + g->h + g->shift + g->offset);
    for (int32_t k = 0; k < g->kerningCount; ++k) sum += static_cast<uint32_t>(g->Kerning()[k].amount);
    if (const FontKerning* pair = Font_FindKerning(font, text.empty() ? 0 : static_cast<int32_t>(text.back()), g))
      sum += static_cast<uint32_t>(pair->amount);
    if (text.size() < 64) text.push_back(g->character ? g->character : 'a');
  }
  for (int32_t c : {0, 32, 65, 0x25AF, 0xFFFF, 0x1F600}) {
    if (const FontGlyph* g = font->GetGlyph(c)) sum += g->character;
  }
  text.push_back(0);
  sum += static_cast<uint32_t>(font->MeasureLine(text.data(), 1.5f));
  const float span = font->MeasureSpan(text.data(), 64, 0.5f);
  uint32_t bits;
  std::memcpy(&bits, &span, sizeof bits);
  return sum + bits;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t dataVersion = (data[0] & 1) ? 17 : 16;
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(data + 1, size - 1, "fuzz.win", &error)) return 0;
  GameChunkWalker walker(image);
  GameChunk chunk;
  uint32_t sum = 0;
  while (walker.Next(&chunk)) {
    if (!chunk.Is("FONT")) continue;
    const bool loaded = Font_ReadChunk(image, chunk, dataVersion, &error);
    if (s_verbose) std::fprintf(stderr, "%s %d fonts %s\n", loaded ? "loaded" : "refused", Font_Count(),
                                loaded ? "" : error.Text().c_str());
    for (int32_t i = 0; i < Font_Count(); ++i)
      if (const CFontCV* font = Font_Get(i)) sum += Walk(font);
  }
  Font_InitSystem();
  if (sum == 0xFFFFFFFFu) std::fputc('\n', stderr);  // keeps the reads
  return 0;
}
