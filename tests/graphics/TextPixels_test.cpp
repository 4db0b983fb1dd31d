// Distance-field text on headless OpenGL: the game data's three text shaders
// compile, and a glyph whose field is a filled square draws its square in the
// draw colour (plain shader), in the core colour (effect shader) and, with a
// drop shadow, first a shadow in the shadow colour at its offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DataFile/SDFShaders.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "renderer/DeviceFixture.h"
#include "renderer/ShaderFixtures.h"
#include "support/CaptureConsoles.h"

namespace text_pixels_test {
namespace {

[[maybe_unused]] const bool kTextOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 32, kHeight = 16;

// A 32 x 32 white image whose field is 1 on the texels 12 .. 19 of both axes
// and 0 elsewhere; glyph 'A' covers texels 8 .. 23 with offset 0. Drawn at
// (0, 0) with spread 2 and inset 0.5, screen pixel p samples texel p + 10:
// the square lands on pixels 2 .. 9.
class TextPixels : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
    if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
    ShaderChunkFields fields;
    addSDFShaders(fields);
    CaptureConsoles console;
    ASSERT_EQ(shaderfixture::Load(image, shaderfixture::Write(fields).bytes), "");
    for (const char* name : {kSDFShaderName, kSDFEffectShaderName, kSDFBlurShaderName}) {
      const CShader* s = Shader_Get(Shader_Find(name));
      ASSERT_NE(s, nullptr) << name;
      ASSERT_EQ(s->ErrorText(), nullptr) << name << ": " << console.text;
    }
    Font_FindSDFShaders();

    std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) pixels[size_t(y * 32 + x) * 4 + 3] = x >= 12 && x < 20 && y >= 12 && y < 20 ? 255 : 0;
    ASSERT_TRUE(PNG_EncodeToMemory(pixels.data(), 32, 32, &png));
    records = {'A', 8, 8, 16, 16, 16, 0, 0};
    const FontBuiltinDescription d{"Field", 11, false, false, 32, 127, 0, 1, 1, 1, 16, png.data(),
                                   uint32_t(png.size()), records.data(), uint32_t(records.size()), 1};
    Font_InitSystem();
    const int32_t index = Font_AddFont(new CFontCV(d));
    ASSERT_GE(index, 0);
    font = Font_Get(index);
    font->m_sdfEnabled = true;
    font->m_sdfSpread = 2;
    GR_Text_SetFont(index);

    Start_Frame();
    ASSERT_NE(g_ScreenTarget, nullptr);
    GR_D3D_Clear(0xFF000000u, 1.0f, 3);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    Graphics_SetDrawDepth(0);
    GR_Draw_Set_Colour(0x0000FF);  // red
    GR_Draw_Set_Alpha(1);
  }
  void TearDown() override {
    GR_Text_ResetState();
    Font_Shutdown();
    Shader_ResetUse();
    Shader_FreeAll();
    Font_FindSDFShaders();
    image.Free();
    devicefixture::Renderer::TearDown();
  }

  // Pixel (x, y) of the screen as 0xAABBGGRR.
  uint32_t At(int x, int y) {
    VertexBuilder_Flush();
    uint32_t p = 0;
    void* block = GR_Texture_ReadPixels(g_ScreenTarget, x, y, 1, 1);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(&p, block, 4);
    MemoryManager_Free(block);
    return p;
  }

  std::vector<uint8_t> png;
  std::vector<uint16_t> records;
  CFontCV* font = nullptr;
  GameImage image;
};

TEST_F(TextPixels, PlainShaderDrawsTheInsideInTheDrawColour) {
  GR_Text_Draw(0, 0, "A", -1, -1);
  EXPECT_EQ(At(5, 5), 0xFF0000FFu);
  EXPECT_EQ(At(0, 5), 0xFF000000u);
  EXPECT_EQ(At(12, 5), 0xFF000000u);
}

TEST_F(TextPixels, EffectShaderDrawsTheCoreAndTheBlurShaderTheShadow) {
  font->m_effects.enabled = true;
  font->m_effects.coreColour = 0x00FF00;  // green
  font->m_effects.dropShadowEnable = true;
  font->m_effects.dropShadowColour = 0xFF0000;  // blue
  font->m_effects.dropShadowOffsetX = 12;
  GR_Draw_Set_Colour(0xFFFFFF);  // the core colour is tinted by the draw colour
  GR_Text_Draw(0, 0, "A", -1, -1);
  EXPECT_EQ(At(5, 5), 0xFF00FF00u);
  EXPECT_EQ(At(17, 5), 0xFFFF0000u);
  EXPECT_EQ(At(12, 5), 0xFF000000u);
}

}  // namespace
}  // namespace text_pixels_test
