// ASTC images through sprite_add: a picture written here as PNG and encoded
// by the astcenc tool gives a one-frame sprite with box (0, 0, 0, 0) and no
// masks, whose texture reads back as the picture within the format's error,
// both where the device samples the blocks itself (OpenGL with the KHR ASTC
// extension) and where they are decoded first (the recording device). Damaged
// files are refused with their reason and leave no sprite.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Texture.h"
#include "Image/Image_PNGWriter.h"
#include "Renderer/Renderer_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "functions/BuiltinFixture.h"
#include "shell/TestFiles.h"
#include "support/TempSaveArea.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace pixels_astc_test {

using builtintest::Value;

constexpr int kSide = 24;  // four 12 x 12 quadrants: whole blocks of every footprint used here

// Quadrants: red, green, blue, and white at half alpha (R, G, B, A bytes).
const uint8_t kQuadrant[4][4] = {{220, 30, 20, 255}, {40, 200, 60, 255}, {30, 50, 210, 255}, {255, 255, 255, 128}};
const uint8_t* Expected(int x, int y) { return kQuadrant[(y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0)]; }

// The astcenc tool on the PATH, or "".
std::string Encoder() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/astcenc";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return candidate;
  }
  return "";
}

Value SpriteAdd(const std::string& name) {
  static const bool registered = [] {
    Resource_RegisterFunctions();
    return true;
  }();
  (void)registered;
  return builtintest::Call("sprite_add", {name.c_str(), 1, 0, 0, 0, 0}).result;
}

class ASTCSprites : public devicefixture::Renderer {
 protected:
  void SetUp() override { Sprite_ResetTable(); }
  void TearDown() override {
    Sprite_ResetTable();
    devicefixture::Renderer::TearDown();
  }

  // "picture.png" and its ASTC encoding `name` in the save area; false when
  // the tool fails.
  bool Encode(const TempSaveArea& area, const std::string& name, const char* footprint) {
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) std::memcpy(&pixels[(size_t(y) * kSide + size_t(x)) * 4], Expected(x, y), 4);
    const std::string folder = area.base + "/save/";
    if (!PNG_WriteFileAtPath((folder + "picture.png").c_str(), pixels.data(), kSide, kSide)) return false;
    testfiles::TempDir scratch;
    const testfiles::RunResult r = testfiles::RunProgram(
        {Encoder(), "-cl", folder + "picture.png", folder + name, footprint, "-thorough", "-silent"}, scratch);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.exitCode == 0;
  }
};

TEST_F(ASTCSprites, ReadBackWithinTheFormatsErrorOnBothRoads) {
  if (Encoder().empty()) GTEST_SKIP() << "no astcenc tool";
  struct Case {
    GPUBackendKind device;
    const char* footprint;
  } const cases[] = {{GPUBackendKind::GL, "4x4"},
                     {GPUBackendKind::GL, "6x6"},
                     {GPUBackendKind::Recording, "4x4"},
                     {GPUBackendKind::Recording, "12x12"}};
  for (const Case& c : cases) {
    const bool gl = c.device == GPUBackendKind::GL;
    SCOPED_TRACE(std::string(gl ? "gl " : "recording ") + c.footprint);
    if (gl && !GPU_GLCanStart()) continue;
    ASSERT_TRUE(Start(c.device, 32, 32));
    IGPUDevice* device = GR_D3D_GetDevice();
    // llvmpipe offers the extension, so the OpenGL case is the compressed road.
    EXPECT_EQ(device->GetCaps().astc, gl);

    TempSaveArea area("astc-sprite");
    ASSERT_TRUE(Encode(area, "picture.astc", c.footprint));
    const Value added = SpriteAdd("picture.astc");
    const int32_t index = RValue_RefIndex(added.Raw());
    ASSERT_GE(index, 0);
    const CSprite* sprite = Sprite_Get(index);
    EXPECT_EQ(sprite->m_numb, 1);
    EXPECT_EQ(sprite->m_width, kSide);
    EXPECT_EQ(sprite->m_height, kSide);
    EXPECT_EQ(sprite->m_bboxLeft, 0);
    EXPECT_EQ(sprite->m_bboxTop, 0);
    EXPECT_EQ(sprite->m_bboxRight, 0);
    EXPECT_EQ(sprite->m_bboxBottom, 0);
    EXPECT_EQ(sprite->m_ppMasks, nullptr);
    EXPECT_TRUE(sprite->m_bitmaps.empty());
    ASSERT_EQ(sprite->m_textures.size(), 1u);

    D3DTexture* texture = Texture_GetNativeTexture(sprite->m_textures[0]);
    ASSERT_NE(texture, nullptr);
    GR_Texture_EnsureGPU(texture, true, 0);
    ASSERT_NE(texture->gpu, nullptr);
    std::vector<uint8_t> got(size_t(kSide) * kSide * 4);
    ASSERT_TRUE(device->ReadPixels(texture->gpu->texture, 0, 0, kSide, kSide, got.data(), kSide * 4));
    int worst = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::abs(int(got[(size_t(y) * kSide + size_t(x)) * 4 + size_t(k)]) - Expected(x, y)[k]));
    // Flat blocks encode within a step or two of each channel.
    EXPECT_LE(worst, 4);
    // Blocks the device samples itself cannot be written; decoded pixels can.
    const uint8_t one[4] = {};
    EXPECT_EQ(device->UpdateTexture(texture->gpu->texture, 0, 0, 0, 1, 1, one, 4), !gl);
    Sprite_ResetTable();
    Stop();
  }
}

// A valid 8 x 8 file of 4 x 4 blocks (four constant-colour blocks of opaque
// red), then the table's damage done to it.
std::vector<uint8_t> ValidFile() {
  std::vector<uint8_t> f = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 8, 0, 0, 1, 0, 0};
  for (int block = 0; block < 4; ++block)
    f.insert(f.end(), {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF});
  return f;
}

TEST_F(ASTCSprites, DamagedFilesAreRefusedWithTheirReason) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 32, 32));
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>*);
    const char* reason;  // "" for the valid file
  } const cases[] = {
      {"valid", [](std::vector<uint8_t>*) {}, ""},
      {"header cut short", [](std::vector<uint8_t>* f) { f->resize(12); }, "header is missing"},
      {"a footprint the format lacks", [](std::vector<uint8_t>* f) { (*f)[4] = (*f)[5] = 7; }, "no block footprint 7 x 7"},
      {"a 3D image", [](std::vector<uint8_t>* f) { (*f)[13] = 2; }, "3D image"},
      {"width 0", [](std::vector<uint8_t>* f) { (*f)[7] = 0; }, "a size of 0 x 8"},
      {"wider than a texture may be", [](std::vector<uint8_t>* f) {
         (*f)[7] = 0x21;
         (*f)[8] = 0x40;
       }, "a size of 16417 x 8"},
      {"a block missing a byte", [](std::vector<uint8_t>* f) { f->pop_back(); }, "63 bytes of blocks, 64 are needed"},
      {"a reserved block mode", [](std::vector<uint8_t>* f) { std::memset(f->data() + 16 + 32, 0, 16); }, "block 2 of 4 is damaged"},
      {"an HDR block", [](std::vector<uint8_t>* f) { (*f)[16 + 48 + 1] = 0xFF; }, "block 3"},
  };
  TempSaveArea area("astc-damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = ValidFile();
    c.damage(&bytes);
    testfiles::WriteBytes(area.base + "/save/damaged.astc", bytes);
    const int32_t before = Sprite_Count();
    SpriteAdd("picture.png");  // registers the family before the consoles are taken
    const auto out = builtintest::CallWithConsoles("sprite_add", {"damaged.astc", 1, 0, 0, 0, 0});
    const int32_t index = RValue_RefIndex(out.result.Raw());
    if (*c.reason == 0) {
      EXPECT_GE(index, 0) << out.console;
      continue;
    }
    EXPECT_EQ(index, -1);
    EXPECT_NE(out.console.find(c.reason), std::string::npos) << out.console;
    EXPECT_EQ(Sprite_Count(), before);
  }
}

}  // namespace pixels_astc_test
