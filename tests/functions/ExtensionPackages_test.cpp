// Extension packages read from the EXTN chunk: the checked reader, the id
// tables, native preparation with the test library (its initialise entry
// gets the runner interface), calls by id and by global index, the script
// files' functions, initialisation and finalisation, and the option readers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ExtensionChunk.h"
#include "DataFile/ScriptChunks.h"
#include "DynamicLibrary/DynamicLibrary.h"
#include "Extension/Extension_Class.h"
#include "Extension/Extension_Main.h"
#include "Extension/Extension_RunnerInterface.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "core/RuntimeFixtures.h"
#include "functions/BuiltinFixture.h"
#include "support/TempSaveArea.h"
#include "support/TestPrograms.h"

namespace extensionpackages {
namespace {

using builtintest::Call;
using builtintest::Value;

// ---------------------------------------------------------------------------
// The game's compiled scripts: an initialisation script, and a string_split
// that splits at "__" and drops empty pieces.

std::vector<std::string> g_log;

RValue* ScriptInit(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_log.push_back("script init");
  return result;
}

RValue* ScriptSplit(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  const std::string text = argc > 0 ? RValue_GetCString(argv[0]) : "";
  const std::string sep = argc > 1 ? RValue_GetCString(argv[1]) : "";
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at <= text.size() && !sep.empty()) {
    size_t next = text.find(sep, at);
    if (next == std::string::npos) next = text.size();
    if (next > at) pieces.push_back(text.substr(at, next - at));
    at = next + sep.size();
  }
  RValue_FreeChecked(result);
  RefArray* array = RValue_InitArray(result);
  if (!pieces.empty()) array->Resize(int32_t(pieces.size()));
  for (size_t i = 0; i < pieces.size(); ++i) RValue_SetString(array->ElementAt(int32_t(i)), pieces[i].c_str());
  return result;
}

const NativeCodeEntry g_code[] = {
    NativeCode_Script("csl_Script_both_init", ScriptInit),
    NativeCode_Script("csl_Script_string_split", ScriptSplit),
};
const NativeCodeTable g_table{g_code, 2, nullptr, nullptr, 0, nullptr, 0};

// ---------------------------------------------------------------------------

std::string Base64(const std::string& text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(text[i])) << 16;
    if (i + 1 < text.size()) n |= uint32_t(uint8_t(text[i + 1])) << 8;
    if (i + 2 < text.size()) n |= uint8_t(text[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < text.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

ExtensionFunctionFields Function(const std::string& name, int32_t id, std::vector<int32_t> args = {},
                                 int32_t returnKind = 2) {
  ExtensionFunctionFields f;
  f.name = name;
  f.externalName = name;
  f.id = id;
  f.argKinds = std::move(args);
  f.returnKind = returnKind;
  return f;
}

class ExtensionPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(area.base.empty());
    Extension_Reset();
    DLL_StaticInit();
    DynamicLibrary_SetBackend(nullptr);
    g_log.clear();
  }
  void TearDown() override {
    Extension_Reset();
    DLL_StaticInit();
    if (scriptsLoaded) {
      runtimefixtures::CaptureConsoles quiet;
      Script_Free();
      Code_FreeTable();
      Code_FreeNativeLink();
      Code_SetNativeTable(nullptr);
    }
    image.Free();
  }

  // The chunk as written, read into the package table; false with the error.
  bool Load(const ExtensionChunkFields& fields, GameFileError* error = nullptr, std::vector<uint8_t>* bytes = nullptr) {
    DataFileWriter writer;
    writeExtensionChunk(writer, fields);
    writer.addStringTable();
    std::vector<uint8_t> built = writer.build();
    if (bytes) {
      *bytes = built;
      return true;
    }
    return LoadBytes(built, error);
  }
  bool LoadBytes(const std::vector<uint8_t>& bytes, GameFileError* error) {
    GameFileError ignored;
    if (!error) error = &ignored;
    image.Free();
    if (!image.LoadBytes(bytes.data(), bytes.size(), "extn.win", error)) return false;
    GameChunkWalker walk(image);
    GameChunk chunk;
    while (walk.Next(&chunk)) {
      if (chunk.Is("EXTN")) {
        if (!Extension_Load(image, chunk, error)) return false;
        Extension_PrepareNative();
        return true;
      }
    }
    *error = walk.Failed() ? walk.Error() : GameFileError{"extn.win", 0, "no EXTN chunk"};
    return false;
  }
  void LoadScripts() {
    Code_SetNativeTable(&g_table);
    Code_CreateNativeLink();
    DataFileWriter writer;
    writeScripts(writer, scriptChunksFromCode(g_table).scripts);
    writer.addStringTable();
    const std::vector<uint8_t> bytes = writer.build();
    GameFileError error;
    ASSERT_TRUE(scriptImage.LoadBytes(bytes.data(), bytes.size(), "scripts.win", &error));
    GameChunkWalker walk(scriptImage);
    GameChunk chunk;
    while (walk.Next(&chunk))
      if (chunk.Is("SCPT")) {
        ASSERT_TRUE(Script_Load(scriptImage, chunk, &error)) << error.Text();
      }
    ASSERT_TRUE(Script_Prepare());
    scriptsLoaded = true;
  }
  void PlaceLibrary(const std::string& name) {
    std::filesystem::copy_file(testprograms::kTestExtension, area.base + "/bundle/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }

  TempSaveArea area{"corvid-extn"};
  GameImage image;
  GameImage scriptImage;
  bool scriptsLoaded = false;
};

TEST_F(ExtensionPackagesTest, WithoutAChunkNothingIsFoundAndStartAndEndSucceed) {
  EXPECT_EQ(Extension_Find("Any"), -1);
  EXPECT_EQ(Extension_FindFunctionId("any"), -1);
  EXPECT_TRUE(Extension_Initialize());
  EXPECT_TRUE(Extension_Finalize());
  Value result(7);
  EXPECT_FALSE(Extension_CallById(nullptr, nullptr, 0, 0, nullptr, result.Raw()));
  EXPECT_EQ(Call("extension_get_option_value", {Value("Any"), Value("x")}).result.Kind(), uint32_t(VALUE_UNDEFINED));
}

// Options decode from Base64 by kind; the first of two options of one name
// wins in both readers; an empty package slot is skipped by every lookup.
TEST_F(ExtensionPackagesTest, OptionsDecodeByKind) {
  ExtensionChunkFields extn;
  extn.packages.emplace_back(std::nullopt);
  ExtensionPackageFields& p = extn.add("Opts");
  p.version = "2.5.1";
  p.options = {ExtensionOptionFields{"flag", Base64("True"), 0}, ExtensionOptionFields{"lower", Base64("true"), 0},
               ExtensionOptionFields{"num", "MTIzLjU=", 1},       ExtensionOptionFields{"text", "MTIzLjU=", 2},
               ExtensionOptionFields{"dup", Base64("first"), 2},  ExtensionOptionFields{"dup", Base64("second"), 2},
               std::nullopt};
  ASSERT_TRUE(Load(extn));
  EXPECT_EQ(Extension_GetPackageCount(), 2);
  EXPECT_EQ(Extension_GetPackage(0), nullptr);
  EXPECT_EQ(Extension_Find("Opts"), 1);
  EXPECT_EQ(Call("extension_exists", {Value("Opts")}).result.Number(), 1);
  EXPECT_EQ(Call("extension_get_version", {Value("Opts")}).result.Text(), "2.5.1");
  EXPECT_EQ(Call("extension_get_option_count", {Value("Opts")}).result.Number(), 7);

  struct Case {
    const char* option;
    uint32_t kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"flag", VALUE_BOOL, "1"},  {"lower", VALUE_BOOL, "0"},      {"num", VALUE_REAL, "123.5"},
      {"text", VALUE_STRING, "123.5"}, {"dup", VALUE_STRING, "first"}, {"absent", VALUE_UNDEFINED, ""},
  };
  for (const Case& c : cases) {
    const Value v = Call("extension_get_option_value", {Value("Opts"), Value(c.option)}).result;
    EXPECT_EQ(v.Kind(), c.kind) << c.option;
    if (c.kind == VALUE_BOOL) {
      EXPECT_EQ(v.Raw()->val, c.text == "1" ? 1 : 0) << c.option;
    }
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(v.Number(), 123.5);
    }
    if (c.kind == VALUE_STRING) {
      EXPECT_EQ(v.Text(), c.text) << c.option;
    }
  }
  const Value all = Call("extension_get_options", {Value("Opts")}).result;
  ASSERT_EQ(all.Kind(), uint32_t(VALUE_OBJECT));
  RValue* dup = all.Raw()->pObj->FindVarByName("dup");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(RValue_GetCString(dup), "first");
}

// The id tables: script-file functions count towards the largest id, the
// engine's own packages do not (found by name, never called).
TEST_F(ExtensionPackagesTest, IdsNumberFunctionsAcrossPackages) {
  ExtensionChunkFields extn;
  ExtensionPackageFields& scripts = extn.add("Scripts");
  ExtensionFileFields& csl = scripts.files.emplace_back().emplace();
  csl.fileName = "Scripts.cslx";
  csl.functions = {Function("string_split", 2, {1, 1}), Function("noscript", 1)};
  ExtensionFileFields& empty = scripts.files.emplace_back().emplace();
  empty.fileName = "none.cslx";
  empty.functions = {Function("zero", 0)};
  ExtensionPackageFields& engine = extn.add("Engine");
  engine.identifier = "TanagerGames";
  ExtensionFileFields& own = engine.files.emplace_back().emplace();
  own.fileName = "engine.cslx";
  own.functions = {Function("engine_fn", 3)};
  ASSERT_TRUE(Load(extn));
  EXPECT_EQ(Extension_GetMaxId(), 2);
  EXPECT_EQ(Extension_GetKind(2), 1);
  EXPECT_EQ(Extension_FindFunctionId("engine_fn"), 3);
  Value result(5);
  EXPECT_FALSE(Extension_CallById(nullptr, nullptr, 3, 0, nullptr, result.Raw()));
  EXPECT_EQ(result.Number(), 5);
  // Its identifier was kept; the others got a "temp" one.
  EXPECT_TRUE(Extension_GetPackage(1)->IsEngineOwned());
  EXPECT_EQ(std::string(Extension_GetPackage(0)->identifier.Get()).rfind("temp", 0), 0u);

  // A script file's function runs the compiled "csl_Script_" + name, found
  // through the function registry's extension range; without such a script
  // nothing runs.
  LoadScripts();
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("string_split", &index));
  EXPECT_EQ(index, kFunctionId_ExtensionBase + 2);
  Value text("__a__b__");
  Value sep("__");
  RValue* argv[] = {text.Raw(), sep.Raw()};
  Value split;
  Extension_CallByIndex(nullptr, nullptr, split.Raw(), 2, index, argv);
  EXPECT_EQ(split.Texts(), (std::vector<std::string>{"a", "b"}));
  Value none(9);
  EXPECT_FALSE(Extension_CallGlobal(nullptr, nullptr, kFunctionId_ExtensionBase + 1, 0, nullptr, none.Raw()));
  EXPECT_EQ(none.Number(), 9);
}

// Ids index the tables, so an id outside the chunk's function records, a
// count running past the file or an offset outside it fails the load and
// names the byte.
TEST_F(ExtensionPackagesTest, DamagedChunksFailTheLoadWithTheOffset) {
  auto withId = [](int32_t id) {
    ExtensionChunkFields extn;
    ExtensionFileFields& f = extn.add("P").files.emplace_back().emplace();
    f.fileName = "p.cslx";
    f.functions = {Function("a", 0), Function("b", id)};
    return extn;
  };
  GameFileError error;
  EXPECT_TRUE(Load(withId(1)));
  for (int32_t id : {-1, 2, 0x7fffffff, int32_t(0x80000000)}) {
    EXPECT_FALSE(Load(withId(id), &error)) << id;
    EXPECT_NE(error.what.find("function id " + std::to_string(id) + " lies outside 0..1"), std::string::npos)
        << error.what;
    EXPECT_GT(error.offset, 0u);
    EXPECT_EQ(Extension_GetPackageCount(), 0);
  }

  std::vector<uint8_t> bytes;
  ExtensionChunkFields extn;
  extn.add("P").options = {ExtensionOptionFields{"o", "", 2}};
  Load(extn, nullptr, &bytes);
  // The chunk's data starts after "FORM", its size, "EXTN" and its size.
  const size_t data = 16;
  auto put = [&](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
  };
  const uint32_t package = bytes[data + 4] | bytes[data + 5] << 8 | bytes[data + 6] << 16 | uint32_t(bytes[data + 7]) << 24;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"package count", put(bytes, data, 0x40000000)},
      {"package record offset", put(bytes, data + 4, 0xfffffff0u)},
      {"file list", put(bytes, package + 16, uint32_t(bytes.size()))},
      {"package name", put(bytes, package + 4, 0xffffff00u)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadBytes(c.bytes, &error)) << c.what;
    EXPECT_NE(error.Text().find("EXTN"), std::string::npos) << c.what << ": " << error.Text();
  }
}

// Every byte of a chunk changed to a few telling values, and every length
// cut short: each load either reads or fails with an error, and what it read
// answers every query (the sanitizer build checks each access).
TEST_F(ExtensionPackagesTest, DamagedBytesNeverReadOutsideTheFile) {
  ExtensionChunkFields extn;
  ExtensionPackageFields& p = extn.add("P");
  p.options = {ExtensionOptionFields{"o", Base64("1"), 1}};
  ExtensionFileFields& f = p.files.emplace_back().emplace();
  f.fileName = "p.cslx";
  f.initName = "i";
  f.functions = {Function("a", 0, {1, 2, 1}), Function("b", 1)};
  std::vector<uint8_t> bytes;
  Load(extn, nullptr, &bytes);
  // A damaged file name may name any library: none is loaded here.
  DynamicLibrary_SetBackend(DynamicLibrary_CreateNull());
  builtintest::ErrorCapture quiet;
  auto exercise = [&](const std::vector<uint8_t>& b) {
    GameFileError error;
    if (!LoadBytes(b, &error)) {
      EXPECT_FALSE(error.what.empty());
      return;
    }
    for (int32_t i = -1; i <= Extension_GetPackageCount(); ++i) {
      Value v;
      Extension_GetVersion(i, v.Raw());
      for (int32_t k = -1; k <= Extension_GetOptionCount(i); ++k) {
        if (const char* name = Extension_GetOptionName(i, k)) Extension_GetOptionValue(i, name, v.Raw());
      }
    }
    Value r;
    for (int32_t id = -1; id <= Extension_GetMaxId() + 1; ++id) Extension_CallById(nullptr, nullptr, id, 0, nullptr, r.Raw());
  };
  for (size_t at = 8; at < bytes.size(); ++at) {
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
      std::vector<uint8_t> changed = bytes;
      changed[at] = value;
      exercise(changed);
    }
  }
  for (size_t n = 8; n < bytes.size(); n += 3) exercise(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
}

// A native library file: each function defined once, the initialise entry
// called with the 800-byte table (through which the library reads an
// option), initialisation running the package's function by name, a
// compiled script of that name taking precedence, and a missing one failing
// the start with its message.
TEST_F(ExtensionPackagesTest, NativeLibraryFilesArePreparedAndInitialised) {
  PlaceLibrary("ext.so");
  ExtensionChunkFields extn;
  ExtensionPackageFields& p = extn.add("Native");
  p.options = {ExtensionOptionFields{"speed", Base64("2.5"), 1}};
  ExtensionFileFields& lib = p.files.emplace_back().emplace();
  lib.fileName = "ext.so";
  lib.initName = "ext_init";
  lib.functions = {Function("add", 0, {2, 2}), Function("interface", 1), Function("ext_init", 2),
                   Function("ext_init_count", 3), Function("option", 4, {1, 1}), Function("missing", 5)};
  lib.functions[0]->externalName = "m_nn_n";
  lib.functions[1]->externalName = "ext_interface";
  lib.functions[4]->externalName = "ext_option";
  ExtensionFileFields& scripted = p.files.emplace_back().emplace();
  scripted.fileName = "both.cslx";
  scripted.initName = "both_init";
  scripted.functions = {std::nullopt};
  ASSERT_TRUE(Load(extn));
  LoadScripts();

  EXPECT_EQ(Extension_GetMaxId(), 5);
  EXPECT_EQ(Extension_GetNativeIndex(5), -1);
  auto call = [](int32_t id, std::vector<Value> args) {
    std::vector<RValue> raw;
    for (Value& a : args) raw.push_back(*a.Raw());
    Value result;
    Extension_CallById(nullptr, nullptr, id, int32_t(raw.size()), raw.data(), result.Raw());
    return result.Number();
  };
  EXPECT_EQ(call(0, {Value(2), Value(3)}), 8);
  EXPECT_EQ(call(1, {}), 800);
  EXPECT_EQ(call(4, {Value("Native"), Value("speed")}), 2.5);
  EXPECT_EQ(call(5, {}), 0);

  EXPECT_TRUE(Extension_Initialize());
  EXPECT_EQ(call(3, {}), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"script init"}));

  // Raised as a run-time error: shown, or (game data loaded) thrown.
  Extension_GetPackage(0)->FileAt(0)->initName.Set("nope");
  builtintest::ErrorCapture capture;
  std::string message;
  try {
    EXPECT_FALSE(Extension_Initialize());
    message = capture.text;
  } catch (const TGCSLException& e) {
    const RValue* m = RValue_GetObject(&e.value)->FindVarByName("message");
    message = m ? RValue_GetCString(m) : "";
  }
  EXPECT_NE(message.find("Could not locate initialization function nope"), std::string::npos) << message;
}

// The table as a library sees it: its layout, and the slots with work of
// their own.
TEST(RunnerInterface, SlotsAnswerAsALibraryExpects) {
  TGRunnerInterface t;
  std::memset(&t, 0xAB, sizeof t);
  RunnerInterface_Fill(&t);
  const void* const* slots = reinterpret_cast<const void* const*>(&t);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(slots[i] == nullptr, i == 31) << "slot " << i;
  EXPECT_FALSE(*t.IdleFlag);

  char out[16] = {};
  EXPECT_FALSE(t.Base64EncodeChecked("abc", 3, out, 7));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(t.Base64EncodeChecked("abc", 3, out, 8));
  EXPECT_STREQ(out, "YWJj");

  Value s;
  t.StructMake(s.Raw());
  for (const char* name : {"a", "b", "c", "d", "e"}) t.StructSetReal(s.Raw(), name, 1);
  const char* names[5] = {};
  int32_t count = 2;
  EXPECT_EQ(t.StructMemberNames(s.Raw(), names, &count), 5);
  EXPECT_EQ(count, 2);
  EXPECT_NE(names[0], nullptr);
  EXPECT_NE(names[1], nullptr);
  EXPECT_EQ(names[2], nullptr);
  EXPECT_EQ(t.StructFindMember(s.Raw(), "c")->val, 1);

  Value ff("ff");
  EXPECT_EQ(t.ValuePointer(ff.Raw()), 255);
  Value undefined;
  EXPECT_EQ(t.ValueHash(undefined.Raw()), 1);

  void* data = reinterpret_cast<void*>(0x1234);
  int32_t size = 99;
  EXPECT_FALSE(t.BufferCopyOut(123456, &data, &size));
  EXPECT_EQ(data, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(size, 99);
}

}  // namespace
}  // namespace extensionpackages
