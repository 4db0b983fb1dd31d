// The game's art as make-game-data writes it: the sprite table's sprites with
// their frames on texture pages, the default group and the fallback image,
// and the game's fonts on their glyph sheets, read back by the runner's chunk
// readers, from a fresh build and from the data file beside the runner.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "Base/Base_UTF8.h"
#include "DataFile/GameArt.h"
#include "DataFile/TextureChunks.h"
#include "Font/Font_Main.h"
#include "GameFonts.h"
#include "GameSprites.h"
#include "GameTexts.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Shader.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "support/CaptureConsoles.h"
#include "support/TestPrograms.h"

namespace {

// Checks that the art and font chunks of a data file come back through the chunk readers as the
// game's sprite and font tables describe them. A test builds or loads an image, Read walks it and
// lets the readers fill process-wide tables, and Check compares those with the expected ones, so
// Read has to run first. Because the tables are global, the fixture empties them before and after
// each test. The shader test shares the fixture but walks the image itself and uses neither Read
// nor Check.
class GameArt : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // The image that Read registers is a local of the test body and is already gone here, so the
  // global pointer to it is cleared along with the tables.
  void TearDown() override {
    Reset();
    WAD_SetImage(nullptr);
  }
  static void Reset() {
    Font_InitSystem();
    Sprite_ResetTable();
    Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImages_Free();
    TextureEntry_ClearRegistry();
    // Check takes the expected page slots from this list, so pages left by an earlier test would
    // break its comparison with the texture group.
    g_PageTextures.clear();
  }

  // The texture and sprite chunks through their readers, in file order.
  void Read(const GameImage& image) {
    WAD_SetImage(&image);
    GameChunkWalker walker(image);
    GameChunk chunk, tpag;
    // Stays null until a TPAG chunk has been read, and TXTR_Load is then given null.
    const GameChunk* pages = nullptr;
    GameFileError error;
    while (walker.Next(&chunk)) {
      bool ok = true;
      if (chunk.Is("TPAG")) {
        ok = TPAG_Load(image, chunk, &error);
        // The walker overwrites chunk on its next step, so the page entry chunk is copied for
        // pages to point at until TXTR comes up.
        tpag = chunk;
        pages = &tpag;
      } else if (chunk.Is("SPRT")) {
        ok = Sprite_LoadChunk(image, chunk, &error);
      } else if (chunk.Is("EMBI")) {
        ok = EmbeddedImages_Load(image, chunk, &error);
      } else if (chunk.Is("TGIN")) {
        ok = TextureGroups_Load(image, chunk, &error);
      } else if (chunk.Is("FONT")) {
        ok = Font_ReadChunk(image, chunk, 17, &error);
      } else if (chunk.Is("TXTR")) {
        ok = TXTR_Load(image, chunk, pages, &error);
      }
      ASSERT_TRUE(ok) << error.Text();
    }
    // Next returns false both at the end of the file and on a broken chunk; Failed tells the two
    // apart.
    ASSERT_FALSE(walker.Failed()) << walker.Error().Text();
    // Runs after the walk, when the embedded images and the texture pages have both been read,
    // whatever order their chunks came in.
    Texture_FindFallback();
  }

  void Check() {
    const std::vector<GameSpriteInfo>& table = GameSprites_Table();
    ASSERT_EQ(Sprite_Count(), static_cast<int32_t>(table.size()));
    std::vector<int32_t> pageSlots;
    // Collected in page order: the frames below need a slot from this list, and the group must
    // hold the same slots in the same order.
    for (const TexturePageRecord& p : g_PageTextures) pageSlots.push_back(p.slot);
    ASSERT_FALSE(pageSlots.empty());
    for (const GameSpriteInfo& info : table) {
      SCOPED_TRACE(info.name);
      const CSprite* s = Sprite_Get(info.index);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(Sprite_GetName(info.index), info.name.c_str());
      EXPECT_EQ(s->m_width, info.width);
      EXPECT_EQ(s->m_height, info.height);
      EXPECT_EQ(s->m_xOrigin, info.originX);
      EXPECT_EQ(s->m_yOrigin, info.originY);
      EXPECT_EQ(s->m_numb, info.frameCount);
      EXPECT_EQ(s->m_collisionKind, info.collisionKind);
      for (int32_t f = 0; f < info.frameCount; ++f) {
        const TexturePageEntry* e = s->GetFramePageEntry(f);
        ASSERT_NE(e, nullptr);
        // The untrimmed size has to match the sprite even where the stored rectangle is smaller
        // because its empty border was cut off.
        EXPECT_EQ(e->untrimmedWidth, info.width);
        EXPECT_EQ(e->untrimmedHeight, info.height);
        // Page number rewritten to the slot of a resident page.
        EXPECT_NE(std::find(pageSlots.begin(), pageSlots.end(), e->texture), pageSlots.end());
        const CTexture* page = Texture_Get(e->texture);
        ASSERT_NE(page, nullptr);
        // A rectangle may touch the page's edge: x 100 with width 28 still fits a page 128 wide.
        EXPECT_LE(e->x + e->width, page->width);
        EXPECT_LE(e->y + e->height, page->height);
        EXPECT_NE(Texture_GetForDraw(e->texture), nullptr);
      }
      // A precise sprite needs one mask per frame; for the other kinds the mask count is left
      // unchecked.
      if (info.collisionKind == kGameSpriteCollisionPrecise) {
        EXPECT_EQ(s->m_maskCount, info.frameCount);
      }
    }
    const EmbeddedImage* fallback = Texture_GetFallbackImage();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->entry->untrimmedWidth, 16);
    EXPECT_NE(Texture_Get(fallback->entry->texture), nullptr);
    // Has to stop the check on failure, since the lines below and CheckFonts index group 0.
    ASSERT_EQ(g_TextureGroups.size(), 1u);
    EXPECT_STREQ(g_TextureGroups[0].name, "Default");
    EXPECT_EQ(g_TextureGroups[0].textures, pageSlots);
    EXPECT_EQ(static_cast<int32_t>(g_TextureGroups[0].sprites.size()), Sprite_Count());
    // The loaded flag is read after a status update, and by then the loop above has asked for each
    // frame's page with Texture_GetForDraw.
    TextureGroup_UpdateStatus(&g_TextureGroups[0]);
    EXPECT_TRUE(g_TextureGroups[0].loaded);
    CheckFonts();
  }

  // Each font on its sheet's page entry, every glyph rectangle inside it;
  // the option fonts draw every character of the option texts with a glyph
  // of its own (not the fallback); line heights fit the pixel sizes.
  static void CheckFonts() {
    const std::vector<GameFontInfo>& table = GameFonts_Table();
    ASSERT_EQ(Font_Count(), static_cast<int32_t>(table.size()));
    EXPECT_EQ(g_TextureGroups[0].fonts.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(table[i].name);
      // Fonts are matched by position, so the file must hold them in the table's order.
      const CFontCV* font = Font_Get(static_cast<int32_t>(i));
      ASSERT_NE(font, nullptr);
      EXPECT_STREQ(Font_GetName(static_cast<int32_t>(i)), table[i].name.c_str());
      EXPECT_GE(font->GetLineHeight(), table[i].pixels);
      // Integer division rounds the upper bound down: a 15 pixel font may have lines of 15 to 22
      // pixels.
      EXPECT_LE(font->GetLineHeight(), table[i].pixels * 3 / 2);
      const TexturePageEntry* e = font->GetPageEntry();
      ASSERT_NE(e, nullptr);
      EXPECT_NE(Texture_Get(e->texture), nullptr);
      EXPECT_EQ(e->width, e->untrimmedWidth) << "a sheet is never trimmed";
      for (int32_t g = 0; g < font->GlyphCount(); ++g) {
        const FontGlyph* glyph = font->GlyphAt(g);
        // Glyphs keep two pixels clear on all four sides: one at x 2 with width 10 needs a sheet
        // at least 14 wide.
        EXPECT_GE(glyph->x, 2);
        EXPECT_GE(glyph->y, 2);
        EXPECT_LE(glyph->x + glyph->w + 2, e->width) << glyph->character;
        EXPECT_LE(glyph->y + glyph->h + 2, e->height) << glyph->character;
      }
      for (uint32_t c = 32; c < 127; ++c) {
        const FontGlyph* glyph = font->GetGlyph(static_cast<int32_t>(c));
        ASSERT_NE(glyph, nullptr);
        // GetGlyph may hand back the fallback glyph, so a non-null result proves little; the
        // character has to match too.
        EXPECT_EQ(glyph->character, c);
      }
      if (!table[i].optionTexts) continue;
      for (const char* text : kGameOptionTexts) {
        // UTF8_ReadChar moves p past the character it read, which is why the loop has no step of
        // its own.
        for (const char* p = text; *p != 0;) {
          const uint32_t c = UTF8_ReadChar(&p);
          const FontGlyph* glyph = font->GetGlyph(static_cast<int32_t>(c));
          ASSERT_NE(glyph, nullptr) << text;
          EXPECT_EQ(glyph->character, c) << text;
          EXPECT_GT(glyph->w, 0) << text;
        }
      }
    }
  }

  // As a fixture member it is constructed before SetUp and destroyed after TearDown, so it spans
  // both.
  CaptureConsoles consoles;
};

TEST_F(GameArt, TheSpritesAndPagesReadBack) {
  DataFileWriter w;
  // The font writer takes the layout returned here, so the art has to be written first.
  const GameArtLayout layout = writeGameArt(w);
  writeGameFonts(w, layout);
  writeGameArtPages(w);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  EXPECT_EQ(layout.spriteCount, static_cast<int32_t>(GameSprites_Table().size()));
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "art.win", &error));
  Read(image);
  Check();
  // Only a fresh build has a layout to give the expected page count, so this check is not part of
  // Check.
  EXPECT_EQ(static_cast<int32_t>(g_PageTextures.size()), layout.pageCount);
}

TEST_F(GameArt, TheGamesDataFileHoldsThem) {
  std::string path = testprograms::kRunner;
  // Keeps the folder with its slash: "out/runner" gives "out/data.win". Without a slash, npos + 1
  // wraps to 0 and the path is plain "data.win".
  path = path.substr(0, path.find_last_of('/') + 1) + "data.win";
  GameImage image;
  GameFileError error;
  // A data file that does not load skips the test instead of failing it, so the suite can run
  // without one beside the runner.
  if (!image.LoadFile(path, &error)) GTEST_SKIP() << "no " << path;
  Read(image);
  Check();
}

// The game draws with the built-in shaders: its shader chunk holds only the
// three distance-field text shaders the runner finds by name.
TEST_F(GameArt, TheGamesShaderChunkHoldsTheTextShaders) {
  std::string path = testprograms::kRunner;
  path = path.substr(0, path.find_last_of('/') + 1) + "data.win";
  GameImage image;
  GameFileError error;
  if (!image.LoadFile(path, &error)) GTEST_SKIP() << "no " << path;
  // The second argument makes the walk include empty chunks, so an empty SHDR chunk would also end
  // the search.
  GameChunkWalker walker(image, true);
  GameChunk chunk;
  while (walker.Next(&chunk) && !chunk.Is("SHDR")) {
  }
  // The loop also ends when the chunks run out, so the tag tells whether the search succeeded.
  ASSERT_TRUE(chunk.Is("SHDR"));
  ASSERT_TRUE(Shader_LoadChunk(image, chunk, &error)) << error.Text();
  // The exact count together with the three lookups below rules out a further shader in the chunk.
  EXPECT_EQ(Shader_Count(), 3);
  for (const char* name : {"__tg_sdf_shader", "__tg_sdf_effect_shader", "__tg_sdf_blur_shader"})
    EXPECT_GE(Shader_Find(name), 0) << name;
  // Reset does not touch the shader table, so the test empties it itself.
  Shader_FreeAll();
}

}  // namespace
