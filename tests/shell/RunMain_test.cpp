// Process helpers of the entry: static initialisation, the '@' renaming, the
// timer period, the splash and the game folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "Base/Base_Random.h"
#include "Base/Base_SaveArea.h"
#include "DataFile/DataFile_Loaded.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Image/Image_PNGWriter.h"
#include "Window/null/Window_Null.h"
#include "renderer/RecordedFrame.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Pending.h"
#include "Run/Run_Main.h"
#include "Run/Run_StartUp.h"
#include "Run/Run_StaticInit.h"
#include "Runner/Runner_Load.h"
#include "Timing/Timing.h"
#include "shell/TestFiles.h"

namespace {

TEST(StaticInitTest, RunsOnceInOrderAndReleasesBackToTheStart) {
  size_t count = 0;
  const StaticInitStep* steps = Runner_StaticInitSteps(&count);
  ASSERT_GT(count, 3u);
  // The runtime core comes first; every step has work to do: a start state
  // to make, or storage to give back.
  EXPECT_STREQ(steps[0].name, "garbage collector");
  for (size_t i = 0; i < count; ++i)
    EXPECT_TRUE(steps[i].init != nullptr || steps[i].release != nullptr) << steps[i].name;

  Random_SetSeed(1234);
  Random_Next();
  Runner_StaticInit();
  EXPECT_TRUE(Runner_StaticInitDone());
  // The scripts' generator starts as if seeded with 0: 38 and 162 first.
  RandomState state;
  Random_GetState(&state);
  EXPECT_EQ(state.state[0], 38u);
  EXPECT_EQ(state.state[1], 162u);
  EXPECT_EQ(state.index, 0u);
  // The room change's pending lists start with room for 32 entries; the
  // release gives their storage back.
  for (const PtrList<CInstance>* list : {&g_PendingActivationList, &g_PendingObjectChangeList, &g_PendingLayerMoves})
    EXPECT_GE(list->Capacity(), 32);
  EXPECT_TRUE(Instance_IdMap.IsInitialised());
  Runner_StaticRelease();
  EXPECT_FALSE(Runner_StaticInitDone());
  for (const PtrList<CInstance>* list : {&g_PendingActivationList, &g_PendingObjectChangeList, &g_PendingLayerMoves})
    EXPECT_EQ(list->Capacity(), 0);
}

TEST(AtRenamingTest, MovesPlainFilesIntoTheFoldersTheirNamesGive) {
  testfiles::TempDir dir;
  struct Case {
    const char* name;
    const char* after;  // where the file is afterwards
  };
  const Case cases[] = {
      {"x@y.txt", "x/y.txt"},
      {"a@b@c.txt", "a/b/c.txt"},
      {"plain.txt", "plain.txt"},
      {".hidden@h.txt", ".hidden@h.txt"},
      {"..@up.txt", "..@up.txt"},
      {"a@@b.txt", "a@@b.txt"},
      {"trailing@", "trailing@"},
  };
  for (const Case& c : cases) testfiles::WriteBytes(dir.file(c.name), {'1'});
  testfiles::WriteBytes(dir.file("locked@l.txt"), {'1'});
  ::chmod(dir.file("locked@l.txt").c_str(), 0444);
  std::filesystem::create_directories(dir.file("folder@f"));

  EXPECT_EQ(Runner_MoveAtNamedFiles(dir.path()), 2);
  for (const Case& c : cases) EXPECT_TRUE(std::filesystem::exists(dir.file(c.after))) << c.name;
  EXPECT_TRUE(std::filesystem::exists(dir.file("locked@l.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder@f")));
  EXPECT_EQ(Runner_MoveAtNamedFiles(dir.file("missing")), 0);
}

TEST(TimerPeriodTest, SetClampAndEnd) {
  const int32_t margin = g_SleepMargin;
  Timer_SetSchedulerResolution(0);
  EXPECT_EQ(Timer_GetSchedulerResolution(), -1);
  Timer_SetSchedulerResolution(5);
  EXPECT_EQ(Timer_GetSchedulerResolution(), 5);
  EXPECT_EQ(g_SleepMargin, margin > 5 ? 5 : margin);
  Timer_SetSchedulerResolution(2000000);
  EXPECT_EQ(Timer_GetSchedulerResolution(), static_cast<int32_t>(kTimerPeriodMax));
  Timer_SetSchedulerResolution(-3);
  EXPECT_EQ(Timer_GetSchedulerResolution(), -1);
  EXPECT_EQ(g_SleepMargin, margin);
}

// The back buffer is shown stretched over the window, which may not have
// the size the header asked for yet: the picture is fitted into the window as
// it is, so that it keeps its aspect on the screen.
TEST(SplashTest, DrawsIntoTheWindowAsItIsNow) {
  testfiles::TempDir dir;
  std::vector<uint8_t> pixels(100 * 100 * 4, 0xff);
  ASSERT_TRUE(PNG_WriteFileAtPath(dir.file("splash.png").c_str(), pixels.data(), 100, 100));
  LoadSave_SetBundleFolder((dir.path() + "/").c_str());
  auto backend = std::make_unique<WindowNull>();
  WindowNull* window = backend.get();
  ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), 320, 240, 0, true));
  window->SetClientSize(320, 200);  // a panel took 40 rows
  const GameHeader savedHeader = g_GameHeader;
  g_GameHeader.windowWidth = 320;
  g_GameHeader.windowHeight = 240;
  GPURecording* rec = StartRecordedRenderer();
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(Splash_IsAvailable());
  Splash_DrawFrame(0);
  const std::vector<RecordedTexVertex> quad = RecordedTexturedVertices(rec);
  Splash_DrawFrame(-1);
  GR_D3D_Shutdown();
  Window_Destroy();
  g_GameHeader = savedHeader;
  LoadSave_Reset();
  ASSERT_FALSE(quad.empty());
  float x0 = quad[0].x, x1 = quad[0].x, y0 = quad[0].y, y1 = quad[0].y;
  for (const RecordedTexVertex& v : quad) {
    x0 = std::min(x0, v.x);
    x1 = std::max(x1, v.x);
    y0 = std::min(y0, v.y);
    y1 = std::max(y1, v.y);
  }
  // A square in 320 x 200: the whole height, 60 columns each side.
  EXPECT_FLOAT_EQ(x0, 60);
  EXPECT_FLOAT_EQ(x1, 260);
  EXPECT_FLOAT_EQ(y0, 0);
  EXPECT_FLOAT_EQ(y1, 200);
}

TEST(SplashTest, FitsThePictureKeepingItsAspect) {
  struct Case {
    float ww, wh, pw, ph;
    float x0, y0, x1, y1;
  };
  const Case cases[] = {
      {200, 100, 100, 100, 50, 0, 150, 100},   // window wider: side margins
      {100, 200, 100, 100, 0, 50, 100, 150},   // window taller: margins above and below
      {160, 90, 320, 180, 0, 0, 160, 90},      // same aspect: the whole window
      {160, 90, 100, 0, 0, 0, 160, 90},        // no picture height: the whole window
  };
  for (const Case& c : cases) {
    float r[4];
    Splash_FitRect(c.ww, c.wh, c.pw, c.ph, r);
    EXPECT_FLOAT_EQ(r[0], c.x0);
    EXPECT_FLOAT_EQ(r[1], c.y0);
    EXPECT_FLOAT_EQ(r[2], c.x1);
    EXPECT_FLOAT_EQ(r[3], c.y1);
  }
}

TEST(GameDirectoryTest, IsTheGameFilesFolder) {
  g_GameFilePath = "/games/breakout/data.win";
  Run_FreeGameState();  // forgets the cached folder (and the path)
  g_GameFilePath = "/games/breakout/data.win";
  EXPECT_STREQ(Runner_GetGameDirectory(), "/games/breakout/");
  Run_FreeGameState();
  g_GameFilePath = "data.win";
  EXPECT_STREQ(Runner_GetGameDirectory(), "./");
  Run_FreeGameState();
}

}  // namespace
