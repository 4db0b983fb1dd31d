// The fixture game's picture room, started in this process as the game
// starts it and drawn by the frame's draw phase on headless OpenGL: the
// application surface shows the room's colour, tiles and sprite element, and
// the instance of the object without a Draw event drawn with its sprite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "DataFile/DataFile_GameFile.h"
#include "Function/Function_Game.h"
#include "GPU/GPU.h"
#include "Draw/Draw_Bitmap.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Runner/Runner_CodeLink.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "core/RuntimeTestSupport.h"
#include "fixture_game/FixtureGame.h"
#include "fixture_game/FixtureRuntimeTest.h"
#include "renderer/DeviceFixture.h"
#include "support/PictureRoom.h"

namespace {

[[maybe_unused]] const bool kPictureRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 320, kHeight = 240;

class FixturePicture : public FixtureRuntimeTest {
 protected:
  void SetUp() override {
    FixtureRuntimeTest::SetUp();
    Run_ResetRoomState();
  }
  void ReleaseBeforeRuntime() override {
    pictureroom::FreeArt();
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  }

  // The OpenGL device at the window's size with the frame begun; false
  // without a headless context.
  bool StartGL() {
    if (!GPU_GLCanStart()) return false;
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::GL);
    if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) return false;
    return devicefixture::BeginRoomDrawing(kWidth, kHeight);
  }

  // The picture game's chunks through their readers, in file order.
  void LoadPictureGame() {
    fixturegame::DataFileOptions options;
    options.picture = true;
    const std::vector<uint8_t> bytes = fixturegame::DataFile(options);
    GameFileError error;
    ASSERT_TRUE(m_image.LoadBytes(bytes.data(), bytes.size(), "fixture.win", &error)) << error.Text();
    WAD_SetImage(&m_image);
    ASSERT_EQ(pictureroom::LoadChunks(m_image), "");
    const int32_t order[] = {0, 1};
    Room_LoadOrder(order, 2);
  }

  GameImage m_image;
};

TEST_F(FixturePicture, TheObjectWithoutADrawEventAppearsInTheApplicationSurface) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_NO_FATAL_FAILURE(LoadPictureGame());
  Run_SetRunning(true);
  Run_StartGame();
  ASSERT_EQ(Run_RoomIndex, 0);
  const CInstance* picture = Instance_FindById(fixturegame::kPictureId);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->sprite_index, pictureroom::kSpriteIndex);

  DrawRoom();
  VertexBuilder_Flush();
  ASSERT_TRUE(Surface_Exists(g_ApplicationSurface));
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(g_ApplicationSurface, 0, 0, kWidth, kHeight);
  ASSERT_NE(bitmap, nullptr);
  int32_t pitch = 0;
  const uint8_t* rows = bitmap->Lock(0, &pitch);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t got;
      std::memcpy(&got, rows + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
      const uint32_t want = pictureroom::Pixel(x, y, true);
      if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The instance's own pixels differ from what lies under it: it was drawn.
  const int32_t x = pictureroom::kInstanceX - pictureroom::kSpriteOriginX + pictureroom::kTrimLeft;
  const int32_t y = pictureroom::kInstanceY - pictureroom::kSpriteOriginY + pictureroom::kTrimTop;
  EXPECT_NE(pictureroom::Pixel(x, y, true), pictureroom::Pixel(x, y, false));
  Run_EndGame();
}

}  // namespace
