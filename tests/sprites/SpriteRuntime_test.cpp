// Sprites made at run time: strips cut into frames, the trimmed page entries
// of an asynchronous load, the sprite an asynchronous load builds, and the
// table operations behind sprite_add, sprite_add_ext and sprite_delete with
// their failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_TextureGroup.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "Extension/Extension_RunnerInterface.h"
#include "Network/Network_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_Runtime.h"
#include "Support/Support_Data_Structures.h"
#include "core/ValueTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempSaveArea.h"
#include "ImageEncode.h"
#include "support/TestPatience.h"

namespace {

using valuetest::Str;

// A strip of width x height RGBA pixels (as the decoders give them), all
// transparent until Set.
struct Strip {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  Strip(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w * h), 0) {}
  Strip& Set(int32_t x, int32_t y, uint32_t value = 0xFF000000u) {
    pixels[static_cast<size_t>(y * width + x)] = value;
    return *this;
  }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(pixels.data()); }
};

// ---------------------------------------------------------------------------
// Strips

TEST(SpriteStrips, FrameCountsCutTheStripIntoFramesOfEqualWidth) {
  struct Case {
    int32_t frames;
    int32_t expectFrames;
    int32_t expectWidth;
  };
  const Case cases[] = {{4, 4, 32}, {0, 1, 128}, {3, 3, 42}, {1, 1, 128}};
  Strip strip(128, 32);
  for (int32_t x = 0; x < 128; ++x) strip.Set(x, x % 32, 0xFF000000u | static_cast<uint32_t>(x));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    CSprite s;
    s.ResetToNew();
    ASSERT_TRUE(s.LoadFromPixels(strip.pixels.data(), 128, 32, c.frames, SPRITE_COLLISION_BOX, true, false, 5, 6, true));
    EXPECT_EQ(s.m_numb, c.expectFrames);
    EXPECT_EQ(s.m_width, c.expectWidth);
    EXPECT_EQ(s.m_height, 32);
    EXPECT_EQ(s.m_xOrigin, 5);
    EXPECT_EQ(s.m_yOrigin, 6);
    ASSERT_EQ(s.m_bitmaps.size(), static_cast<size_t>(c.expectFrames));
    ASSERT_EQ(s.m_ppTPE.size(), static_cast<size_t>(c.expectFrames));
    EXPECT_TRUE(s.m_ownsPageEntries);
    // Frame i starts at column i x width of the strip.
    const int32_t last = c.expectFrames - 1;
    SpriteFramePixels f;
    ASSERT_TRUE(SpriteBitmap_Pixels(s.m_bitmaps[static_cast<size_t>(last)], &f));
    const int32_t column = last * c.expectWidth;
    EXPECT_EQ(f.pixels[static_cast<size_t>((column % 32) * f.width)], 0xFF000000u | static_cast<uint32_t>(column));
    EXPECT_EQ(SpritePageEntry_Read(s.GetFramePageEntry(last)).untrimmedWidth, c.expectWidth);
    // sprite_add's box collision builds no mask, even for a transparent image.
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
  }
}

TEST(SpriteStrips, PreciseTransparentStripsGetMasksAndAnAutomaticBox) {
  Strip strip(16, 8);
  strip.Set(3, 2).Set(12, 5);  // frame 0 at (3, 2), frame 1 at (4, 5)
  CSprite s;
  s.ResetToNew();
  s.LoadFromPixels(strip.pixels.data(), 16, 8, 2, SPRITE_COLLISION_PRECISE, true, false, 0, 0, true);
  ASSERT_NE(s.GetFrameMask(1), nullptr);
  EXPECT_EQ(s.GetFrameMask(0)[2], 0x10);  // row 2: x 3
  EXPECT_EQ(s.GetFrameMask(1)[5], 0x08);  // row 5: x 4
  EXPECT_EQ(s.m_bboxLeft, 3);
  EXPECT_EQ(s.m_bboxTop, 2);
  EXPECT_EQ(s.m_bboxRight, 4);
  EXPECT_EQ(s.m_bboxBottom, 5);
}

TEST(SpriteStrips, NoPixelsLeaveAnEmptySprite) {
  CSprite s;
  s.ResetToNew();
  EXPECT_TRUE(s.LoadFromPixels(nullptr, 0, 0, 2, SPRITE_COLLISION_PRECISE, true, false, 0, 0, true));
  EXPECT_TRUE(s.m_bitmaps.empty());
  EXPECT_EQ(s.GetFrameMask(0), nullptr);
}

// ---------------------------------------------------------------------------
// Asynchronous loads

TEST(SpriteAsync, DecodedStripsGetTrimmedEntriesPerFrame) {
  Strip strip(128, 32);
  strip.Set(70, 10);                 // frame 2's only pixel
  strip.Set(1, 3).Set(30, 20);       // frame 0
  strip.Set(100, 31, 0x01000000u);   // frame 3: alpha 1 counts
  std::vector<SpriteOwnPageEntry> records(4);
  TexturePageEntry* entries[4] = {records[0].Get(), records[1].Get(), records[2].Get(), records[3].Get()};
  const SpriteStripBox box = Sprite_TrimStripFrames(strip.Bytes(), 128, 32, 4, entries);

  const SpritePageEntryValues two = SpritePageEntry_Read(entries[2]);
  EXPECT_EQ(two.x, 70);
  EXPECT_EQ(two.y, 10);
  EXPECT_EQ(two.width, 1);
  EXPECT_EQ(two.height, 1);
  EXPECT_EQ(two.xOffset, 6);
  EXPECT_EQ(two.yOffset, 10);
  EXPECT_EQ(two.cropWidth, 1);
  EXPECT_EQ(two.untrimmedWidth, 32);
  EXPECT_EQ(two.untrimmedHeight, 32);
  EXPECT_EQ(two.texture, -1);

  const SpritePageEntryValues zero = SpritePageEntry_Read(entries[0]);
  EXPECT_EQ(zero.x, 1);
  EXPECT_EQ(zero.width, 30);
  EXPECT_EQ(zero.height, 18);
  // Frame 1 has no visible pixel: a 1 x 1 entry at its corner.
  const SpritePageEntryValues one = SpritePageEntry_Read(entries[1]);
  EXPECT_EQ(one.x, 32);
  EXPECT_EQ(one.width, 1);
  EXPECT_EQ(one.cropHeight, 1);
  EXPECT_EQ(one.xOffset, 0);

  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.right, 30);  // frame 0's column 30; frame 2's 70 - 64 and frame 3's 100 - 96 are less
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.bottom, 31);

  const SpriteStripBox none = Sprite_TrimStripFrames(Strip(8, 8).Bytes(), 8, 8, 2, nullptr);
  EXPECT_EQ(none.left, 0);
  EXPECT_EQ(none.right, 0);
}

TEST(SpriteAsync, AFinishedRequestBuildsTheSpriteFromItsEntriesAndBox) {
  std::vector<SpriteOwnPageEntry> records(4);
  TexturePageEntry* entries[4] = {records[0].Get(), records[1].Get(), records[2].Get(), records[3].Get()};
  Strip strip(128, 32);
  strip.Set(70, 10);
  const SpriteStripBox box = Sprite_TrimStripFrames(strip.Bytes(), 128, 32, 4, entries);
  SpriteLoadRequest request;
  request.frameCount = 4;
  request.width = 128;
  request.height = 32;
  request.xOrigin = 16;
  request.yOrigin = 2;
  request.frameEntries = entries;
  request.boxLeft = box.left;
  request.boxRight = box.right;
  request.boxTop = box.top;
  request.boxBottom = box.bottom;

  CSprite s;
  s.ResetToNew();
  ASSERT_TRUE(s.CompleteAsyncLoad(&request));
  EXPECT_EQ(s.m_numb, 4);
  EXPECT_EQ(s.m_width, 32);
  EXPECT_EQ(s.m_height, 32);
  EXPECT_EQ(s.m_xOrigin, 16);
  EXPECT_EQ(s.m_collisionKind, SPRITE_COLLISION_BOX);
  EXPECT_FALSE(s.m_transparent);
  EXPECT_TRUE(s.m_ownsPageEntries);
  EXPECT_EQ(s.m_bboxLeft, 6);
  EXPECT_EQ(s.m_bboxTop, 10);
  EXPECT_EQ(s.m_cullRadius, 34);  // origin (16, 2): the corner (0, 32) is sqrt(256 + 900) away
  EXPECT_EQ(SpritePageEntry_Read(s.GetFramePageEntry(2)).x, 70);
  EXPECT_EQ(s.m_textures.size(), 1u);  // one texture for the whole strip
  EXPECT_EQ(SpritePageEntry_Read(s.GetFramePageEntry(2)).texture, s.m_textures[0]);
  EXPECT_TRUE(s.m_bitmaps.empty());
  EXPECT_EQ(s.GetFrameMask(0), nullptr);
  request.frameEntries = nullptr;  // the records are this test's
}

// ---------------------------------------------------------------------------
// The table operations

class SpriteRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sprite_ResetTable();
    area = std::make_unique<TempSaveArea>("corvid-sprites");
    ASSERT_FALSE(area->base.empty());
    base = area->base;
    oldDebug = g_pDebugConsole;
    g_pDebugConsole = &quiet;
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    g_pDebugConsole = oldDebug;
    Sprite_ResetTable();
    area.reset();
  }
  void Write(const std::string& relative, const std::string& bytes) {
    std::FILE* f = std::fopen((base + "/" + relative).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The newest ds_map holding a "status" (the event's; posting may make other
  // maps, such as the record's header map), or null when none was made since
  // `before`.
  static CDS_Map* NewestMap(int32_t before) {
    int32_t last = -1, slots = 0;
    DsMap_CountUsed(&last, &slots);
    for (int32_t i = last; i > before; --i) {
      CDS_Map* map = DsMap_Get(i);
      if (map && map->Find(Str("status").get())) return map;
    }
    return nullptr;
  }
  static int32_t LastMap() {
    int32_t last = -1, slots = 0;
    DsMap_CountUsed(&last, &slots);
    return last;
  }
  static double Number(CDS_Map* map, const char* key) {
    DsMapEntry* e = map->Find(Str(key).get());
    return e ? e->m_value.val : -999;
  }

  std::unique_ptr<TempSaveArea> area;
  std::string base;
  DummyConsole quiet;
  tagIConsole* oldDebug = nullptr;
};

TEST_F(SpriteRuntimeTest, EmptySpritesAreNamedByTheirIndexAndDeletingLeavesTheSlot) {
  Sprite_AddEmpty();
  const int32_t b = Sprite_AddEmpty();
  EXPECT_EQ(b, 1);
  EXPECT_STREQ(Sprite_GetName(b), "__newsprite1");
  EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
  ASSERT_NE(Sprite_Get(b), nullptr);
  EXPECT_EQ(Sprite_Get(b)->m_index, 1);
  EXPECT_FLOAT_EQ(Sprite_Get(b)->m_playbackSpeed, 30);
  EXPECT_EQ(Sprite_Get(b)->m_numb, 0);

  EXPECT_TRUE(Sprite_Delete(b));
  EXPECT_FALSE(Sprite_Delete(b));
  EXPECT_FALSE(Sprite_Delete(7));
  EXPECT_STREQ(Sprite_GetName(b), "<undefined>");
  EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
  EXPECT_EQ(Sprite_Count(), 2);  // slots never renumber
  EXPECT_EQ(Sprite_CountUsed(), 1);
  EXPECT_EQ(Sprite_AddEmpty(), 2);

  int32_t index = -1;
  int32_t* record = Sprite_AddForExtension(&index, 10, 20, 30, 40);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(record[1], 30);
  EXPECT_EQ(record[2], 10);
  EXPECT_EQ(record[4], 40);
  delete[] record;
}

TEST_F(SpriteRuntimeTest, FailedImmediateAddsDropTheNewSlotAndPostNothing) {
  Write("save/notes.json", "{}");
  Write("bundle/shape.tgs", "x");
  Write("save/plain.txt", "not an image");
  Sprite_AddEmpty();
  const int32_t maps = LastMap();
  for (const char* name : {"missing.png", "notes.json", "shape.tgs", "plain.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sprite_Add(name, 1, 0, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Count(), 1);
    EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
  }
  EXPECT_EQ(NewestMap(maps), nullptr);
  EXPECT_FALSE(Sprite_Replace(0, "missing.png", 1, 1, false, false, true, 0, 0));
  EXPECT_FALSE(Sprite_Replace(5, "plain.txt", 1, 1, false, false, true, 0, 0));
}

// A damaged JPEG (a good one cut short) raises the decoder's script error
// from sprite_add and sprite_replace; the file's bytes go on that path, and
// so does sprite_add's new slot.
TEST_F(SpriteRuntimeTest, ADamagedJpegRaisesItsErrorAndKeepsNothing) {
  std::vector<uint8_t> samples(256 * 256 * 3);
  std::mt19937 random(9);
  for (uint8_t& b : samples) b = uint8_t(random());
  std::vector<uint8_t> jpeg = ImageEncode_Jpeg(samples.data(), 256, 256, 3, JCS_RGB, 95);
  jpeg.resize(jpeg.size() * 3 / 4);
  ASSERT_GT(jpeg.size(), 16384u);  // well past the pools' sizes: the leak shows in the large blocks
  Write("save/cut.jpg", std::string(jpeg.begin(), jpeg.end()));
  Sprite_AddEmpty();
  Runtime_SetGameLoadedOverride(1);
  struct Restore {
    ~Restore() { Runtime_SetGameLoadedOverride(-1); }
  } restore;
  CaptureConsoles console;
  int64_t before = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The first error sets up what every error report uses.
    if (round == 1) MemoryManager_GetLargeStats(&before, nullptr, nullptr);
    if (round % 2 == 0) {
      EXPECT_THROW(Sprite_Add("cut.jpg", 1, 0, false, false, false, 0, 0), TGCSLException);
    } else {
      EXPECT_THROW(Sprite_Replace(0, "cut.jpg", 1, 0, false, false, false, 0, 0), TGCSLException);
    }
    EXPECT_EQ(Sprite_Count(), 1) << "sprite_add's slot stays";
    EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
  }
  int64_t after = 0;
  MemoryManager_GetLargeStats(&after, nullptr, nullptr);
  EXPECT_LT(after - before, int64_t(jpeg.size())) << "the file's bytes stay after each load";
}

TEST_F(SpriteRuntimeTest, AsynchronousAddsOfMissingFilesPostStatusMinusThree) {
  const int32_t maps = LastMap();
  EXPECT_EQ(Sprite_AddExt("missing.png", 4, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Count(), 0);
  CDS_Map* event = NewestMap(maps);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(Number(event, "status"), -3);
  EXPECT_EQ(Number(event, "id"), -1);
  EXPECT_EQ(Number(event, "http_status"), 0);
  DsMapEntry* name = event->Find(Str("filename").get());
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(RValue_GetCString(&name->m_value), "missing.png");
  Run_ClearDeferredCallbacks();  // the posted records and their maps
}

// Pumps the request list until `done` holds (at most until the test
// program's deadline).
template <class Done>
void PumpUntil(Done done) {
  const auto end = testpatience::Deadline();
  while (!done() && std::chrono::steady_clock::now() < end) {
    AsyncRequest_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(SpriteRuntimeTest, URLAddsReturnTheIndexAtOnceAndFillTheSpriteWhenTheDownloadArrives) {
  Strip strip(8, 2);
  strip.Set(0, 0, 0xFF0000FFu).Set(7, 1, 0xFF00FF00u);
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(strip.Bytes(), strip.width, strip.height, &png));
  LoopbackHttpServer server(std::string(png.begin(), png.end()), 1);
  ASSERT_NE(server.port, 0);

  const int32_t index = Sprite_Add(server.Url("/ball.png").c_str(), 2, 0, false, false, false, 0, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Sprite_Find("__newsprite0"), 0);
  ASSERT_NE(Sprite_Get(index), nullptr);
  EXPECT_EQ(Sprite_Get(index)->m_numb, 0);  // empty until the download arrives
  PumpUntil([&] { return AsyncRequest_Count() == 0; });
  EXPECT_EQ(Sprite_Get(index)->m_numb, 2);
  EXPECT_EQ(Sprite_Get(index)->m_width, 4);
  EXPECT_EQ(Sprite_Get(index)->m_height, 2);
}

// An extension's sprite download through the runner interface: a new empty
// sprite and its payload (slot 38), the GET (slot 33) finished by slot 36,
// which fills the sprite, and slot 37, which frees the payload.
TEST_F(SpriteRuntimeTest, RunnerInterfaceDownloadsFillTheSpriteTheyMade) {
  Strip strip(8, 2);
  strip.Set(0, 0, 0xFF0000FFu);
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(strip.Bytes(), strip.width, strip.height, &png));
  LoopbackHttpServer server(std::string(png.begin(), png.end()), 1);
  ASSERT_NE(server.port, 0);
  TGRunnerInterface t{};
  RunnerInterface_Fill(&t);
  int32_t index = -1;
  void* payload = t.SpriteForDownload(&index, 0.0f, 0.0f, 2, 0);
  ASSERT_NE(payload, nullptr);
  ASSERT_NE(Sprite_Get(index), nullptr);
  EXPECT_EQ(Sprite_Get(index)->m_numb, 0);
  t.HttpGet(server.Url("/ext.png").c_str(), t.ImageDownloadDone, t.ImageDownloadCleanup, payload);
  PumpUntil([&] { return AsyncRequest_Count() == 0; });
  EXPECT_EQ(Sprite_Get(index)->m_numb, 2);
  EXPECT_EQ(Sprite_Get(index)->m_width, 4);
}

// A damaged JPEG downloaded for sprite_add raises the decoder's error from
// the pump; the event's map, made before the decode, goes with it.
TEST_F(SpriteRuntimeTest, ADamagedJpegDownloadRaisesItsErrorAndKeepsNoMap) {
  std::vector<uint8_t> samples(64 * 64 * 3, 0x80);
  std::vector<uint8_t> jpeg = ImageEncode_Jpeg(samples.data(), 64, 64, 3, JCS_RGB, 90);
  jpeg.resize(jpeg.size() / 2);
  LoopbackHttpServer server(std::string(jpeg.begin(), jpeg.end()), 1);
  ASSERT_NE(server.port, 0);
  Runtime_SetGameLoadedOverride(1);
  struct Restore {
    ~Restore() { Runtime_SetGameLoadedOverride(-1); }
  } restore;
  CaptureConsoles console;
  const int32_t maps = LastMap();
  const int32_t index = Sprite_Add(server.Url("/cut.jpg").c_str(), 1, 0, false, false, false, 0, 0);
  EXPECT_EQ(index, 0);
  bool raised = false;
  const auto end = testpatience::Deadline();
  while (AsyncRequest_Count() > 0 && std::chrono::steady_clock::now() < end) {
    try {
      AsyncRequest_Pump();
    } catch (const TGCSLException&) {
      raised = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(NewestMap(maps), nullptr) << "the event's map stays";
  EXPECT_EQ(Sprite_Get(index)->m_numb, 0);
}

TEST_F(SpriteRuntimeTest, URLAddsOfARefusedConnectionStayEmptyAndSayWhy) {
  TextConsole lines;
  g_pDebugConsole = &lines;
  const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::ClosedPort()) + "/ball.png";
  const int32_t index = Sprite_Add(url.c_str(), 1, 0, false, false, false, 0, 0);
  PumpUntil([&] { return AsyncRequest_Count() == 0; });
  g_pDebugConsole = &quiet;
  EXPECT_EQ(Sprite_Get(index)->m_numb, 0);
  EXPECT_EQ(lines.text.rfind("HttpError:curl_easy_perform: ", 0), 0u) << lines.text;
}

TEST_F(SpriteRuntimeTest, ImageFilesBecomeStripsAndTheSaveAreaWinsOverTheBundle) {
  // 128 x 32: the bundle's copy is opaque red at (0, 0), the save area's
  // opaque green at (40, 0).
  Strip bundle(128, 32), save(128, 32);
  bundle.Set(0, 0, 0xFF0000FFu);
  save.Set(40, 0, 0xFF00FF00u);
  ASSERT_TRUE(PNG_WriteFileAtPath((base + "/bundle/strip.png").c_str(), bundle.pixels.data(), 128, 32));
  ASSERT_TRUE(PNG_WriteFileAtPath((base + "/save/strip.png").c_str(), save.pixels.data(), 128, 32));
  ASSERT_TRUE(PNG_WriteFileAtPath((base + "/bundle/only.png").c_str(), bundle.pixels.data(), 128, 32));

  const int32_t a = Sprite_Add("strip.png", 4, 0, false, false, false, 1, 2);
  ASSERT_EQ(a, 0);
  const CSprite* s = Sprite_Get(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_numb, 4);
  EXPECT_EQ(s->m_width, 32);
  EXPECT_EQ(s->m_collisionKind, SPRITE_COLLISION_BOX);
  EXPECT_EQ(s->GetFrameMask(0), nullptr);  // sprite_add builds no masks
  EXPECT_EQ(Sprite_Find("__newsprite0"), 0);
  // Frame 1 holds the save area's pixel at its column 8.
  SpriteFramePixels f;
  ASSERT_TRUE(SpriteBitmap_Pixels(s->m_bitmaps[1], &f));
  EXPECT_EQ(f.pixels[8] >> 24, 0xFFu);
  EXPECT_EQ(s->m_bboxLeft, 8);  // the automatic box over all frames

  const int32_t b = Sprite_Add("only.png", 0, 0, false, false, false, 0, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(Sprite_Get(b)->m_numb, 1);
  EXPECT_EQ(Sprite_Get(b)->m_width, 128);

  // sprite_replace keeps the index and reads the file again; masks come
  // from pixels only with the background removed (a transparent sprite).
  EXPECT_TRUE(Sprite_Replace(b, "strip.png", 3, SPRITE_COLLISION_PRECISE, false, false, true, 0, 0));
  EXPECT_EQ(Sprite_Get(b)->GetFrameMask(0), nullptr);
  EXPECT_TRUE(Sprite_Replace(b, "strip.png", 3, SPRITE_COLLISION_PRECISE, true, false, true, 0, 0));
  EXPECT_EQ(Sprite_Get(b)->m_width, 42);
  EXPECT_NE(Sprite_Get(b)->GetFrameMask(0), nullptr);
  EXPECT_EQ(Sprite_Count(), 2);
}

}  // namespace
