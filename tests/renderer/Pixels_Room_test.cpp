// A room from the data-file writers drawn by the frame's draw phase on
// headless OpenGL: its background colour, a tilemap (one cell mirrored, one
// empty) and a sprite element with a trimmed frame land on exactly their
// pixels in the application surface, on the screen target after the copy
// and in the window after the present; through two views side by side (one
// zoomed), draw_getpixel reads the pixel under a room point through the
// current view's camera and port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Code/Code_Function.h"
#include "DeviceFixture.h"
#include "DataFile/DataFile_GameFile.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Bitmap.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "functions/BuiltinFixture.h"
#include "support/HeaderFixtures.h"
#include "support/PictureRoom.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace pixels_room_test {

[[maybe_unused]] const bool kRoomRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 64, kHeight = 48;

class RoomPixels : public devicefixture::Renderer {
 protected:
  bool StartGL() {
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kWidth, kHeight)) return false;
    return devicefixture::BeginRoomDrawing(kWidth, kHeight);
  }
  void TearDown() override {
    g_CurrentRoom = savedRoom;
    Layer_ClearRoom(&live);
    Room_FreeAll();
    pictureroom::FreeArt();
    devicefixture::Renderer::TearDown();
  }

  // The picture room at the back buffer's size, read by the chunk readers
  // in file order, made the current room (with `views` on when given).
  void LoadPictureRoom(const std::vector<RoomViewFields>& views = {}) {
    DataFileWriter w;
    writeGameHeader(w, headerfixtures::Header("Room Pixels", {0}, 60));
    pictureroom::WriteArt(w);
    RoomChunkFields rooms;
    RoomEntryFields& room = rooms.add("rm_picture");
    room.width = kWidth;
    room.height = kHeight;
    pictureroom::AddLayers(&room);
    room.views = views;
    if (!views.empty()) room.flags |= 1;
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "picture.win", &error)) << error.Text();
    WAD_SetImage(&image);
    ASSERT_EQ(pictureroom::LoadChunks(image), "");
    const int32_t order[] = {0};
    Room_LoadOrder(order, 1);
    // Played as the game plays it: a live copy of the definition, its coded
    // tilemaps decoded and its elements started.
    ASSERT_NE(Room_Get(0), nullptr);
    live.CopyFrom(Room_Get(0), true, false);
    Layer_InitRoomElements(&live);
    savedRoom = g_CurrentRoom;
    g_CurrentRoom = &live;
  }

  // Every pixel of `pixels` (rows of kWidth, 0xAABBGGRR) against the room's.
  static void ExpectRoom(const uint8_t* pixels, size_t pitch, const char* where) {
    SCOPED_TRACE(where);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t got;
        std::memcpy(&got, pixels + size_t(y) * pitch + size_t(x) * 4, 4);
        const uint32_t want = pictureroom::Pixel(x, y, false);
        if (got != want && ++wrong <= 5) {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  GameImage image;
  CRoom live;
  CRoom* savedRoom = nullptr;
};

TEST_F(RoomPixels, TheRoomsColourTilesAndSpriteReachTheSurfaceTheScreenAndTheWindow) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_NO_FATAL_FAILURE(LoadPictureRoom());
  DrawRoom();
  VertexBuilder_Flush();

  ASSERT_TRUE(Surface_Exists(g_ApplicationSurface));
  std::unique_ptr<TBitmap> surface = GR_Surface_Screenshot_Part(g_ApplicationSurface, 0, 0, kWidth, kHeight);
  ASSERT_NE(surface, nullptr);
  int32_t pitch = 0;
  const uint8_t* rows = surface->Lock(0, &pitch);
  ExpectRoom(rows, size_t(pitch), "application surface");

  void* screen = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, kWidth, kHeight);
  ASSERT_NE(screen, nullptr);
  ExpectRoom(static_cast<const uint8_t*>(screen), kWidth * 4, "screen target after the copy");
  MemoryManager_Free(screen);

  GR_GetPacingState().timingMethod = kTiming_NoWait;
  End_Frame(true);
  GR_GetPacingState().timingMethod = kTiming_VBlank;
  std::vector<uint32_t> window(size_t(kWidth) * kHeight);
  ASSERT_TRUE(GR_D3D_GetDevice()->ReadPixels(GPUTextureId{}, 0, 0, kWidth, kHeight, window.data(), kWidth * 4));
  ExpectRoom(reinterpret_cast<const uint8_t*>(window.data()), kWidth * 4, "window after the present");
}

// View 0 shows the room's left half unscaled on the left half of the
// window; view 1 shows the 16 x 24 area at (8, 16) doubled on the right
// half. After the frame's copy, the back buffer holds the window's pixels,
// and draw_getpixel in either view returns the room pixel under the point:
// a fractional point reads the room pixel it lies in when zoomed, where
// rounding it would read the neighbour.
TEST_F(RoomPixels, GetPixelReadsThePixelUnderARoomPointThroughTheCurrentView) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  RoomViewFields left;
  left.visible = true;
  left.xview = left.xport = 0;
  left.yview = left.yport = 0;
  left.wview = left.wport = kWidth / 2;
  left.hview = left.hport = kHeight;
  RoomViewFields zoomed = left;
  zoomed.xview = 8;
  zoomed.yview = 16;
  zoomed.wview = kWidth / 4;
  zoomed.hview = kHeight / 2;
  zoomed.xport = kWidth / 2;
  ASSERT_NO_FATAL_FAILURE(LoadPictureRoom({left, zoomed}));
  int32_t id = -1;
  if (!Function_Find("draw_getpixel", &id)) GraphicsGetPixel_RegisterFunctions();
  ASSERT_TRUE(Function_Find("draw_getpixel", &id));
  DrawRoom();
  VertexBuilder_Flush();

  const struct {
    int32_t view;
    double x, y;
    int32_t roomX, roomY;  // the room pixel expected
  } cases[] = {
      {0, 0, 0, 0, 0},
      {0, 31, 47, 31, 47},
      {0, 20.4, 30.6, 20, 30},  // through a camera: the pixel the point lies in
      {1, 8, 16, 8, 16},
      {1, 23, 39, 23, 39},
      {1, 15.5, 20.5, 15, 20},  // doubled: the pixel the point lies in
      {1, 12.75, 30.25, 12, 30},
  };
  for (const auto& c : cases) {
    g_RunState.viewCurrent = c.view;
    builtintest::Value x(c.x), y(c.y), result;
    RValue* args[] = {x.Raw(), y.Raw()};
    Function_CallByIndex(nullptr, nullptr, result.Raw(), 2, id, args);
    EXPECT_EQ(result.Number(), double(pictureroom::Pixel(c.roomX, c.roomY, false) & 0xFFFFFFu))
        << std::hex << uint32_t(result.Number()) << std::dec << " view " << c.view << " at " << c.x << ", " << c.y;
  }
  g_RunState.viewCurrent = 0;
}

}  // namespace pixels_room_test
