// The texture chunks written by our writers and read back by the runner's
// readers, and damaged chunks: each gives an error naming the file, the item
// and the byte offset, and the read fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DataFile/DataFile_ChunkReader.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/TextureChunks.h"
#include "Particle/Particle_Main.h"
#include "Runner/Runner_Load.h"
#include "graphics/TextureTestSupport.h"

namespace {

// A missing chunk is recorded as a failure and an empty chunk is returned, because the fatal
// ASSERT macros cannot be used in a function that returns a value. The test therefore runs on
// after it.
GameChunk TextureChunkOf(const GameImage& image, const char* tag) {
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk))
    if (chunk.Is(tag)) return chunk;
  ADD_FAILURE() << "no chunk " << tag;
  return GameChunk{};
}

// Reads the lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before the
// shift, since a value of 0x80 or more moved up by 24 bits does not fit a signed int. The caller
// must make sure that four bytes are there.
uint32_t TextureLe32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest first. The file keeps its length, so offsets worked out
// beforehand stay right after a change.
void TexturePut32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A test builds the file with Write() or with its own writer calls, may change the bytes, and then
// reads them with Load() or single chunk readers. The readers fill global tables, which the base
// fixture empties around each test.
class TextureChunks : public TextureTest {
 protected:
  // A file with the four texture chunks: two page entries, two pages (one
  // stored, one outside the file), an embedded image and two groups.
  void Write() {
    // The values all differ apart from the final page number, so two swapped fields would show.
    // The entries name the pages crosswise, the first page 1 and the second page 0, and the -3
    // checks that the sign survives.
    TexturePageFields first{1, 2, 30, 40, 5, 6, 31, 41, 50, 60, 1};
    TexturePageFields second = texturePageFor(-3, 7, 8, 9, 0);
    // This fills in the labels of the entries, so it has to come before the embedded image, which
    // refers to the second entry by its label.
    writeTexturePages(w, {first, second}, &entries);
    writeEmbeddedImages(w, {{"fallbacktexture", entries[1]}});
    TextureGroupFields fixed{"Default", std::nullopt, ".png", 0, {0}, {3, 4}, {}, {9}};
    // Page 7 is deliberately out of range, as the file has only two pages.
    TextureGroupFields dynamic{"__TG__late", std::string("pages"), ".qoi", 1, {1, 7}, {}, {2}, {}};
    writeTextureGroups(w, {fixed, dynamic});
    TextureFields stored;
    stored.flags = 1;
    stored.mipLevels = 3;
    stored.bytes = TextureRawImage(16, 8);
    // No image bytes are given, so the size has to come from the record itself. For the stored
    // page above it comes from the image.
    TextureFields outside;
    outside.width = 64;
    outside.height = 32;
    outside.groupFileNumber = 5;
    writeTextures(w, {stored, outside});
    w.addStringTable();
    bytes = w.build();
  }

  // Reads the chunks in order and stops at the first that fails, so the error is that of the
  // damaged chunk. The pages come last: TXTR_Load needs the page entries to turn their page
  // numbers into slots, and it resolves and marks the groups that are already read. If the file as
  // a whole is refused, the two outputs are left as they were.
  bool Load(std::string* errorText = nullptr, uint64_t* errorOffset = nullptr) {
    GameFileError error;
    if (!image.LoadBytes(bytes.data(), bytes.size(), "textures.win", &error)) return false;
    WAD_SetImage(&image);
    GameChunk tpag = TextureChunkOf(image, "TPAG");
    const bool ok = TPAG_Load(image, tpag, &error) && EmbeddedImages_Load(image, TextureChunkOf(image, "EMBI"), &error) &&
                    TextureGroups_Load(image, TextureChunkOf(image, "TGIN"), &error) &&
                    TXTR_Load(image, TextureChunkOf(image, "TXTR"), &tpag, &error);
    if (errorText) *errorText = error.Text();
    if (errorOffset) *errorOffset = error.offset;
    return ok;
  }

  void TearDown() override {
    TextureTest::TearDown();
    // The image is a member and is destroyed with the fixture after this call, so the global
    // pointer to it must not stay set.
    WAD_SetImage(nullptr);
  }

  DataFileWriter w;
  // Labels become file offsets through labelOffset() once the file is built.
  std::vector<DataFileLabel> entries;
  std::vector<uint8_t> bytes;
  GameImage image;
};

TEST_F(TextureChunks, EveryFieldComesBack) {
  Write();
  ASSERT_TRUE(Load());
  // Looking the entry up by its offset in the file is how other chunks refer to it, so this checks
  // the lookup along with the fields.
  const TexturePageEntry* e = TexturePageEntry_At(image, static_cast<uint32_t>(w.labelOffset(entries[0])));
  ASSERT_NE(e, nullptr);
  const int16_t got[] = {e->x, e->y, e->width, e->height, e->xOffset, e->yOffset, e->cropWidth, e->cropHeight,
                         e->untrimmedWidth, e->untrimmedHeight};
  const int16_t want[] = {1, 2, 30, 40, 5, 6, 31, 41, 50, 60};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
  const TexturePageEntry* f = TexturePageEntry_At(image, static_cast<uint32_t>(w.labelOffset(entries[1])));
  EXPECT_EQ(f->x, -3);

  // Pages: page numbers became slot indices.
  ASSERT_EQ(g_PageTextures.size(), 2u);
  // The entries now hold slots instead of page numbers, still crosswise: the first entry leads to
  // the second page.
  EXPECT_EQ(e->texture, g_PageTextures[1].slot);
  EXPECT_EQ(f->texture, g_PageTextures[0].slot);
  const CTexture* stored = Texture_Get(g_PageTextures[0].slot);
  const CTexture* outside = Texture_Get(g_PageTextures[1].slot);
  // The stored page has its texture right after loading. The other has none until it is requested,
  // but its size and inverse size are known already, so it can be measured before that.
  ASSERT_NE(stored->texture, nullptr);
  EXPECT_EQ(stored->width, 16);
  EXPECT_EQ(stored->mipLevels, 3);
  EXPECT_EQ(stored->texture->maxMipLevel, 3);
  EXPECT_TRUE(stored->texture->flags & kD3DTex_WantsMips);
  EXPECT_EQ(outside->texture, nullptr);
  EXPECT_EQ(outside->width, 64);
  EXPECT_EQ(outside->height, 32);
  EXPECT_FLOAT_EQ(outside->invGpuWidth, 1.0f / 64);
  EXPECT_EQ(outside->groupFileNumber, 5);
  EXPECT_EQ(outside->pageNumber, 1);

  // Entries are handed out as handles.
  EXPECT_EQ(TextureEntry_RegisteredCount(), 2);
  // Going to a handle and back must give the very same entry, not an equal copy.
  EXPECT_EQ(TextureEntry_FromHandle(TextureEntry_HandleOf(e)), e);

  // Embedded images.
  ASSERT_EQ(g_EmbeddedImages.size(), 1u);
  EXPECT_STREQ(g_EmbeddedImages[0].name, "fallbacktexture");
  // The image points at the entry in the table itself, the second one, whose label it was written
  // with.
  EXPECT_EQ(g_EmbeddedImages[0].entry, f);

  // Groups, with their pages resolved to slots and marked.
  ASSERT_EQ(g_TextureGroups.size(), 2u);
  const TextureGroup& fixed = g_TextureGroups[0];
  const TextureGroup& dynamic = g_TextureGroups[1];
  EXPECT_STREQ(fixed.name, "Default");
  EXPECT_EQ(fixed.directory, nullptr);
  EXPECT_STREQ(fixed.extension, ".png");
  EXPECT_TRUE(fixed.loaded);
  EXPECT_EQ(fixed.sprites, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(fixed.tilesets, (std::vector<int32_t>{9}));
  EXPECT_STREQ(dynamic.directory, "pages");
  EXPECT_EQ(dynamic.type, kTextureGroupDynamic);
  EXPECT_FALSE(dynamic.loaded);
  EXPECT_EQ(dynamic.fonts, (std::vector<int32_t>{2}));
  // Page 7 does not exist: kept as it is.
  EXPECT_EQ(dynamic.textures, (std::vector<int32_t>{g_PageTextures[1].slot, 7}));
  // Only the second page is listed by the dynamic group, so each page carries the index of a
  // different group.
  EXPECT_EQ(outside->groupIndex, 1);
  EXPECT_TRUE(outside->internalGroup);
  EXPECT_EQ(stored->groupIndex, 0);
  EXPECT_FALSE(stored->internalGroup);
}

// Here the groups are read after the pages, so TXTR_Load found none to resolve and the two calls
// below have to do it. Marking comes second because it goes through the slots that resolving puts
// into the lists.
TEST_F(TextureChunks, GroupsReadAfterThePagesStillFindTheirSlots) {
  Write();
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "textures.win", &error));
  GameChunk tpag = TextureChunkOf(image, "TPAG");
  ASSERT_TRUE(TXTR_Load(image, TextureChunkOf(image, "TXTR"), &tpag, &error));
  // The loader resolves the groups when it reads them after the pages.
  ASSERT_TRUE(TextureGroups_Load(image, TextureChunkOf(image, "TGIN"), &error));
  TextureGroups_ResolvePages();
  TextureGroups_MarkTextures();
  EXPECT_EQ(g_TextureGroups[1].textures[0], g_PageTextures[1].slot);
  EXPECT_EQ(Texture_Get(g_PageTextures[1].slot)->groupIndex, 1);
}

TEST_F(TextureChunks, AnotherEmbeddedImageVersionIsNotRead) {
  writeTexturePages(w, {texturePageFor(0, 0, 4, 4, 0)}, &entries);
  writeEmbeddedImages(w, {{"fallbacktexture", entries[0]}}, 2);
  w.addStringTable();
  bytes = w.build();
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "v2.win", &error));
  // The reader returns false both for a version it does not know and for damage. Only the empty
  // error text tells a caller that the file is not broken.
  EXPECT_FALSE(EmbeddedImages_Load(image, TextureChunkOf(image, "EMBI"), &error));
  EXPECT_TRUE(error.what.empty()) << "refused, not damaged";
  EXPECT_TRUE(g_EmbeddedImages.empty());
}

// An embedded image named after a particle shape replaces the shape while
// its game data is loaded; loading other data forgets it with the image.
TEST_F(TextureChunks, ParticleShapeImagesGoWithTheirGameData) {
  writeGameHeader(w, GameHeaderFields{});
  writeTexturePages(w, {texturePageFor(0, 0, 4, 4, 0)}, &entries);
  writeEmbeddedImages(w, {{"pt_shape_disk", entries[0]}});
  w.addStringTable();
  bytes = w.build();
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "shapes.win", &error));
  ASSERT_TRUE(LoadGameChunks(image)) << Runner_GetLoadError();
  ASSERT_EQ(g_EmbeddedImages.size(), 1u);
  // The name pt_shape_disk belongs to shape 1. Shape 0 is checked as well, to show that the image
  // does not spill over to a neighbour.
  EXPECT_EQ(Particle_GetShapeOverride(1), g_EmbeddedImages[0].entry);
  EXPECT_EQ(Particle_GetShapeOverride(0), nullptr);

  // The second file has no embedded images at all, so nothing in it could replace the old
  // override. It must go because other data is loaded.
  DataFileWriter plain;
  writeGameHeader(plain, GameHeaderFields{});
  plain.addStringTable();
  const std::vector<uint8_t> none = plain.build();
  GameImage noImages;
  ASSERT_TRUE(noImages.LoadBytes(none.data(), none.size(), "plain.win", &error));
  ASSERT_TRUE(LoadGameChunks(noImages)) << Runner_GetLoadError();
  for (int32_t shape = 0; shape < 14; ++shape) EXPECT_EQ(Particle_GetShapeOverride(shape), nullptr) << shape;
}

// Each case changes one field of a good file, and the error must name the file and the item. Some
// damage is subtle: adding 1 to an entry offset keeps it inside the file but makes it odd, and
// adding 2 keeps it even but makes it point between the entries listed in the table.
TEST_F(TextureChunks, DamagedChunksFailWithWhereAndWhat) {
  Write();
  const std::vector<uint8_t> good = bytes;
  auto data = [&](const char* tag) { return w.chunkDataOffset(tag); };
  const size_t tpag = data("TPAG"), tgin = data("TGIN"), embi = data("EMBI"), txtr = data("TXTR");
  // The offsets in the tables count from the start of the file. In the group chunk the version and
  // the count come first, so the first record's offset is at 8. The page chunk has only a count
  // before it, so there it is at 4.
  const uint32_t group0 = TextureLe32(good, tgin + 8);
  const uint32_t page0 = TextureLe32(good, txtr + 4);
  // A position 100 bytes beyond the end, so no record can begin there.
  const uint32_t past = static_cast<uint32_t>(good.size() + 100);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // This is not always the field that was changed. A bad record offset is reported at the place
    // it points to, and a bad image length, written at 8 in the page record, at 24 in that record.
    // Zero means the position is not checked.
    uint64_t offset;  // where the error points
    const char* says;
  } cases[] = {
      {"page entry outside the file", [&](auto& b) { TexturePut32(b, tpag + 8, past); }, tpag + 8,
       "texture page entry 1 at file offset"},
      {"page entry at an odd offset", [&](auto& b) { TexturePut32(b, tpag + 4, TextureLe32(b, tpag + 4) + 1); },
       tpag + 4, "texture page entry 0"},
      {"page entry count", [&](auto& b) { TexturePut32(b, tpag, 0x40000000); }, tpag, "texture page table"},
      {"group version", [&](auto& b) { TexturePut32(b, tgin, 2); }, tgin, "version 2"},
      {"group count", [&](auto& b) { TexturePut32(b, tgin + 4, 0x10000000); }, tgin + 4, "texture group table"},
      {"group record", [&](auto& b) { TexturePut32(b, tgin + 8, past); }, past, "texture group 0: its record"},
      {"group name", [&](auto& b) { TexturePut32(b, group0, past); }, group0, "texture group 0: name"},
      {"group list count",
       [&](auto& b) { TexturePut32(b, TextureLe32(b, group0 + 16), 0x7fffffff); },
       0 /* the list */, "texture group 0: texture list of 2147483647 entries"},
      {"group list offset", [&](auto& b) { TexturePut32(b, group0 + 20, past); }, group0 + 20,
       "texture group 0: sprite list"},
      {"embedded image count", [&](auto& b) { TexturePut32(b, embi + 4, 1000); }, embi + 4, "embedded image table"},
      {"embedded image entry", [&](auto& b) { TexturePut32(b, embi + 12, past); }, embi + 12,
       "embedded image 0 (\"fallbacktexture\")"},
      {"embedded image name", [&](auto& b) { TexturePut32(b, embi + 8, past); }, embi + 8, "embedded image name"},
      {"embedded image entry between listed entries",
       [&](auto& b) { TexturePut32(b, embi + 12, TextureLe32(b, tpag + 4) + 2); }, embi + 12,
       "is not an entry of the page-entry chunk"},
      {"page record", [&](auto& b) { TexturePut32(b, txtr + 4, past); }, past, "texture 0: its record"},
      {"page image", [&](auto& b) { TexturePut32(b, page0 + 8, 0x7fffffff); }, page0 + 24,
       "texture 0: image of 2147483647 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is taken down and set up by hand so that every case starts with empty tables,
    // and the bytes are copied anew from the good file so that damage does not add up.
    TearDown();
    SetUp();
    bytes = good;
    c.damage(bytes);
    std::string text;
    uint64_t offset = 0;
    // Counted after the new set-up and before the load, so it also covers the two page cases,
    // where the reader itself must fail before it makes a slot.
    const int32_t slotsBefore = g_TextureCount;
    EXPECT_FALSE(Load(&text, &offset));
    EXPECT_NE(text.find("textures.win"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.offset != 0) {
      EXPECT_EQ(offset, c.offset) << text;
    }
    EXPECT_EQ(g_TextureCount, slotsBefore) << "no slot made from a damaged chunk";
  }
}

}  // namespace
