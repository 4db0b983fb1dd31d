// Opening the runtime error box (ErrorBox::Open, its first frame, and Close)
// on the null window with painting allowed, by the scripts its text holds.
// The box takes from the system's fonts only the glyphs its text needs,
// reading fontconfig's configuration and font list each time it needs any.
//
// Cases (run side by side, --benchmark_enable_random_interleaving):
// - Latin: a report in ASCII; the built-in font alone, which is what every
//   report cost before the box drew other scripts: the baseline.
// - JapanesePath, JapaneseAndEmoji: a damaged data file in a folder named in
//   Japanese; a script error quoting a Japanese line and four emoji.
// - ArabicAndHebrew: a damaged data file in a folder named in Arabic and
//   Hebrew, its line ordered and shaped (the one case that loads the fonts'
//   shapes besides their glyphs).
// - ThousandKanji: a report quoting 1,000 distinct kanji, the most a long
//   Japanese report is likely to hold.
// - WholeJapaneseRange: the peer, the font atlas made the other way: every
//   glyph of Dear ImGui's Japanese range (kana and 2,999 kanji) merged from
//   the same CJK font into the built-in font, as a box that loaded whole
//   ranges would do at each opening.
// Counters: the font texture's bytes, and the C heap held while the box is
// open (Dear ImGui and FreeType allocate there).
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <malloc.h>

#include <string>

#include "Dialog/Dialog_ErrorBox.h"
#include "Window/null/Window_Null.h"

namespace error_box_bench {
namespace {

std::string Report(const std::string& body) {
  return "\r\n___________________________________________\r\nERROR in action number 1\r\nof Draw Event for object "
         "obj_title:\r\n" +
         body + "\r\n___________________________________________\r\nstack frame is\r\ngml_Object_obj_title_Draw_0 "
                "(line 12)\r\n";
}

std::string Kanji(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint32_t c = 0x4E00 + static_cast<uint32_t>(i) * 7;  // spread over the CJK block
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
    if (i % 60 == 59) text += "\r\n";
  }
  return text;
}

const std::string& Text(int which) {
  static const std::string texts[] = {
      Report("Variable obj_title.x(0, -2147483648) not set before reading it."),
      "Failed to load the game\r\n/home/プレイヤー/ゲーム/ブロック崩し/data.win: Error attempting to load wad "
      "file with unexpected size 100000 szFORM 25165824",
      Report("show_error: ステージ「青い空」が読めません 😀🎮🍣👍"),
      Report(Kanji(1000)),
      "Failed to load the game\r\n/home/\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645/"
      "\u05E9\u05DC\u05D5\u05DD/data.win: Error attempting to load wad file with unexpected size 100000 szFORM 25165824",
  };
  return texts[which];
}

void Open(benchmark::State& state, int which) {
  const std::string& text = Text(which);
  int textureBytes = 0;
  size_t heap = 0;
  for (auto _ : state) {
    WindowNull window;
    window.AllowPainting(true);
    const size_t before = mallinfo2().uordblks;
    ErrorBox box;
    if (!box.Open(&window, "Code Error", text.c_str(), true)) {
      state.SkipWithError("the box did not open");
      return;
    }
    heap = mallinfo2().uordblks - before;
    if (const WindowNull::PaintTexture* t = window.Texture(1)) textureBytes = t->width * t->height * 4;
    box.Close();
  }
  state.counters["texture_bytes"] = textureBytes;
  state.counters["heap_bytes"] = static_cast<double>(heap);
}

void BM_ErrorBoxOpen_Latin(benchmark::State& state) { Open(state, 0); }
void BM_ErrorBoxOpen_JapanesePath(benchmark::State& state) { Open(state, 1); }
void BM_ErrorBoxOpen_JapaneseAndEmoji(benchmark::State& state) { Open(state, 2); }
void BM_ErrorBoxOpen_ThousandKanji(benchmark::State& state) { Open(state, 3); }
void BM_ErrorBoxOpen_ArabicAndHebrew(benchmark::State& state) { Open(state, 4); }
BENCHMARK(BM_ErrorBoxOpen_Latin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorBoxOpen_JapanesePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorBoxOpen_JapaneseAndEmoji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorBoxOpen_ThousandKanji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorBoxOpen_ArabicAndHebrew)->Unit(benchmark::kMillisecond);

// The CJK font fontconfig gives for Japanese: its file and face index.
bool JapaneseFont(std::string* file, int* index) {
  if (!FcInit()) return false;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* path = nullptr;
  const bool found = font && FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    *index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, index);
  }
  if (font) FcPatternDestroy(font);
  return found;
}

void BM_ErrorBoxFont_WholeJapaneseRange(benchmark::State& state) {
  std::string file;
  int index = 0;
  if (!JapaneseFont(&file, &index)) {
    state.SkipWithError("no Japanese font");
    return;
  }
  int textureBytes = 0;
  size_t heap = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    ImFontConfig merged;
    merged.MergeMode = true;
    merged.FontNo = index;
    if (!atlas.AddFontFromFileTTF(file.c_str(), 13.0f, &merged, atlas.GetGlyphRangesJapanese())) {
      state.SkipWithError("the font could not be added");
      return;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    heap = mallinfo2().uordblks - before;
    textureBytes = width * height * 4;
    benchmark::DoNotOptimize(pixels);
  }
  state.counters["texture_bytes"] = textureBytes;
  state.counters["heap_bytes"] = static_cast<double>(heap);
}
BENCHMARK(BM_ErrorBoxFont_WholeJapaneseRange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace error_box_bench
