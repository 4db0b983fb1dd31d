// The gamepad mapping database: parsing lines of SDL's mapping format, the
// text form, lookups by a pad's GUID, evaluation of the standard inputs and
// the mapped layout, and the file and script ways in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Gamepad/Gamepad.h"
#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"
#include "GamepadFixture.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"

namespace GamepadMapping_test {
namespace {

// An empty database for the test; the one before comes back afterwards.
class MappingDatabase : public ::testing::Test {
 protected:
  // The comma operator runs registration first, because registration builds the mapping database;
  // the pointer saved afterwards is therefore the list as built. Reading the pointer first would
  // save a stale head and put that back at the end.
  MappingDatabase() : m_saved((gamepadtest::RegisterGamepadBuiltinsOnce(), g_GamepadMappings)) {
    g_GamepadMappings = nullptr;
  }
  // FreeAll runs while the global still heads the test's own records. Restoring m_saved first
  // would turn the freeing on the saved list.
  ~MappingDatabase() override {
    GamepadMapping_FreeAll();
    g_GamepadMappings = m_saved;
  }
  // The caller owns the parsed record, and it is not linked into g_GamepadMappings. A refused line
  // gives an empty pointer, so test it before use.
  static std::unique_ptr<GamepadMapping> Parse(const char* line) {
    return std::unique_ptr<GamepadMapping>(GamepadMapping_ParseString(line));
  }

 private:
  GamepadMapping* m_saved;
};

// Lookups take a GUID as sixteen raw bytes, while mapping lines spell it as hex text.
const uint8_t kGenericPad[16] = {0x03, 0, 0, 0, 0x4c, 0x05, 0, 0, 0xc4, 0x05, 0, 0, 0, 0, 0, 0};

// A line needs its second comma: "0300,Pad," parses with no entries, while "0300,Pad" is refused.
// The platform field may stand before or after the inputs and ignores case. An unknown platform
// name falls to Windows, and a line without the field takes the running platform.
TEST_F(MappingDatabase, LinesParseIntoGuidNamePlatformAndEntries) {
  struct Case {
    const char* line;
    bool parses;
    int32_t platform;
  } const cases[] = {
      {"0300,Pad,a:b0,platform:linux,", true, kGamepadPlatform_Linux},
      {"0300,Pad,a:b0,platform:Linux", true, kGamepadPlatform_Linux},
      {"0300,Pad,platform:LINUX,a:b0", true, kGamepadPlatform_Linux},
      {"0300,Pad,platform:Windows,a:b0", true, kGamepadPlatform_Windows},
      {"0300,Pad,platform:Mac OS X,a:b0", true, kGamepadPlatform_MacOS},
      {"0300,Pad,platform:Android,a:b0", true, kGamepadPlatform_Android},
      {"0300,Pad,platform:Amiga,a:b0", true, kGamepadPlatform_Windows},
      {"0300,Pad,a:b0", true, kGamepadPlatform_Running},
      {"0300,Pad,", true, kGamepadPlatform_Running},
      {"0300,Pad", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<GamepadMapping> m = Parse(c.line);
    ASSERT_EQ(m != nullptr, c.parses) << c.line;
    // A refused line has no record to look into, so the checks below would dereference null.
    if (!m) continue;
    EXPECT_EQ(m->guid, "0300");
    EXPECT_EQ(m->name, "Pad");
    EXPECT_EQ(m->platform, c.platform) << c.line;
    EXPECT_FALSE(m->shared);
    // Two of the parsing forms differ here: "0300,Pad," names no input, so entry 0, the slot of
    // input a, has to stay unset rather than default to button 0.
    const bool hasA = std::string(c.line).find("a:b0") != std::string::npos;
    EXPECT_EQ(m->entries[0].kind, hasA ? kMappingEntry_Button : kMappingEntry_Unset) << c.line;
  }
}

// The first letter picks button, axis or hat, and the rest has to be a whole non-negative number
// that fits. So "b3x", "b-1" and "b99999999999" all leave index -1 and the full mask. A leading
// sign is taken off before the form is judged, which is why a lone "-" is refused yet keeps its
// Negative flag.
TEST_F(MappingDatabase, ValuesParseByFormAndShortOrNegativeOnesAreRefused) {
  struct Case {
    const char* value;
    uint32_t kind;
    int32_t index;
    uint32_t mask, flags;
  } const cases[] = {
      {"b12", kMappingEntry_Button, 12, 0xFFFFFFFFu, 0},
      {"a3", kMappingEntry_Axis, 3, 0xFFFFFFFFu, 0},
      {"a3~", kMappingEntry_Axis, 3, 0xFFFFFFFFu, kMappingFlag_Inverted},
      {"a11~", kMappingEntry_Axis, 11, 0xFFFFFFFFu, kMappingFlag_Inverted},
      {"+a2", kMappingEntry_Axis, 2, 0xFFFFFFFFu, kMappingFlag_Positive},
      {"-a2", kMappingEntry_Axis, 2, 0xFFFFFFFFu, kMappingFlag_Negative},
      {"h0.4", kMappingEntry_Hat, 0, 4, 0},
      {"h1.12", kMappingEntry_Hat, 1, 12, 0},
      // Refused whole: the entry stays unset.
      {"a", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"h0", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"h0.", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"b-1", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"b99999999999", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"x3", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"b3x", kMappingEntry_Unset, -1, 0xFFFFFFFFu, 0},
      {"-", kMappingEntry_Unset, -1, 0xFFFFFFFFu, kMappingFlag_Negative},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps one value's message out of the next comparison.
    CaptureConsoles consoles;
    const std::string line = std::string("g,n,a:") + c.value + ",";
    const std::unique_ptr<GamepadMapping> m = Parse(line.c_str());
    // A bad value spoils its own entry, not the line: the record still comes back.
    ASSERT_NE(m, nullptr);
    const GamepadMappingEntry& e = m->entries[0];
    EXPECT_EQ(e.kind, c.kind) << c.value;
    EXPECT_EQ(e.index, c.index) << c.value;
    EXPECT_EQ(e.hat_mask, c.mask) << c.value;
    EXPECT_EQ(e.flags, c.flags) << c.value;
    const std::string said = std::string("Unable to parse gamepad mapping value - ") + c.value;
    // Comparing two booleans checks both directions: a refused value must print exactly this
    // message, and an accepted one must not.
    EXPECT_EQ(consoles.text == said, c.kind == kMappingEntry_Unset) << c.value << ": " << consoles.text;
  }
}

// Entries come out by input number, not in the order of the line, so a precedes dpup although the
// line starts with dpup. The form is lossy: "-a3~" comes back as "a3", without sign or inversion
// mark, and misc1 is dropped. The first line names no platform and gets the running one, which
// this test expects to be linux.
TEST_F(MappingDatabase, TheTextFormListsEntriesInInputOrderWithThePlatform) {
  const std::unique_ptr<GamepadMapping> m = Parse("xinput,XInput Controller,dpup:h0.1,a:b0,leftx:-a3~,misc1:b9");
  EXPECT_EQ(GamepadMapping_ToString(m.get()), "xinput,XInput Controller,platform:linux,a:b0,dpup:h0.1,leftx:a3,");
  const std::unique_ptr<GamepadMapping> w = Parse("g,W,platform:windows,b:b1");
  EXPECT_EQ(GamepadMapping_ToString(w.get()), "g,W,platform:Windows,b:b1,");
}

TEST_F(MappingDatabase, LookupsTakeTheNewestLineOfThisPlatformForThePadsGuid) {
  const char* text =
      "# a comment\r\n"
      "030000004c050000c405000000000000,Windows Pad,a:b1,platform:Windows,\n"
      "\n"
      "030000004c050000c405000000000000,Old Pad,a:b2,platform:Linux,\r"
      "0300abcd4c050000c405000011810000,SDL Pad,a:b3,platform:Linux,\n"
      "050000004c050000c405000000000000,Bluetooth Pad,a:b4,platform:Linux,\n"
      "no commas here\n";
  CaptureConsoles consoles;
  // The count covers stored records: four mapping lines out of seven, since the comment, the blank
  // line and the broken line add nothing. Lines may end in CR LF, LF or a lone CR, as the Old Pad
  // line does.
  EXPECT_EQ(GamepadMapping_ParseText(text, std::strlen(text)), 4);
  EXPECT_EQ(consoles.text, "Unable to parse mapping string - no commas here\n");
  // SDL's GUID of the same pad (its name CRC, version and driver bytes set) is
  // found; the Windows line is listed but never found; another bus is not this pad.
  const GamepadMapping* found = GamepadMapping_Find(kGenericPad);
  ASSERT_NE(found, nullptr);
  // Old Pad matches too, but SDL Pad was added after it, and the search meets newer records first.
  EXPECT_EQ(found->name, "SDL Pad");
  // Records added to the database are marked shared, unlike those that ParseString hands to a
  // caller.
  EXPECT_TRUE(found->shared);
  // The GUID matches although its hex digits are in upper case, and without a platform field the
  // record counts for the running platform.
  GamepadMapping_Add("030000004C050000C405000000000000,Newest,a:b5,");
  EXPECT_EQ(GamepadMapping_Find(kGenericPad)->name, "Newest");
  // The six bytes not listed are zero; the GUID parts from kGenericPad at its fifth byte.
  const uint8_t other[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02};
  EXPECT_EQ(GamepadMapping_Find(other), nullptr);
  // Every record, newest first.
  const std::string all = builtintest::Call("gamepad_get_hardware_mappings", {}).result.Text();
  // The name is the second field, so finding it right after the first comma of the whole text
  // proves that its record is listed first.
  EXPECT_EQ(all.find("Newest"), all.find(',') + 1);
  EXPECT_NE(all.find("Windows Pad,platform:Windows,a:b1,\n"), std::string::npos) << all;
}

// One reading of a raw pad. A vector left short or empty stands for a pad without that axis,
// button or hat.
struct RawPad {
  std::vector<float> axes, buttons;
  std::vector<int32_t> hats;
};

// The counts go along with the pointers because data() of an empty vector may be null; an entry
// whose index lies past its count reads as absent.
float Evaluate(const GamepadMapping* m, int32_t input, const RawPad& raw) {
  return getMappedPadValueForMappingInput(m, input, raw.axes.data(), int32_t(raw.axes.size()), raw.buttons.data(),
                                          int32_t(raw.buttons.size()), raw.hats.data(), int32_t(raw.hats.size()));
}

// Three lines of the public database that use each way of mapping: whole
// axes, pad directions from axis halves, stick halves from a hat.
TEST_F(MappingDatabase, InputsEvaluateFromAxesButtonsHatsAndHalves) {
  const auto xinput = Parse(
      "xinput,XInput Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b10,"
      "leftshoulder:b4,leftstick:b8,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b9,"
      "righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Windows,");
  const auto m30 = Parse(
      "03000000c82d00005106000000000000,8BitDo M30,a:b0,b:b1,back:b10,dpdown:+a2,dpleft:-a0,dpright:+a0,dpup:-a2,"
      "guide:b2,leftshoulder:b8,lefttrigger:b9,rightshoulder:b6,righttrigger:b7,start:b11,x:b3,y:b4,"
      "platform:Windows,");
  const auto gravis = Parse(
      "030000007d0400000840000000000000,Gravis Destroyer Tilt,+leftx:h0.2,+lefty:h0.4,-leftx:h0.8,-lefty:h0.1,"
      "a:b1,b:b2,dpdown:+a1,dpleft:-a0,dpright:+a0,dpup:-a1,leftshoulder:b4,rightshoulder:b5,x:b0,y:b3,"
      "platform:Windows,");
  // The input numbers used are 0 for a, 6 for lefttrigger, 12 to 14 for dpup, dpdown and dpleft,
  // 16 for leftx, 19 for lefty and 28 for back. Hats are bit masks: 9 is 8 + 1, so dpup with mask
  // 1 reads 1 and dpdown with mask 4 reads 0. A trigger on a whole axis is rescaled from -1..1 to
  // 0..1, whereas "-a0" at -0.5 yields the size of that half, 0.5.
  struct Case {
    const GamepadMapping* m;
    int32_t input;
    RawPad raw;
    float want;
  } const cases[] = {
      {xinput.get(), 16, {{0.3f}, {}, {}}, 0.3f},                   // leftx passes through
      {xinput.get(), 6, {{0, 0, -1.0f}, {}, {}}, 0.0f},             // trigger at rest
      {xinput.get(), 6, {{0, 0, 1.0f}, {}, {}}, 1.0f},              // trigger pressed
      {xinput.get(), 12, {{}, {}, {9}}, 1.0f},                      // dpup: hat north-west
      {xinput.get(), 13, {{}, {}, {9}}, 0.0f},
      {xinput.get(), 0, {{}, {0, 1}, {}}, 0.0f},
      {xinput.get(), 28, {{}, {0, 0, 0, 0, 0, 0, 1}, {}}, 1.0f},    // back
      {xinput.get(), 19, {{}, {}, {}}, 0.0f},                       // no axis there: -1..1 middle
      {m30.get(), 12, {{0, 0, 0}, {}, {}}, 0.0f},                   // dpup at rest
      {m30.get(), 12, {{0, 0, -1.0f}, {}, {}}, 1.0f},               // dpup held
      {m30.get(), 13, {{0, 0, -1.0f}, {}, {}}, 0.0f},
      {m30.get(), 13, {{0, 0, 1.0f}, {}, {}}, 1.0f},                // dpdown held
      {m30.get(), 14, {{-0.5f}, {}, {}}, 0.5f},
      {gravis.get(), 16, {{}, {}, {2}}, 1.0f},                      // hat east: stick right
      {gravis.get(), 16, {{}, {}, {8}}, -1.0f},                     // hat west: stick left
      {gravis.get(), 16, {{}, {}, {0}}, 0.0f},
      {gravis.get(), 19, {{}, {}, {1}}, -1.0f},                     // hat north: stick up
      {gravis.get(), 19, {{}, {}, {4}}, 1.0f},
      {gravis.get(), 16, {{}, {}, {}}, 0.0f},                       // no hat
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Evaluate(c.m, c.input, c.raw), c.want) << c.m->name << " input " << c.input;
  }
  // The inversion mark is kept but changes nothing.
  const auto inverted = Parse("g,n,leftx:a0~,");
  EXPECT_FLOAT_EQ(Evaluate(inverted.get(), 16, {{0.4f}, {}, {}}), 0.4f);
}

// The mapped layout starts with 17 standard buttons and 4 stick axes, and raw inputs that no entry
// uses follow. The first line names all twelve raw buttons, so 17 remain; the second leaves raw 10
// and 11 over, giving 19. Both use raw axes 0 to 3, so raw 4 and 5 make six.
TEST_F(MappingDatabase, TheMappedLayoutAppendsTheRawInputsNoEntryNames) {
  RawPad raw;
  raw.buttons.assign(12, 0.0f);
  raw.buttons[10] = 1.0f;
  raw.buttons[11] = 0.5f;
  raw.axes = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  struct Case {
    const char* line;
    int32_t buttons, axes;
  } const cases[] = {
      {"g,All,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,back:b8,"
       "start:b9,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,",
       17, 6},
      {"g,Ten,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,back:b8,"
       "start:b9,leftx:a0,lefty:a1,rightx:a2,righty:a3,dpup:a40,",
       19, 6},
  };
  for (const Case& c : cases) {
    // The sizes given here are larger than any expected count, so the counts checked below must
    // come from applying the mapping.
    CGamepad pad(128, 40);
    // A pad that is not connected reports zero buttons and axes, which would hide the result.
    pad.connected = true;
    pad.SetMappingFromString(c.line);
    ASSERT_NE(pad.mapping, nullptr);
    Gamepad_ApplyMapping(&pad, raw.axes.data(), int32_t(raw.axes.size()), raw.buttons.data(),
                         int32_t(raw.buttons.size()), nullptr, 0);
    EXPECT_EQ(pad.ButtonCount(), c.buttons) << pad.mapping->name;
    EXPECT_EQ(pad.AxisCount(), c.axes) << pad.mapping->name;
    EXPECT_FLOAT_EQ(pad.axes[4], 0.5f);  // the unnamed raw axes follow the sticks
    EXPECT_FLOAT_EQ(pad.axes[5], 0.6f);
    if (c.buttons == 19) {
      EXPECT_FLOAT_EQ(pad.buttons[17], 1.0f);  // raw 10, then raw 11
      EXPECT_FLOAT_EQ(pad.buttons[18], 0.5f);
    } else {
      EXPECT_FLOAT_EQ(pad.buttons[10], 1.0f);  // leftstick from raw 10
    }
  }
}

TEST_F(MappingDatabase, FilesAddTheirLinesFromTheSaveAreaFirst) {
  TempSaveArea area("gamepadmap");
  ASSERT_FALSE(area.base.empty());
  // ASSERT_NE in this lambda leaves the lambda, not the test, so a file that cannot be opened
  // fails the test while its later steps still run.
  auto write = [](const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  write(area.base + "/bundle/pads.txt", "# pads\na,A,a:b0\nb,B,a:b1\nc,C,a:b2\n");
  // The save area has no such file yet, so the bundle's is read; its comment line is not counted.
  EXPECT_EQ(builtintest::Call("gamepad_add_hardware_mapping_from_file", {"pads.txt"}).result.Number(), 3);
  write(area.base + "/save/pads.txt", "d,D,a:b0\n");
  // With the name present in both places the save area's file replaces the bundle's rather than
  // adding to it: one record, not four.
  EXPECT_EQ(GamepadMapping_LoadFile("pads.txt"), 1);
  // New records go to the head of the list, so the head shows what was added last.
  EXPECT_EQ(g_GamepadMappings->name, "D");
  CaptureConsoles consoles;
  EXPECT_EQ(builtintest::Call("gamepad_add_hardware_mapping_from_file", {"missing.txt"}).result.Number(), 0);
  // A single string that does not parse is reported; nothing is added.
  EXPECT_EQ(builtintest::CallWithConsoles("gamepad_add_hardware_mapping_from_string", {"just one, comma"}).errors,
            "Unable to parse mapping string - just one, comma\n");
  EXPECT_EQ(g_GamepadMappings->name, "D");
}

TEST_F(MappingDatabase, APadsOwnMappingComesFromTestMappingAndGoesWithRemove) {
  // The back end has to be chosen before the pads are created and initialised from it.
  Gamepad_SetBackend(Gamepad_CreateBackend(GamepadBackendKind::Null));
  Gamepad_CreateDirectInputPads();
  Gamepad_Init();
  builtintest::Call("gamepad_test_mapping", {4, "g,Mine,a:b3,dpup:h0.1"});
  EXPECT_EQ(builtintest::Call("gamepad_get_mapping", {4}).result.Text(), "g,Mine,platform:linux,a:b3,dpup:h0.1,");
  builtintest::Call("gamepad_remove_mapping", {4});
  EXPECT_EQ(builtintest::Call("gamepad_get_mapping", {4}).result.Text(), "no mapping");
  // A line that does not parse leaves the pad without a mapping.
  builtintest::Call("gamepad_test_mapping", {4, "nothing"});
  EXPECT_EQ(builtintest::Call("gamepad_get_mapping", {4}).result.Text(), "no mapping");
  // A pad bound to a GUID takes the database's record.
  GamepadMapping_Add("030000004c050000c405000000000000,Shared,a:b1,");
  // Setting the GUID is what triggers the database lookup, so the record has to be added before
  // this call.
  Gamepad_Get(5)->SetGUID(kGenericPad);
  ASSERT_NE(Gamepad_Get(5)->mapping, nullptr);
  EXPECT_TRUE(Gamepad_Get(5)->mapping->shared);
  // The pads go before the fixture's destructor frees the database, since pad 5 still points at a
  // shared record there.
  Gamepad_Shutdown();
  Gamepad_SetBackend(nullptr);
}

}  // namespace
}  // namespace GamepadMapping_test
