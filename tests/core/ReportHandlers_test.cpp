// The lower layers report through handlers set at start-up: each layer hands
// its text to the handler installed, falls back to stderr (or to nothing)
// without one, and the memory manager never lets a handler's exception
// unwind through a caller that expects null.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Base_Crash.h"
#include "Base/Base_ErrorReport.h"
#include "Base/IniFile.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Run/Run_ReportHandlers.h"
#include "Timing/Timing.h"
#include "support/CaptureConsoles.h"

namespace {

// Global because the handlers installed below capture nothing and have no other place to leave
// what they receive.
std::vector<std::string> g_texts;
int g_pumps = 0;

void Collect(const char* text) { g_texts.emplace_back(text); }

// Puts the runner's handlers back whatever a test installed.
class ReportHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_texts.clear();
    g_pumps = 0;
    MemoryManager_Init();
  }
  // The handlers are process-wide, so one left installed would go on receiving texts in later
  // tests.
  void TearDown() override { Run_InstallReportHandlers(); }
};

TEST_F(ReportHandlersTest, TheIniFileAndTheJobManagerHandTheirTextsToTheHandler) {
  // Makes sure no INI file is open, so each of the three INI calls below takes its error path.
  IniFile_Close();
  IniFile_SetErrorHandler(Collect);
  JobManager_SetErrorHandler(Collect);
  EXPECT_FALSE(IniFile_WriteString("s", "k", "v"));
  // With no file open the read answers with the default passed in, 4.5.
  EXPECT_EQ(IniFile_ReadReal("s", "k", 4.5), 4.5);
  IniFile_KeyDelete("s", "k");
  JobManager manager;
  manager.Init(1);
  // Neither token was ever handed out by this manager, so each release is reported.
  manager.ReleaseTaskToken(77);
  manager.ReleaseTaskToken(55);
  const std::vector<std::string> expected = {
      "Trying to write to undefined INI file",
      "Trying to read from undefined INI file",
      "Trying to change undefined INI file",
      "JobManager::ReleaseTaskToken() - token 77 doesn't exist\n",
      "JobManager::ReleaseTaskToken() - token 55 doesn't exist\n",
  };
  // Compares the whole list, so the order, the number of reports and the exact line ends all
  // count.
  EXPECT_EQ(g_texts, expected);

  // Without a handler the texts go to stderr and the calls answer as before.
  IniFile_SetErrorHandler(nullptr);
  JobManager_SetErrorHandler(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IniFile_WriteString("s", "k", "v"));
  manager.ReleaseTaskToken(78);
  const std::string err = testing::internal::GetCapturedStderr();
  // On stderr the INI text ends in a newline that the handler's text lacks; the job manager's text
  // carries its own in both cases.
  EXPECT_NE(err.find("Trying to write to undefined INI file\n"), std::string::npos) << err;
  EXPECT_NE(err.find("token 78 doesn't exist\n"), std::string::npos) << err;
}

TEST_F(ReportHandlersTest, AnAllocationFailureYieldsNullWhateverTheHandlerDoes) {
  struct Case {
    const char* what;
    MemoryManagerFailureHandler handler;
  };
  const Case cases[] = {
      {"collects", [](size_t, const char* text) { g_texts.emplace_back(text); }},
      {"throws", [](size_t, const char* text) {
         // Recorded before the throw, so the count of three texts holds for both handlers.
         g_texts.emplace_back(text);
         throw std::runtime_error("out of memory");
       }},
  };
  CaptureConsoles consoles;  // the usage figures
  for (const Case& c : cases) {
    g_texts.clear();
    MemoryManager_SetFailureHandler(c.handler);
    // A small live block, so that the reallocation below has something to grow.
    void* block = MemoryManager_Alloc(64, __FILE__, __LINE__, false);
    ASSERT_NE(block, nullptr);
    void* failed = nullptr;
    EXPECT_NO_THROW(failed = MemoryManager_Alloc(SIZE_MAX - 8, __FILE__, __LINE__, false)) << c.what;
    EXPECT_EQ(failed, nullptr) << c.what;
    // A failed reallocation must leave the old block allocated; it is still freed at the end of
    // the loop.
    EXPECT_NO_THROW(failed = MemoryManager_Realloc(block, SIZE_MAX - 8, __FILE__, __LINE__)) << c.what;
    EXPECT_EQ(failed, nullptr) << c.what;
    // The product overflows size_t: with 64 bits it would wrap to 2^63 - 3, so the failure must
    // not depend on the wrapped value.
    EXPECT_NO_THROW(failed = MemoryManager_AllocArray(SIZE_MAX / 2, 3)) << c.what;
    EXPECT_EQ(failed, nullptr) << c.what;
    // One report for each of the three failed calls and none for the 64-byte block; stopping here
    // also protects the index below.
    ASSERT_EQ(g_texts.size(), 3u) << c.what;
    EXPECT_EQ(g_texts[0], "Memory allocation failed: Attempting to allocate " + std::to_string(SIZE_MAX - 8) +
                              " bytes\n")
        << c.what;
    MemoryManager_Free(block);
  }
  // With no handler the failure still yields null, and the text goes to stderr.
  MemoryManager_SetFailureHandler(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MemoryManager_Alloc(SIZE_MAX - 8, __FILE__, __LINE__, false), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Memory allocation failed"), std::string::npos);
}

TEST_F(ReportHandlersTest, ThePreciseSleepPumpsThroughTheInstalledPumpOnly) {
  Clock_SetMessagePump([] { ++g_pumps; });
  Clock_SleepMicroseconds(2000, true);
  EXPECT_GT(g_pumps, 0);
  Clock_SetMessagePump(nullptr);
  // The count so far, against which the second sleep is compared; it must not move once the pump
  // is removed.
  const int before = g_pumps;
  Clock_SleepMicroseconds(2000, true);
  EXPECT_EQ(g_pumps, before) << "no pump: the spin only waits";
}

TEST_F(ReportHandlersTest, WithoutHandlersAnErrorReportIsShownAndNamesNoEvent) {
  // A default-constructed set leaves no handler to supply an event name, so the text expected
  // below has nothing after "of" although an event is set.
  Error_SetReportHandlers(ErrorReportHandlers{});
  ErrorContext_SetEvent(3, 0, -1);
  CaptureConsoles consoles;
  EXPECT_NO_THROW(Error_RaiseScriptError("bad thing", false, false));
  EXPECT_NE(consoles.text.find("ERROR!!! :: ERROR in\naction number 1\nof \nfor object <undefined>:\n\n\nbad thing"),
            std::string::npos)
      << consoles.text;
  // The error context is global, so the event set above would otherwise carry over into later
  // tests.
  ErrorContext_Reset();
}

}  // namespace
