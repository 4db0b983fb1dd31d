// The object chunk through the runner's load and prepare steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Object/Object_Startup.h"
#include "Runner/Runner_Load.h"
#include "objects/ObjectFixtures.h"
#include "shell/StartupFixtures.h"
#include "shell/TestFiles.h"
#include "support/CaptureConsoles.h"

namespace {

// Takes a whole game file through the runner's own steps: the loader reads the header and the
// chunks into global state, and Object_Prepare then builds the object table from the chunk it
// finds there. Because that state is global, the fixture resets the command line, game data, save
// area and objects after each test.
class ObjectStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    g_CommandLine = CommandLineSettings{};
    m_saved = g_pOutputConsole;
    g_pOutputConsole = &output;
  }
  void TearDown() override {
    g_pOutputConsole = m_saved;
    Runner_FreeGameData();
    g_CommandLine = CommandLineSettings{};
    LoadSave_Reset();
    Object_FreeAll();
  }
  bool Load(const std::vector<uint8_t>& bytes) {
    GameFileError error;
    EXPECT_TRUE(g_GameImage.LoadBytes(bytes.data(), bytes.size(), "fixture.win", &error));
    // The header chunks are read first, and the other chunks only if that succeeded.
    return ReadHeaderChunks(g_GameImage) && LoadGameChunks(g_GameImage);
  }

  testfiles::TempDir dir;
  TextConsole output;
  tagIConsole* m_saved = nullptr;
};

TEST_F(ObjectStartupTest, PrepareReadsTheObjectChunkTheLoaderKept) {
  ObjectChunkFields objects;
  objects.add("o_player").depth = -3;
  objects.add("o_enemy").parent = 0;
  ASSERT_TRUE(Load(startupfixtures::GoodFile([&](DataFileWriter& w) { writeObjectChunk(w, objects, 15); })))
      << Runner_GetLoadError();
  ASSERT_TRUE(Object_Prepare()) << output.text;
  // Two entries and the internal object.
  EXPECT_EQ(g_ObjectCount, 3);
  EXPECT_EQ(Object_FindByName("o_enemy"), 1);
  EXPECT_EQ(Object_Get(1)->m_pParent, Object_Get(0));
  EXPECT_EQ(Object_Get(0)->m_depth, -3);
}

TEST_F(ObjectStartupTest, FileWithoutObjectsPreparesAnEmptyTable) {
  ASSERT_TRUE(Load(startupfixtures::GoodFile())) << Runner_GetLoadError();
  ASSERT_TRUE(Object_Prepare());
  // With no object chunk at all there is not even an internal object, whereas an empty chunk gives
  // one.
  EXPECT_EQ(g_ObjectCount, 0);
}

TEST_F(ObjectStartupTest, DamagedObjectChunkFailsThePreparation) {
  // The chunk claims 1000 objects but ends right after the count. Loading still succeeds; the
  // damage shows only when the chunk is read in Object_Prepare.
  ASSERT_TRUE(Load(startupfixtures::GoodFile([](DataFileWriter& w) { w.addChunk("OBJT").u32(1000); })))
      << Runner_GetLoadError();
  EXPECT_FALSE(Object_Prepare());
  EXPECT_NE(output.text.find("fixture.win: object chunk lists 1000 objects"), std::string::npos) << output.text;
  EXPECT_EQ(Object_Get(0), nullptr);
}

}  // namespace
