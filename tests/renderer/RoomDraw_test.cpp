// Room drawing on the recording device: the view scale and the viewports of
// the views, a room without views drawn through the default view camera, the
// camera cache, the letterboxed copy rectangle of the application surface,
// the GUI matrices, the unbalanced surface stack and the draw-depth clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "RecordedFrame.h"
#include "Room/Room_Class.h"
#include "Run/Run_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "functions/BuiltinFixture.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace room_draw_test {

struct Port {
  int32_t x, y, w, h;
};
bool operator==(const Port& a, const Port& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
void PrintTo(const Port& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.w << " x " << p.h << ")"; }

// A room of its own as the current room, the cameras and the room drawing
// state at their start, the back buffer 640 x 480.
class RoomDraw : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    GR_ResetGUISettings();
    GR_ResetApplicationSurface(640, 480, false);
    savedRoom = g_CurrentRoom;
    g_CurrentRoom = &room;
    room.m_width = 800;
    room.m_height = 600;
    room.m_clearDisplayBuffer = false;
    room.m_colour = 0x0000FF;  // red, as the room stores colours (0xBBGGRR)
  }
  void TearDown() override {
    g_CurrentRoom = savedRoom;
    g_CameraManager.StaticRelease();
    RecordedFrame::TearDown();
  }

  // The viewports given to the device, in order.
  std::vector<Port> Viewports() const {
    std::vector<Port> out;
    for (const GPURecordedCall* c : rec->CallsOf(GPUCall::SetViewport)) {
      Port p{};
      if (std::sscanf(c->text.c_str(), "SetViewport(%d, %d, %d x %d", &p.x, &p.y, &p.w, &p.h) == 4) out.push_back(p);
    }
    return out;
  }

  CRoom room;
  CRoom* savedRoom = nullptr;
};

// ---------------------------------------------------------------------------
// Views.

struct ViewCase {
  const char* name;
  std::vector<Port> ports;  // visible views 0, 1, ...
  int32_t appWidth, appHeight;
  float scaleX, scaleY;
  std::vector<Port> viewports;  // one per view, in application-surface pixels
};

TEST_F(RoomDraw, ViewsScaleTheirPortsOntoTheApplicationSurface) {
  const ViewCase cases[] = {
      {"two ports side by side", {{0, 0, 320, 240}, {320, 0, 320, 240}}, 1280, 480, 2, 2,
       {{0, 0, 640, 480}, {640, 0, 640, 480}}},
      // The union's corner is no offset: the port at 100 starts at 100 x 2.
      {"one port away from the corner", {{100, 0, 320, 240}}, 640, 480, 2, 2, {{200, 0, 640, 480}}},
      {"products truncate", {{5, 5, 300, 200}}, 450, 300, 1.5f, 1.5f, {{7, 7, 450, 300}}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    // The application surface is made again at this case's size.
    Surface_FreeAll();
    GR_ResetApplicationSurface(c.appWidth, c.appHeight, false);
    room.m_enableViews = true;
    for (RoomView* v : room.m_pViews) v->visible = false;
    for (size_t i = 0; i < c.ports.size(); ++i) {
      RoomView& v = *room.m_pViews[i];
      v.visible = true;
      v.xport = c.ports[i].x;
      v.yport = c.ports[i].y;
      v.wport = c.ports[i].w;
      v.hport = c.ports[i].h;
    }
    DrawRoom();
    EXPECT_FLOAT_EQ(g_ViewScaleX, c.scaleX);
    EXPECT_FLOAT_EQ(g_ViewScaleY, c.scaleY);
    // The back buffer for Pre-Draw, the whole application surface as it
    // becomes the target, the views, the back buffer restored when the
    // target is reset, then again for Post-Draw and the GUI.
    std::vector<Port> expected{{0, 0, 640, 480}, {0, 0, c.appWidth, c.appHeight}};
    expected.insert(expected.end(), c.viewports.begin(), c.viewports.end());
    for (int i = 0; i < 3; ++i) expected.push_back({0, 0, 640, 480});
    EXPECT_EQ(Viewports(), expected);
    // The window's mapping sees the visible views' ports and nothing else.
    const ViewPortMap& map = ViewPortMap_Get();
    for (int i = 0; i < kRoomViewCount; ++i) {
      EXPECT_EQ(map.entries[i].inUse, size_t(i) < c.ports.size()) << "view " << i;
    }
    EXPECT_EQ(g_RunState.viewCurrent, 0);
  }
}

TEST_F(RoomDraw, WithoutViewsTheRoomIsDrawnOnceThroughTheDefaultViewCamera) {
  room.m_enableViews = false;
  room.m_showColour = true;
  DrawRoom();
  // One clear in the room's colour, over the whole application surface.
  ASSERT_EQ(rec->Clears().size(), 1u);
  EXPECT_FALSE(rec->Clears()[0].targets.IsBackBuffer());
  const GPURecordedClear& clear = rec->Clears()[0];
  EXPECT_EQ(clear.rgba[0], 1.0f);
  EXPECT_EQ(clear.rgba[2], 0.0f);
  EXPECT_EQ(Viewports()[1], (Port{0, 0, 640, 480}));
  // The default view camera was left showing the whole room.
  const CCamera* camera = g_CameraManager.GetCamera(GR_GetDefaultViewCameraId());
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetViewWidth(), 800.0f);
  EXPECT_EQ(camera->GetViewHeight(), 600.0f);
  // Resetting the application surface target made the camera active when
  // it was set (the default view camera) active again.
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), camera);
  // No room colour shown and no display clear: nothing is cleared.
  rec->ClearRecording();
  room.m_showColour = false;
  DrawRoom();
  EXPECT_TRUE(rec->Clears().empty());
}

// The view update with ports anywhere in the integer range: the window's
// mapping gets them as they are and the scale stays finite.
TEST_F(RoomDraw, PortsAtTheEndsOfTheRangeKeepTheViewScaleFinite) {
  const Port cases[] = {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                        {INT32_MIN, 0, 320, 240},
                        {INT32_MAX, 0, 1, 1}};
  room.m_enableViews = true;
  for (const Port& p : cases) {
    SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.w));
    for (RoomView* v : room.m_pViews) v->visible = false;
    RoomView& v = *room.m_pViews[0];
    v.visible = true;
    v.xport = p.x;
    v.yport = p.y;
    v.wport = p.w;
    v.hport = p.h;
    GR_UpdateViews();
    const ViewPortEntry& e = ViewPortMap_Get().entries[0];
    EXPECT_TRUE(e.inUse);
    EXPECT_EQ(e.portX, float(p.x));
    EXPECT_TRUE(std::isfinite(g_ViewScaleX) && std::isfinite(g_ViewScaleY));
  }
}

TEST_F(RoomDraw, RenderSizeIsThePortsExtentOrTheRoomWithinTheWindow) {
  struct Case {
    const char* name;
    bool views;
    std::vector<Port> ports;
    int32_t roomWidth, roomHeight;
    int32_t width, height;
  };
  const Case cases[] = {
      {"without views: the room", false, {}, 800, 600, 800, 600},
      {"the ports' far edges", true, {{0, 0, 320, 240}, {320, 100, 320, 240}}, 800, 600, 640, 340},
      {"no visible view: 8 x 8", true, {}, 800, 600, 8, 8},
      {"limited to the window", false, {}, 2000, 2000, 1000, 700},
      // Ports a script put at the ends of the integer range (NaN and the
      // infinities are stored as the bottom): the extent is held there.
      {"ports at the top of the range", true, {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}}, 800, 600, 1000, 700},
      {"ports at the bottom of the range", true, {{INT32_MIN, INT32_MIN, 320, 240}}, 800, 600, 8, 8},
  };
  WindowState& window = Window_GetState();
  const int32_t savedWidth = window.clientWidth, savedHeight = window.clientHeight;
  window.clientWidth = 1000;
  window.clientHeight = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room.m_enableViews = c.views;
    room.m_width = c.roomWidth;
    room.m_height = c.roomHeight;
    for (RoomView* v : room.m_pViews) v->visible = false;
    for (size_t i = 0; i < c.ports.size(); ++i) {
      RoomView& v = *room.m_pViews[i];
      v.visible = true;
      v.xport = c.ports[i].x;
      v.yport = c.ports[i].y;
      v.wport = c.ports[i].w;
      v.hport = c.ports[i].h;
    }
    GR_UpdateScreenSizeForRoom();
    int32_t w = 0, h = 0;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  window.clientWidth = savedWidth;
  window.clientHeight = savedHeight;
}

// ---------------------------------------------------------------------------
// The camera cache.

struct Rect {
  float x, y, w, h;
};

TEST_F(RoomDraw, CameraCacheCopiesAHitAndReplacesTheFirstFreeOrOldestEntry) {
  CCamera* camera = g_CameraManager.CreateCamera();
  auto show = [&](Rect r) { GR_SetViewCamera(r.x, r.y, r.w, r.h, 0.0f, camera); };
  const int64_t base = GR_GetCameraCacheFrame();
  // Frames base .. base + 15 fill the entries in order.
  for (int i = 0; i < kCameraCacheSize; ++i) {
    show(Rect{float(10 * i), 0, 100, 50});
    EXPECT_EQ(GR_GetCameraCacheStamp(i), base + i);
    GR_AdvanceCameraCacheFrame();
  }
  // A hit within 1e-5 is the cached copy itself: the camera takes x 30.
  show(Rect{30.000001f, 0, 100, 50});
  EXPECT_EQ(camera->GetViewX(), 30.0f);
  EXPECT_EQ(GR_GetCameraCacheStamp(3), base + 16);
  float cached[16], shown[16];
  std::memcpy(cached, GR_GetCameraCacheEntry(3)->View(), sizeof cached);
  camera->GetViewMat(shown);
  EXPECT_EQ(0, std::memcmp(cached, shown, sizeof cached));
  // Entry 0 is the oldest: a miss replaces it, then entry 1 is.
  GR_AdvanceCameraCacheFrame();
  show(Rect{5, 5, 64, 64});
  EXPECT_EQ(GR_GetCameraCacheEntry(0)->GetViewX(), 5.0f);
  EXPECT_EQ(GR_GetCameraCacheStamp(0), base + 17);
  show(Rect{6, 6, 64, 64});
  EXPECT_EQ(GR_GetCameraCacheEntry(1)->GetViewX(), 6.0f);
  EXPECT_EQ(GR_GetCameraCacheEntry(2)->GetViewX(), 20.0f);
  // A different angle misses.
  GR_SetViewCamera(5, 5, 64, 64, 90.0f, camera);
  EXPECT_EQ(GR_GetCameraCacheEntry(2)->GetViewAngle(), 90.0f);
  // After a reset the first free entry is taken again.
  GR_ResetCameraCache();
  show(Rect{1, 2, 3, 4});
  EXPECT_EQ(GR_GetCameraCacheEntry(0)->GetViewY(), 2.0f);
  EXPECT_EQ(GR_GetCameraCacheEntry(1), nullptr);
  // All filled in one frame: of equal stamps the first entry goes.
  for (int i = 1; i < kCameraCacheSize; ++i) show(Rect{1, 2, 3, float(100 + i)});
  show(Rect{7, 7, 7, 7});
  EXPECT_EQ(GR_GetCameraCacheEntry(0)->GetViewX(), 7.0f);
  EXPECT_EQ(GR_GetCameraCacheEntry(15)->GetViewHeight(), 115.0f);
}

TEST_F(RoomDraw, NullCameraIsIgnoredAndTheDefaultViewIsActivated) {
  GR_SetViewCamera(0, 0, 10, 10, 0, nullptr);
  EXPECT_EQ(GR_GetCameraCacheEntry(0), nullptr);
  CCamera* before = g_CameraManager.SetActiveCamera(-1);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(GR_SetDefaultView(0, 0, 320, 200, 0), nullptr);
  CCamera* active = g_CameraManager.GetActiveCamera();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetID(), GR_GetDefaultViewCameraId());
  // The cull rectangle follows the camera: the room part it shows.
  EXPECT_NEAR(g_CullRect.left, 0.0f, 1.0f);
  EXPECT_NEAR(g_CullRect.right, 320.0f, 1.0f);
  EXPECT_NEAR(g_CullRect.bottom, 200.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// The application surface copy.

TEST(RoomDrawCopy, KeepingTheAspectRatioLetterboxesTheSurface) {
  struct Case {
    const char* name;
    float sw, sh, w, h;
    bool keep;
    CopyRect expected;
  };
  const Case cases[] = {
      {"wide window: bars at the sides", 640, 480, 1000, 600, true, {100, 0, 800, 600}},
      {"tall window: bars above and below", 640, 480, 1000, 1000, true, {0, 125, 1000, 750}},
      {"same aspect", 640, 480, 1280, 960, true, {0, 0, 1280, 960}},
      {"stretched when not kept", 640, 480, 1000, 600, false, {0, 0, 1000, 600}},
      {"an empty surface stretches", 0, 0, 1000, 600, true, {0, 0, 1000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyRect r = GR_ApplicationSurfaceCopyRect(c.sw, c.sh, 0, 0, c.w, c.h, c.keep);
    EXPECT_FLOAT_EQ(r.x, c.expected.x);
    EXPECT_FLOAT_EQ(r.y, c.expected.y);
    EXPECT_FLOAT_EQ(r.w, c.expected.w);
    EXPECT_FLOAT_EQ(r.h, c.expected.h);
  }
}

// ---------------------------------------------------------------------------
// GUI matrices.

TEST(RoomDrawGUI, MatricesMapTheGUIOntoTheWindowAndBack) {
  struct Case {
    const char* name;
    int32_t backWidth, backHeight;
    WindowLetterboxSettings letterbox;
    GUISettings gui;
    float xscale, yscale, xoffset, yoffset;
    // A GUI point and the window point it is drawn at.
    float gx, gy, wx, wy;
  };
  auto letterbox = [](bool enabled, int32_t w, int32_t h, int32_t bw, int32_t bh) {
    WindowLetterboxSettings lb;
    lb.appSurfaceEnabled = enabled;
    lb.keepAspect = true;
    lb.appWidth = w;
    lb.appHeight = h;
    lb.backWidth = bw;
    lb.backHeight = bh;
    return lb;
  };
  auto gui = [](int32_t w, int32_t h, bool maximised, float xs, float ys, float xo, float yo) {
    GUISettings g;
    g.width = w;
    g.height = h;
    g.maximised = maximised;
    g.xscale = xs;
    g.yscale = ys;
    g.xoffset = xo;
    g.yoffset = yo;
    return g;
  };
  const Case cases[] = {
      {"size -1 without an application surface: the window", 1000, 600, letterbox(false, 0, 0, 1000, 600),
       gui(-1, -1, false, 1, 1, kGUINoOffset, kGUINoOffset), 1, 1, -500, -300, 1000, 600, 1000, 600},
      {"a 320 x 240 GUI over a 640 x 480 window", 640, 480, letterbox(false, 0, 0, 640, 480),
       gui(320, 240, false, 1, 1, kGUINoOffset, kGUINoOffset), 2, 2, -320, -240, 160, 120, 320, 240},
      {"letterboxed: the GUI covers the surface's part of the window", 1000, 600,
       letterbox(true, 640, 480, 1000, 600), gui(640, 480, false, 1, 1, kGUINoOffset, kGUINoOffset), 1.25f, 1.25f,
       -400, -300, 0, 0, 100, 0},
      {"maximised without arguments: the window at scale 1 from its corner", 1000, 600,
       letterbox(true, 640, 480, 1000, 600), gui(-1, -1, true, 1, 1, kGUINoOffset, kGUINoOffset), 1, 1, -500,
       -300, 10, 20, 10, 20},
      {"maximised at scale 2 with an offset", 1000, 600, letterbox(false, 0, 0, 1000, 600),
       gui(-1, -1, true, 2, 2, 100, 50), 2, 2, -400, -250, 10, 20, 120, 90},
  };
  const GRSize savedBack = g_BackBufferSize;
  const WindowLetterboxSettings savedLetterbox = Window_GetLetterboxSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_BackBufferSize = GRSize{c.backWidth, c.backHeight};
    Window_GetLetterboxSettings() = c.letterbox;
    GR_GetGUISettings() = c.gui;
    float view[16], inverse[16], xs, ys, xo, yo;
    GR_BuildGUIMatrices(view, inverse, &xs, &ys, &xo, &yo);
    EXPECT_FLOAT_EQ(xs, c.xscale);
    EXPECT_FLOAT_EQ(ys, c.yscale);
    EXPECT_FLOAT_EQ(xo, c.xoffset);
    EXPECT_FLOAT_EQ(yo, c.yoffset);
    EXPECT_EQ(view[14], 16000.0f);
    // The view matrix puts the GUI point at (wx - W/2, wy - H/2), which the
    // centred orthographic projection shows at window (wx, wy).
    EXPECT_FLOAT_EQ(c.gx * view[0] + c.gy * view[4] + view[12], c.wx - c.backWidth / 2.0f);
    EXPECT_FLOAT_EQ(c.gx * view[1] + c.gy * view[5] + view[13], c.wy - c.backHeight / 2.0f);
    float gx, gy;
    GR_WindowToGUI(c.wx, c.wy, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, c.gx);
    EXPECT_FLOAT_EQ(gy, c.gy);
  }
  g_BackBufferSize = savedBack;
  Window_GetLetterboxSettings() = savedLetterbox;
  GR_ResetGUISettings();
}

TEST_F(RoomDraw, GUIPassShowsTheGUIRectangleAndEndsOutsideThePass) {
  GR_GetGUISettings().width = 320;
  GR_GetGUISettings().height = 240;
  DrawRoom();
  EXPECT_FALSE(GR_GetGUISettings().inGUIPass);
  EXPECT_EQ(g_CurrentViewRect.left, 0.0f);
  EXPECT_EQ(g_CurrentViewRect.top, 0.0f);
  EXPECT_EQ(g_CurrentViewRect.right, 320.0f);
  EXPECT_EQ(g_CurrentViewRect.bottom, 240.0f);
}

// ---------------------------------------------------------------------------
// The surface stack check and the draw depth.

TEST(RoomDrawChecks, AnUnbalancedSurfaceStackIsReportedAndStopsTheFrame) {
  {
    builtintest::ErrorCapture capture;
    EXPECT_TRUE(GR_SurfaceStackBalanced(0));
    EXPECT_EQ(capture.text, "");
  }
  builtintest::ErrorCapture capture;
  EXPECT_FALSE(GR_SurfaceStackBalanced(1));
  EXPECT_NE(capture.text.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
            std::string::npos);
}

TEST(RoomDrawChecks, DrawDepthIsClampedToTheDepthRange) {
  const float cases[][2] = {{16001, 16000}, {-20000, -16000}, {16000, 16000}, {-16000, -16000}, {12.5f, 12.5f}};
  for (const auto& c : cases) {
    Graphics_SetDrawDepth(c[0]);
    EXPECT_EQ(Graphics_GetDrawDepth(), c[1]) << c[0];
  }
  Graphics_SetDrawDepth(0);
}

}  // namespace room_draw_test
