// The game's option fonts (1, the dialog's title, and 2, its other texts)
// drawn on headless OpenGL: the fonts and their glyph sheets as
// make-game-data writes them, read back by the chunk readers, and a Japanese
// option text drawn at a known position in each. Every lit pixel lies inside
// the text's box (its width from GR_Text_Width, one line high) and inside the
// rectangle of the glyph drawn there, and each character lights pixels of its
// own glyph, so no character falls back to the missing-glyph box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_UTF8.h"
#include "DataFile/GameArt.h"
#include "DataFile/TextureChunks.h"
#include "Font/Font_Main.h"
#include "GameResources.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_ReadBack.h"
#include "MemoryManager/MemoryManager.h"
#include "Runner/Runner_Load.h"
#include "renderer/DeviceFixture.h"
#include "support/CaptureConsoles.h"

namespace game_font_pixels_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 200, kHeight = 64;
constexpr int kX = 17, kY = 11;
constexpr uint32_t kBackground = 0xFF000000u;

// The parameter is the font's index.
class GameFontPixels : public devicefixture::Renderer, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
    if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
    Font_InitSystem();
    DataFileWriter w;
    const GameArtLayout layout = writeGameArt(w);
    writeGameFonts(w, layout);
    writeGameArtPages(w);
    w.addStringTable();
    bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "fonts.win", &error)) << error.Text();
    WAD_SetImage(&image);
    GameChunkWalker walker(image);
    GameChunk chunk, tpag;
    const GameChunk* pages = nullptr;
    while (walker.Next(&chunk)) {
      bool ok = true;
      if (chunk.Is("TPAG")) {
        ok = TPAG_Load(image, chunk, &error);
        tpag = chunk;
        pages = &tpag;
      } else if (chunk.Is("FONT")) {
        ok = Font_ReadChunk(image, chunk, 17, &error);
      } else if (chunk.Is("TXTR")) {
        ok = TXTR_Load(image, chunk, pages, &error);
      }
      ASSERT_TRUE(ok) << std::string(chunk.tag, 4) << ": " << error.Text();
    }
    ASSERT_FALSE(walker.Failed()) << walker.Error().Text();
    font = Font_Get(GetParam());
    ASSERT_NE(font, nullptr);
    GR_Text_SetFont(GetParam());

    Start_Frame();
    ASSERT_NE(g_ScreenTarget, nullptr);
    GR_D3D_Clear(kBackground, 1.0f, 3);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    Graphics_SetDrawDepth(0);
    GR_Draw_Set_Colour(0xFFFFFF);
    GR_Draw_Set_Alpha(1);
  }
  void TearDown() override {
    GR_Text_ResetState();
    Font_InitSystem();
    Texture_FreeAll();
    TextureGroup_FreeAll();
    TextureEntry_ClearRegistry();
    g_PageTextures.clear();
    WAD_SetImage(nullptr);
    devicefixture::Renderer::TearDown();
  }

  // The whole screen as 0xAABBGGRR pixels, row by row.
  std::vector<uint32_t> Screen() {
    VertexBuilder_Flush();
    return ScreenPixels(kWidth, kHeight);
  }

  CaptureConsoles consoles;
  std::vector<uint8_t> bytes;
  GameImage image;
  CFontCV* font = nullptr;
};

TEST_P(GameFontPixels, AnOptionTextLightsOnlyItsOwnGlyphsInsideItsBox) {
  const char* text = "画面解像度";
  const int pixels = GameResources_Fonts()[static_cast<size_t>(GetParam())].pixels;
  // Each character's glyph, and where the pen puts it.
  struct Placed {
    const FontGlyph* glyph;
    int left;
  };
  std::vector<Placed> placed;
  int pen = kX;
  for (const char* p = text; *p != 0;) {
    const uint32_t c = UTF8_ReadChar(&p);
    const FontGlyph* g = font->GetGlyph(int32_t(c));
    ASSERT_NE(g, nullptr) << c;
    ASSERT_EQ(g->character, c) << "fell back to another glyph";
    ASSERT_GT(g->w, 0);
    placed.push_back({g, pen + g->offset});
    pen += g->shift;
  }
  const int width = GR_Text_Width(text, -1);
  ASSERT_GT(width, 4 * pixels);
  ASSERT_GE(font->GetLineHeight(), pixels);
  // The sheet's line height is the face's advised spacing; a glyph's ink may
  // reach a row below it (解 at 24 px does), so the box is as tall as the
  // taller of the two.
  int lineHeight = font->GetLineHeight();
  for (const Placed& q : placed) lineHeight = std::max<int>(lineHeight, q.glyph->h);
  ASSERT_LE(lineHeight, font->GetLineHeight() + 1);

  GR_Text_Draw(kX, kY, text, -1, -1);
  const std::vector<uint32_t> screen = Screen();

  std::vector<int> litPerGlyph(placed.size(), 0);
  int outside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (screen[size_t(y * kWidth + x)] == kBackground) continue;
      const bool inBox = x >= kX && x < kX + width && y >= kY && y < kY + lineHeight;
      bool inGlyph = false;
      for (size_t i = 0; i < placed.size(); ++i) {
        if (x >= placed[i].left && x < placed[i].left + placed[i].glyph->w && y >= kY && y < kY + placed[i].glyph->h) {
          ++litPerGlyph[i];
          inGlyph = true;
          break;
        }
      }
      if (!inBox || !inGlyph) {
        if (++outside <= 5) ADD_FAILURE() << "lit pixel outside the text at (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(outside, 0);
  // Every character's glyph draws (a blank sheet rectangle or a texture
  // that never reached the device would light nothing).
  for (size_t i = 0; i < placed.size(); ++i) EXPECT_GT(litPerGlyph[i], 40) << "character " << i;
}

INSTANTIATE_TEST_SUITE_P(OptionFonts, GameFontPixels, ::testing::Values(kFnt_option_title, kFnt_option_text));

}  // namespace
}  // namespace game_font_pixels_test
