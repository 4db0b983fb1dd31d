// Fonts made from font files through FreeType: where the file is found (save
// area, bundle, system font folders by base name) and what is refused; the
// glyph cache (glyphs rendered once, monochrome without anti-aliasing, a cell
// used this frame flushed before it is overwritten, a texture too small for
// one cell, page sizes outside the texture limits); the SDF switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "support/CaptureConsoles.h"

namespace font_freetype_test {
namespace {

namespace fs = std::filesystem;

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class FreeTypeFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSans)) << "fonts-dejavu-core is missing (scripts/setup installs it)";
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    Texture_ResetTable();
    TextureEntry_ClearRegistry();
    Font_InitSystem();
    char pattern[] = "/tmp/corvid-fonts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "save");
    fs::create_directories(m_root / "bundle");
    LoadSave_Reset();
    LoadSave_SetSavePrePend((m_root / "save").c_str());
    LoadSave_SetBundleFolder((m_root / "bundle").c_str());
  }
  void TearDown() override {
    Font_Shutdown();
    Font_SetTexturePageSize(1024);
    Font_SetAddAntialias(true);
    Texture_FreeAll();
    TextureEntry_ClearRegistry();
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    LoadSave_Reset();
    fs::remove_all(m_root);
  }

  // A font of DejaVu Sans Bold read from the save area.
  CFontCV* AddSans(float size, std::string* console = nullptr) {
    fs::copy_file(kSans, m_root / "save" / "sans.ttf", fs::copy_options::overwrite_existing);
    CaptureConsoles capture;
    const int32_t index = Font_AddFreeType("sans.ttf", size, false, false, 32, 127);
    if (console) *console = capture.text;
    return Font_Get(index);
  }

  // The cache texture's pixels (0xAARRGGBB as stored, white plus alpha).
  static const uint32_t* Pixels(const CFontCV* font) {
    const CTexture* t = Texture_Get(font->GetTexture());
    return t && t->texture ? reinterpret_cast<const uint32_t*>(t->texture->cpuBuffer) : nullptr;
  }

  fs::path m_root;
};

TEST_F(FreeTypeFontTest, FileIsFoundInTheSaveAreaTheBundleAndTheSystemFolders) {
  fs::copy_file(kSans, m_root / "save" / "saved.ttf");
  fs::copy_file(kSans, m_root / "bundle" / "bundled.ttf");
  const char* const names[] = {"saved.ttf", "bundled.ttf", "DejaVuSans-Bold", "dejavusans-bold.TTF"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    CaptureConsoles capture;
    const int32_t index = Font_AddFreeType(name, 12, true, false, 32, 127);
    ASSERT_GE(index, 0) << capture.text;
    const CFontCV* font = Font_Get(index);
    EXPECT_TRUE(font->IsFreeType());
    EXPECT_EQ(font->GetName(), name);
    EXPECT_EQ(font->m_uvInset, 0.0f);
    EXPECT_GT(font->m_lineHeight, 12);
    const FontGlyph* a = font->GetGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->w, 0);
    EXPECT_GT(a->shift, 0);
    EXPECT_GE(a->x, 0);  // rendered into the cache by the lookup
    EXPECT_EQ(capture.text, "");
  }
}

TEST_F(FreeTypeFontTest, MissingUnsafeAndUnreadableFilesMakeNoFont) {
  std::ofstream(m_root / "save" / "junk.ttf") << "not a font";
  struct Case {
    const char* name;
    const char* message;
  } const cases[] = {
      {"nothere.ttf", "FreeType :: unable to find font file nothere.ttf\n"},
      {"../fonts/DejaVuSans-Bold.ttf", "FreeType :: unable to find font file ../fonts/DejaVuSans-Bold.ttf\n"},
      {"dejavu/DejaVuSans-Bold.ttf", "FreeType :: unable to find font file dejavu/DejaVuSans-Bold.ttf\n"},
      {"", "FreeType :: unable to find font file \n"},
      {"junk.ttf", "FreeType :: error = 00000055(85) :: Unable to open font file junk.ttf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConsoles capture;
    EXPECT_EQ(Font_AddFreeType(c.name, 12, false, false, 32, 127), -1);
    // (The save area's sandbox may say first why it refuses the name.)
    EXPECT_TRUE(capture.text.ends_with(c.message)) << capture.text;
  }
  EXPECT_EQ(Font_CountExisting(), 0);
  EXPECT_TRUE(Font_FindSystemFont("DejaVuSans-Bold.ttf"));
  EXPECT_FALSE(Font_FindSystemFont("..DejaVuSans-Bold.ttf"));
  EXPECT_FALSE(Font_FindSystemFont("truetype/dejavu/DejaVuSans-Bold.ttf"));
}

TEST_F(FreeTypeFontTest, AntialiasingOffGivesCoverageZeroOrFull) {
  for (bool aa : {true, false}) {
    SCOPED_TRACE(aa);
    Font_SetAddAntialias(aa);
    const CFontCV* font = AddSans(20);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->m_antialias, aa ? 3 : 0);
    for (char c = 'A'; c <= 'Z'; ++c) font->GetGlyph(c);
    const uint32_t* pixels = Pixels(font);
    ASSERT_NE(pixels, nullptr);
    std::set<uint32_t> alphas;
    for (int32_t i = 0; i < font->m_textureWidth * font->m_textureHeight; ++i) {
      alphas.insert(pixels[i] >> 24);
      ASSERT_EQ(pixels[i] & 0xFFFFFFu, 0xFFFFFFu);
    }
    if (aa) {
      EXPECT_GT(alphas.size(), 2u);
    } else {
      EXPECT_EQ(alphas, (std::set<uint32_t>{0, 255}));
    }
  }
}

TEST_F(FreeTypeFontTest, CachedGlyphsAreNotRenderedAgain) {
  const CFontCV* font = AddSans(16);
  ASSERT_NE(font, nullptr);
  // The first draw may grow the cells (a taller glyph empties the cache), so
  // the second one settles every glyph into its cell.
  const std::string text = "Hello, glyph cache!";
  for (char c : text) font->GetGlyph(c);
  std::vector<std::pair<int16_t, int16_t>> placed;
  for (char c : text) {
    const FontGlyph* g = font->GetGlyph(c);
    placed.emplace_back(g->x, g->y);
  }
  // A mark in the margin of the 'H' cell: a re-render would clear it.
  auto* pixels = const_cast<uint32_t*>(Pixels(font));
  const FontGlyph* h = font->GetGlyph('H');
  ASSERT_GE(h->y, 1);
  const size_t mark = static_cast<size_t>(h->y - 1) * static_cast<size_t>(font->m_textureWidth) + h->x;
  pixels[mark] = 0x12345678;
  VertexBuilder_EndFrame();
  for (size_t i = 0; i < text.size(); ++i) {
    const FontGlyph* g = font->GetGlyph(text[i]);
    EXPECT_EQ(std::make_pair(g->x, g->y), placed[i]) << text[i];
  }
  EXPECT_EQ(pixels[mark], 0x12345678u);
}

TEST_F(FreeTypeFontTest, ACellUsedThisFrameIsFlushedBeforeItIsTakenOver) {
  // A 64-pixel page holds a few cells of this size.
  Font_SetTexturePageSize(64);
  const CFontCV* font = AddSans(12);
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->m_textureWidth, 64);
  // Every letter drawn once: the cells reach their final size and the last
  // letters drawn hold them.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char c : letters) font->GetGlyph(c);
  std::vector<int32_t> cached;
  std::set<std::pair<int16_t, int16_t>> cells;
  for (int32_t i = 0; i < font->GlyphCount(); ++i) {
    const FontGlyph* g = font->GlyphAt(i);
    if (g->x == -1 && g->y == -1) continue;
    cached.push_back(g->character);
    cells.insert({g->x, g->y});
  }
  ASSERT_LT(cached.size(), letters.size()) << "the page should hold fewer cells than letters";
  ASSERT_GT(cached.size(), 1u);
  EXPECT_EQ(cells.size(), cached.size()) << "one glyph per cell";

  D3DTexture* texture = Texture_Get(font->GetTexture())->texture;
  // A new frame: the cell 'B' takes was last used in the frame before, so
  // the pending quads stay pending.
  VertexBuilder_EndFrame();
  ASSERT_NE(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, 6), nullptr);
  EXPECT_GE(font->GetGlyph('B')->x, 0);
  EXPECT_EQ(g_VertexBatch.count, 6u);
  VertexBuilder_Flush();

  // Every cell used in this frame: the next new glyph must not overwrite a
  // cell that pending quads still read before they are drawn.
  for (int32_t c : cached) font->GetGlyph(c);
  ASSERT_NE(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, 6), nullptr);
  EXPECT_GE(font->GetGlyph('C')->x, 0);
  EXPECT_EQ(g_VertexBatch.count, 0u);
}

TEST_F(FreeTypeFontTest, APageSmallerThanOneCellReportsEveryLookup) {
  Font_SetTexturePageSize(256);
  const CFontCV* font = AddSans(300);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->m_textureWidth, 256);
  for (int pass = 0; pass < 2; ++pass) {
    CaptureConsoles capture;
    const FontGlyph* g = font->GetGlyph('A');
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, -1);
    EXPECT_EQ(g->y, -1);
    EXPECT_EQ(capture.text.rfind("ERROR: Font cache too small for font glyph - cache size is 256x256, glyph bounds are 0,0 to ", 0),
              0u)
        << capture.text;
  }
}

TEST_F(FreeTypeFontTest, PageSizesOutsideTheTextureLimitsFailCleanly) {
  fs::copy_file(kSans, m_root / "save" / "sans.ttf");
  for (int32_t side : {0, -5, 16385, INT32_MAX}) {
    SCOPED_TRACE(side);
    Font_SetTexturePageSize(side);
    EXPECT_EQ(Font_GetTexturePageSize(), side);
    CaptureConsoles capture;
    EXPECT_EQ(Font_AddFreeType("sans.ttf", 12, false, false, 32, 127), -1);
    EXPECT_NE(capture.text.find("Couldn't initialise glyph cache due to missing texture"), std::string::npos)
        << capture.text;
  }
  EXPECT_EQ(Font_CountExisting(), 0);
}

TEST_F(FreeTypeFontTest, KerningIsKeptOnlyInsideFirstToLast) {
  fs::copy_file(kSans, m_root / "save" / "sans.ttf");
  struct Case {
    int32_t first, last;
    bool pairAV;  // V carries the pair for A before it
  } const cases[] = {{32, 127, true}, {0, 300, true}, {66, 127, false}, {32, 85, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    const CFontCV* font = Font_Get(Font_AddFreeType("sans.ttf", 16, false, false, c.first, c.last));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetLast(), std::min(c.last, 255));
    const FontGlyph* v = font->GetGlyph('V');
    const FontKerning* pair = Font_FindKerning(font, 'A', v);
    EXPECT_EQ(pair != nullptr, c.pairAV);
    if (pair) {
      EXPECT_LT(pair->amount, 0);
    }
    // Records exist for every character of the face, kerned or not.
    EXPECT_EQ(font->GetGlyph(0x263A)->character, 0x263A);
  }
}

// A script may pass any float as the size: a size FreeType refuses makes no
// font and says why; NaN and infinity reach FreeType as 0 (never an
// undefined conversion), and FreeType makes a font of 0 and negative sizes.
TEST_F(FreeTypeFontTest, ScriptSizesAreRefusedOrMadeSmallNeverUndefined) {
  fs::copy_file(kSans, m_root / "save" / "sans.ttf");
  struct Case {
    float size;
    bool made;
  } const cases[] = {{1e30f, false},
                     {std::numeric_limits<float>::quiet_NaN(), true},
                     {std::numeric_limits<float>::infinity(), true},
                     {0.0f, true},
                     {-12.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CaptureConsoles capture;
    const CFontCV* font = Font_Get(Font_AddFreeType("sans.ttf", c.size, false, false, 32, 127));
    EXPECT_EQ(font != nullptr, c.made);
    if (font) {
      EXPECT_NE(font->GetGlyph('A'), nullptr);
    } else {
      EXPECT_TRUE(capture.text.ends_with(":: Unable to set font pixel size\n")) << capture.text;
    }
  }
}

TEST_F(FreeTypeFontTest, SDFSwitchesEmptyTheCacheOnlyWhenTheRenderingChanges) {
  CFontCV* font = AddSans(16);
  ASSERT_NE(font, nullptr);
  struct Step {
    const char* what;
    void (*apply)(CFontCV*);
    bool emptied;
  } const steps[] = {
      {"spread while not SDF", [](CFontCV* f) { f->SetSDFSpread(12); }, false},
      {"SDF on", [](CFontCV* f) { f->SetSDF(true); }, true},
      {"SDF on again", [](CFontCV* f) { f->SetSDF(true); }, false},
      {"same spread", [](CFontCV* f) { f->SetSDFSpread(12); }, false},
      {"new spread in SDF mode", [](CFontCV* f) { f->SetSDFSpread(6); }, true},
      {"SDF off", [](CFontCV* f) { f->SetSDF(false); }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const FontGlyph* a = font->GetGlyph('A');
    ASSERT_GE(a->x, 0);
    s.apply(font);
    EXPECT_EQ(a->x == -1, s.emptied);
  }
  EXPECT_EQ(font->GetSDFSpread(), 6);
  EXPECT_FALSE(font->IsSDF());
  // A distance field carries the spread around the outline: the glyph's
  // rectangle grows by it on both sides.
  const int32_t plain = font->GetGlyph('I')->w;
  font->SetSDF(true);
  EXPECT_GE(font->GetGlyph('I')->w, plain + 2 * Font_GetFreeTypeSpread());
}

}  // namespace
}  // namespace font_freetype_test
