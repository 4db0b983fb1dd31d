// The whole built-in registry as start-up leaves it, compared with the lists
// checked in beside this file:
//   registry_golden.txt   one "index name argc" line per built-in function,
//                         in registration order (the camera family, then
//                         InitCSLFunctions);
//   variables_golden.txt  one "index name rw|ro" line per built-in variable
//                         (Variable_BuiltIn_Init), then "instance_count I".
// Compiled code calls built-ins by index and the loader resolves them by name,
// so a change of name, order or argument count is a change of behaviour:
// these lists catch it.
//
// When the registry changes on purpose, rewrite both lists from the code and
// review the diff:
//   CORVID_WRITE_GOLDEN=1 build/tests/test_functions --gtest_filter='RegistryGolden.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Run/Run_StartUp.h"
#include "Variable/Variable_BuiltIn.h"
#include "support/CaptureConsoles.h"
#include "support/TestPrograms.h"

namespace {

std::string GoldenPath(const char* name) { return std::string(testprograms::kTestsDir) + "/functions/" + name; }

bool Rewriting() {
  const char* flag = std::getenv("CORVID_WRITE_GOLDEN");
  return flag && *flag && std::string(flag) != "0";
}

// Compares `text` with the golden file, or writes it there when rewriting.
void CheckGolden(const char* name, const std::string& text) {
  const std::string path = GoldenPath(name);
  if (Rewriting()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path << " (see the command at the top of this test)";
  std::stringstream golden;
  golden << in.rdbuf();
  // Line by line, so that a failure names the first entry that moved.
  std::istringstream want(golden.str()), got(text);
  std::string wantLine, gotLine;
  int line = 1;
  for (;; ++line) {
    const bool haveWant = static_cast<bool>(std::getline(want, wantLine));
    const bool haveGot = static_cast<bool>(std::getline(got, gotLine));
    if (!haveWant && !haveGot) break;
    ASSERT_EQ(haveGot ? gotLine : "<end>", haveWant ? wantLine : "<end>") << name << " line " << line;
  }
}

// One registry entry as the test keeps it to put the registry back.
struct SavedEntry {
  const char* name;
  TBuiltinFunction fn;
  int32_t argc;
};

// Runs start-up's registration on an empty registry and takes the registry
// the test program had back afterwards, so that the other tests of the
// program see what they registered.
class RegistryGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      SavedEntry e{};
      Function_GetInfo(i, &e.name, &e.fn, &e.argc);
      m_saved.push_back(e);
    }
    m_hadVariables = g_BuiltinVariableCount > 0;
    m_quiet = g_pQuietConsole;
    g_pQuietConsole = &m_labels;
  }
  void TearDown() override {
    g_pQuietConsole = m_quiet;
    Function_Free();
    for (const SavedEntry& e : m_saved) Function_Add(e.name, e.fn, e.argc, 0);
    if (m_hadVariables) {
      Variable_BuiltIn_Init();
    } else {
      Variable_BuiltIn_Free();
    }
  }

  TextConsole m_labels;

 private:
  CaptureConsoles m_consoles;  // start-up's reports (no save area here)
  std::vector<SavedEntry> m_saved;
  bool m_hadVariables = false;
  tagIConsole* m_quiet = nullptr;
};

TEST_F(RegistryGolden, FunctionsKeepTheirNamesCountsAndOrder) {
  Function_Free();
  // As the runner starts: the camera family comes with the subsystems,
  // before the game file's header brings the other families.
  Camera_RegisterFunctions();
  InitCSLFunctions();
  ASSERT_GT(Function_GetCount(), 0);
  std::string text;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const char* name = nullptr;
    int32_t argc = 0;
    Function_GetInfo(i, &name, nullptr, &argc);
    text += std::to_string(i) + " " + (name ? name : "<null>") + " " + std::to_string(argc) + "\n";
  }
  CheckGolden("registry_golden.txt", text);
  // Every family is announced, in order, whether it registers anything yet.
  EXPECT_EQ(m_labels.text,
            "HighScore..Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
            "Physics..Gamepad..Buffers..Networking..Shaders..Tanager..Multiplayer..Fini\n");
}

// The loader resolves built-ins by name: a name registered by two families
// would leave the later body unreachable. The one name the platform family
// lists twice (psn_account_id_for_pad, both on the same stub) is the only
// exception.
TEST_F(RegistryGolden, EveryNameIsRegisteredOnce) {
  Function_Free();
  Camera_RegisterFunctions();
  InitCSLFunctions();
  std::set<std::string> seen;
  std::string twice;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const char* name = nullptr;
    Function_GetInfo(i, &name, nullptr, nullptr);
    if (name && !seen.insert(name).second) twice += std::string(" ") + name;
  }
  EXPECT_EQ(twice, " psn_account_id_for_pad");
}

TEST_F(RegistryGolden, VariablesKeepTheirNamesAccessAndOrder) {
  Variable_BuiltIn_Init();
  std::string text;
  for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
    const BuiltinVariableEntry& e = g_BuiltinVariables[i];
    text += std::to_string(i) + " " + (e.name ? e.name : "<null>") + (e.canSet ? " rw\n" : " ro\n");
  }
  text += "instance_count " + std::to_string(g_BuiltinInstanceVariableCount) + "\n";
  CheckGolden("variables_golden.txt", text);
}

}  // namespace
