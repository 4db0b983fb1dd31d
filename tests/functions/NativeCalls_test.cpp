// Native library calls through external_define / external_call on a real
// shared library built for the tests (tests/fixtures/extension), the name
// search, the "-ext" switch and the load diagnosis.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DynamicLibrary/DynamicLibrary.h"
#include "Run/Run_StaticInit.h"
#include "Extension/Extension_NativeCall.h"
#include "functions/BuiltinFixture.h"
#include "support/EnvGuard.h"
#include "support/TempSaveArea.h"
#include "support/TestPrograms.h"

namespace nativecalls {
namespace {

using builtintest::Call;
using builtintest::Value;

// The native function table's start state as the program entry makes it.
void StartNativeCalls() {
  size_t count = 0;
  const StaticInitStep* steps = Runner_StaticInitSteps(&count);
  for (size_t i = 0; i < count; ++i)
    if (std::string(steps[i].name) == "native library calls") steps[i].init();
}

// A bundle holding the test library as `name`, and a recording loader.
class NativeCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNativeCalls();
    DLL_SetNativeCallsOff(false);
    DynamicLibrary_SetBackend(DynamicLibrary_CreateRecording());
    ASSERT_FALSE(area.base.empty());
  }
  void TearDown() override {
    DLL_SetNativeCallsOff(false);
    DLL_StaticInit();
    DynamicLibrary_SetBackend(nullptr);
  }
  void Place(const std::string& folder, const std::string& name) {
    std::filesystem::copy_file(testprograms::kTestExtension, area.base + "/" + (folder.empty() ? "" : folder + "/") + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::vector<Value> DefineArgs(const std::string& library, const std::string& symbol, bool textResult,
                                const std::string& kinds) {
    std::vector<Value> args = {Value(library), Value(symbol), Value(0), Value(textResult ? 1 : 0),
                               Value(double(kinds.size()))};
    for (char k : kinds) args.emplace_back(k == 't' ? 1 : 0);
    return args;
  }
  const std::vector<std::string>& Opened() { return DynamicLibrary_Get().OpenedPaths(); }

  TempSaveArea area{"corvid-native"};
};

// What the library's function of that argument list returns (see TestExtension.cpp).
std::string ExpectedText(const std::vector<Value>& args) {
  std::string text;
  for (const Value& a : args) {
    char piece[64];
    if (a.Kind() == VALUE_STRING) {
      std::snprintf(piece, sizeof piece, "t%s", a.Text().c_str());
    } else {
      std::snprintf(piece, sizeof piece, "n%g", a.Number());
    }
    text += (text.empty() ? "" : ",") + std::string(piece);
  }
  return text;
}
double ExpectedSum(const std::vector<Value>& args) {
  double s = 0;
  for (size_t i = 0; i < args.size(); ++i)
    s += double(i + 1) * (args[i].Kind() == VALUE_STRING ? 1000.0 * double(args[i].Text().size()) : args[i].Number());
  return s;
}

// Every parameter list: up to four numbers and texts mixed, five to sixteen
// numbers, each returning a number or a text; each defined once and called
// with arguments it must see in their places.
TEST_F(NativeCallsTest, EveryParameterListPassesItsArgumentsInPlace) {
  Place("bundle", "ext.so");
  std::vector<std::string> lists = {""};
  for (size_t n = 1; n <= 4; ++n) {
    std::vector<std::string> longer;
    for (const std::string& l : lists)
      if (l.size() == n - 1) longer.insert(longer.end(), {l + "n", l + "t"});
    lists.insert(lists.end(), longer.begin(), longer.end());
  }
  for (size_t n = 5; n <= 16; ++n) lists.push_back(std::string(n, 'n'));
  int defined = 0;
  for (const std::string& kinds : lists) {
    for (bool textResult : {false, true}) {
      const std::string symbol = kinds.size() <= 4 ? "m_" + kinds + (textResult ? "_t" : "_n")
                                                   : "n" + std::to_string(kinds.size()) + (textResult ? "_t" : "_n");
      const builtintest::CallResult def = Call("external_define", DefineArgs("ext.so", symbol, textResult, kinds));
      ASSERT_EQ(def.errors, "") << symbol;
      ASSERT_EQ(def.result.Number(), defined) << symbol;  // one index per symbol
      ++defined;
      std::vector<Value> args;
      for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == 't') {
          args.emplace_back(std::string(i + 1, char('a' + i)));
        } else {
          args.emplace_back(double(i) + 0.5);
        }
      }
      std::vector<Value> call = {Value(def.result.Number())};
      call.insert(call.end(), args.begin(), args.end());
      const builtintest::CallResult r = Call("external_call", call);
      if (textResult) {
        EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_STRING)) << symbol;
        EXPECT_EQ(r.result.Text(), ExpectedText(args)) << symbol;
      } else {
        EXPECT_DOUBLE_EQ(r.result.Number(), ExpectedSum(args)) << symbol;
      }
    }
  }
  EXPECT_EQ(defined, 86);
  // The library was loaded once for all of them.
  EXPECT_EQ(Opened().size(), 1u);
}

TEST_F(NativeCallsTest, DefiningAgainReusesTheRecordAndUpdatesIt) {
  Place("bundle", "ext.so");
  const double first = Call("external_define", DefineArgs("ext.so", "m_nn_n", false, "nn")).result.Number();
  const double again = Call("external_define", DefineArgs("ext.so", "m_nn_n", true, "nn")).result.Number();
  EXPECT_EQ(first, again);
  EXPECT_EQ(DLL_GetFunctionCount(), 1);
  EXPECT_EQ(DLL_GetFunction(int32_t(first))->returnsText, 1);
  EXPECT_EQ(Opened().size(), 1u);
}

// A call whose argument count differs from the definition, a negative index,
// an index never defined and a freed library all give 0 and call nothing.
TEST_F(NativeCallsTest, CallsThatCannotBeMadeGiveZero) {
  Place("bundle", "ext.so");
  const double id = Call("external_define", DefineArgs("ext.so", "m_nn_n", false, "nn")).result.Number();
  EXPECT_EQ(Call("external_call", {Value(id), Value(1), Value(2)}).result.Number(), 5);
  EXPECT_EQ(Call("external_call", {Value(id), Value(1)}).result.Number(), 0);
  EXPECT_EQ(Call("external_call", {Value(id), Value(1), Value(2), Value(3)}).result.Number(), 0);
  EXPECT_EQ(Call("external_call", {Value(7), Value(1), Value(2)}).result.Number(), 0);
  Value result(42);
  DLL_Call(nullptr, nullptr, -1, 0, nullptr, result.Raw());
  EXPECT_EQ(result.Number(), 0);
  Call("external_free", {Value(DLL_GetFunction(int32_t(id))->path)});
  EXPECT_EQ(Call("external_call", {Value(id), Value(1), Value(2)}).result.Number(), 0);
}

// "-ext": plain functions give 0 without being called; a function of the
// built-in signature still runs, with the script values as they are.
TEST_F(NativeCallsTest, NativeCallsOffStopsPlainFunctionsOnly) {
  Place("bundle", "ext.so");
  const double plain = Call("external_define", DefineArgs("ext.so", "m_n_n", false, "n")).result.Number();
  const double builtin = Call("external_define", DefineArgs("ext.so", "ext_builtin", false, "n")).result.Number();
  EXPECT_EQ(DLL_GetFunction(int32_t(builtin))->symbolKind, 2);
  DLL_SetNativeCallsOff(true);
  EXPECT_EQ(Call("external_call", {Value(plain), Value(4)}).result.Number(), 0);
  EXPECT_EQ(Call("external_call", {Value(builtin), Value(4), Value(1)}).result.Number(), 204);
  DLL_SetNativeCallsOff(false);
  EXPECT_EQ(Call("external_call", {Value(plain), Value(4)}).result.Number(), 4);
}

TEST_F(NativeCallsTest, RegisterCallbacksIsCalledAtEachDefinition) {
  Place("bundle", "ext.so");
  const double count = Call("external_define", DefineArgs("ext.so", "ext_registered", false, "")).result.Number();
  Call("external_define", DefineArgs("ext.so", "ext_RegisterCallbacks", false, "nnnn"));
  EXPECT_EQ(Call("external_call", {Value(count)}).result.Number(), 1);
  Call("external_define", DefineArgs("ext.so", "ext_RegisterCallbacks", false, "nnnn"));
  EXPECT_EQ(Call("external_call", {Value(count)}).result.Number(), 2);
}

// "foo.dll" that does not load: the cut name's variants in order, the
// bundle's copy loading as libfoo_x64.so before any ARM variant.
TEST_F(NativeCallsTest, NameSearchTriesTheVariantsInOrder) {
  Place("bundle", "libfoo_x64.so");
  Place("bundle", "libfoo_arm.so");
  EXPECT_GE(Call("external_define", DefineArgs("foo.dll", "m_n_n", false, "n")).result.Number(), 0);
  const std::string bundle = area.base + "/bundle/";
  const std::vector<std::string> expected = {"foo.dll", "foo.so", "libfoo.so", "foo_x64.so",
                                             bundle + "libfoo_x64.so"};
  EXPECT_EQ(Opened(), expected);
}

// A library that only the save area holds (where scripts and downloads
// write) is never loaded, nor one in a relative folder outside the bundle.
TEST_F(NativeCallsTest, SaveAreaAndWorkingFolderPlantsAreIgnored) {
  Place("save", "plant.so");
  const builtintest::CallResult r = Call("external_define", DefineArgs("plant.so", "m_n_n", false, "n"));
  EXPECT_EQ(r.result.Number(), -1);
  Place("save", "libplant.so");
  Call("external_define", DefineArgs("sub/plant.so", "m_n_n", false, "n"));
  for (const std::string& path : Opened()) {
    EXPECT_EQ(path.find(area.base + "/save"), std::string::npos) << path;
    EXPECT_EQ(path.find('/'), std::string::npos) << path;  // bare names only: the system search
  }
  // The options file's pre-graphics hook looks in the bundle only as well.
  const size_t before = Opened().size();
  DLL_CallFirstExisting("plant.so|libplant.so", "PreGraphicsInitialisation", "");
  EXPECT_EQ(Opened().size(), before);
}

// Where a library named by the game's data may come from: inside the game's
// folder (relative or absolute, after links and "..", by its real path) or,
// for a bare name, the system's search; anything else is refused once, with
// the file and the reason, and opens nothing. The save area and the temporary
// folder are refused even where they lie inside the game's folder.
TEST_F(NativeCallsTest, OnlyTheGamesFolderOrTheSystemSearchIsLoadedFrom) {
  namespace fs = std::filesystem;
  const std::string bundle = area.base + "/bundle";
  fs::create_directories(bundle + "/sub");
  Place("bundle", "ext.so");
  Place("bundle/sub", "ext.so");
  Place("", "outside.so");
  Place("save", "plant.so");
  fs::create_symlink(area.base + "/outside.so", bundle + "/leads-out.so");
  fs::create_symlink(bundle + "/sub/ext.so", bundle + "/stays-in.so");
  fs::create_directories(bundle + "/userdata");
  Place("bundle/userdata", "plant.so");
  testsupport::EnvGuard tmp("TMPDIR", bundle.c_str());
  LoadSave_SetProjectName("native", false);
  File_CreateTempDirectory();
  const char* temp = File_GetTempDirectory();
  ASSERT_NE(temp, nullptr);
  const std::string tempFolder = fs::path(temp).lexically_normal().string();
  std::filesystem::copy_file(testprograms::kTestExtension, fs::path(tempFolder) / "dropped.so");
  const std::string tempName = fs::relative(fs::path(tempFolder) / "dropped.so", bundle).string();

  struct Case {
    std::string name;
    std::string opened;  // the real path loaded; empty: refused
    std::string reason;  // in the refusal
  };
  const std::string savedIn = "it lies in the game's save area ";
  const std::string outside = "it lies outside the game's folder ";
  const std::vector<Case> cases = {
      {"ext.so", bundle + "/ext.so", ""},
      {"sub/ext.so", bundle + "/sub/ext.so", ""},
      {"sub\\ext.so", bundle + "/sub/ext.so", ""},
      {bundle + "/sub/../ext.so", bundle + "/ext.so", ""},
      {"stays-in.so", bundle + "/sub/ext.so", ""},
      {"../outside.so", "", outside},
      {"sub/../../outside.so", "", outside},
      {area.base + "/outside.so", "", outside},
      {"leads-out.so", "", outside},
      {area.base + "/save/plant.so", "", outside},
      {tempName, "", "it lies in the game's temporary folder"},
  };
  for (const Case& c : cases) {
    DLL_StaticInit();
    const size_t before = Opened().size();
    const builtintest::CallResult r = Call("external_define", DefineArgs(c.name, "m_n_n", false, "n"));
    if (!c.opened.empty()) {
      EXPECT_GE(r.result.Number(), 0) << c.name << r.errors;
      ASSERT_EQ(Opened().size(), before + 1) << c.name;
      EXPECT_EQ(Opened().back(), c.opened) << c.name;
      continue;
    }
    EXPECT_EQ(r.result.Number(), -1) << c.name;
    // Only the system's search of a bare name's variants may still be asked.
    for (size_t i = before; i < Opened().size(); ++i) EXPECT_EQ(Opened()[i].find('/'), std::string::npos) << Opened()[i];
    EXPECT_NE(r.errors.find("Refused to load native library \"" + c.name + "\""), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(c.reason), std::string::npos) << c.name << ": " << r.errors;
    // The library's other functions ask again: refused without a second word.
    const builtintest::CallResult again = Call("external_define", DefineArgs(c.name, "m_nn_n", false, "nn"));
    EXPECT_EQ(again.result.Number(), -1);
    EXPECT_EQ(again.errors.find("Refused"), std::string::npos) << c.name << ": " << again.errors;
  }

  // A save area inside the game's folder is still the save area.
  LoadSave_SetSavePrePend((bundle + "/userdata").c_str());
  for (const std::string& name : {std::string("userdata/plant.so"), bundle + "/userdata/plant.so"}) {
    DLL_StaticInit();
    const size_t before = Opened().size();
    const builtintest::CallResult r = Call("external_define", DefineArgs(name, "m_n_n", false, "n"));
    EXPECT_EQ(r.result.Number(), -1) << name;
    EXPECT_EQ(Opened().size(), before) << name;
    EXPECT_NE(r.errors.find(savedIn), std::string::npos) << name << ": " << r.errors;
  }
  File_DeleteTempDirectory();

  // A bare name the game's folder does not hold goes to the system's search as it stands.
  DLL_StaticInit();
  Call("external_define", DefineArgs("libm.so.6", "cos", false, "n"));
  EXPECT_EQ(Opened().back(), "libm.so.6");
}

TEST(NativeInspection, DiagnosesWhyAFileIsNoLibrary) {
  TempSaveArea area("corvid-inspect");
  ASSERT_FALSE(area.base.empty());
  auto write = [&](const char* name, std::string bytes) {
    std::ofstream(area.base + "/" + name, std::ios::binary) << bytes;
    return area.base + "/" + name;
  };
  std::string elf386(80, '\0');
  elf386.replace(0, 4, "\x7f" "ELF");
  elf386[4] = 1;
  elf386[16] = 3;
  elf386[18] = 3;
  const std::string fifo = area.base + "/pipe.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {area.base + "/absent.so", "File doesn't exist."},
      {area.base + "/save", "Path points to a directory, not a file."},
      {write("empty.so", ""), "The file is empty."},
      {write("small.so", std::string(64, 'x')), "The file is too small to be a valid library."},
      {write("win.dll", "MZ" + std::string(100, '\0')),
       "The file is not a valid shared library (expected the ELF signature 0x7f454c46, got 0x4d5a0000). Looks like a "
       "Windows DLL."},
      {write("x86.so", elf386), "Machine type mismatch - library is type 3 (x86/I386), game is type 62 (x64/AMD64)."},
      {testprograms::kTestExtension, ""},
      {fifo, "Path points to something other than a regular file."},  // answered at once, no writer waited for
  };
  for (const Case& c : cases) EXPECT_EQ(DLL_InspectFile(c.path.c_str()), c.text) << c.path;
}

}  // namespace
}  // namespace nativecalls
