// Input recording and playback over the null window: the frame file of
// "-record" / "-playback", and the script-driven input recorder with its
// built-ins, its refusals and its end-of-playback event. Damaged frame files
// and recordings (a deterministic mutation pass) are played to their end.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_Random.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "Function/Function_InputRecord.h"
#include "IO/IO_Record.h"
#include "InputFixture.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"

namespace inputtest {
namespace {

// ---------------------------------------------------------------------------
// Helpers.

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // A file that does not open gives an empty vector, since the iterator over a failed stream
  // equals the end iterator at once; the size checks then fail instead of the helper.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters because the damaged-file tests write shorter and longer contents to the same
// name. The stream closes on return, so the bytes are on file before the code under test opens it.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Unpacks a zlib stream through the engine's own buffer class. It works on a copy because the
// buffer wants writable memory. Decompress hands back a block that is freed here with
// MemoryManager_Free; a null result becomes an empty vector.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> copy = packed;
  Buffer_Standard buffer(copy.data(), int32_t(copy.size()), eBuffer_Fixed, 1, false);
  buffer.m_UsedSize = buffer.GetSize();
  int32_t n = 0;
  uint8_t* data = buffer.Decompress(&n);
  std::vector<uint8_t> out(data, data + (data ? n : 0));
  MemoryManager_Free(data);
  return out;
}

// The counterpart of Inflate, used to pack altered recordings again so that the loader gets past
// decompression. The argument is taken by value, so the caller's bytes stay as they were unless it
// moves them in.
std::vector<uint8_t> Deflate(std::vector<uint8_t> bytes) {
  Buffer_Standard buffer(bytes.data(), int32_t(bytes.size()), eBuffer_Fixed, 1, false);
  buffer.m_UsedSize = buffer.GetSize();
  int32_t n = 0;
  uint8_t* data = buffer.Compress(0, -1, &n);
  std::vector<uint8_t> out(data, data + (data ? n : 0));
  MemoryManager_Free(data);
  return out;
}

// Little-endian, put together in unsigned arithmetic so that the top byte can be shifted into the
// sign bit. The caller makes sure that four bytes exist from `at` on.
int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}
// Writes in the order I32At reads: 20816 is 0x5150 and is stored as 50 51 00 00. It overwrites
// four bytes in place and does not grow the vector.
void PutI32At(std::vector<uint8_t>* b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// The search resumes one character after each hit, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The posted events, taken off the queue: "<kind> <type>" each.
std::vector<std::string> TakeEvents() {
  // Takes the head of the queue until none is left, so every record has to be removed or the loop
  // would not end. The callback builds a ds_map, whose id comes back in `map`, and returns the
  // event kind. The map is destroyed here once its "type" is read. "?" stands for no map or no
  // such key, an empty type for a value that has no string.
  std::vector<std::string> out;
  while (AsyncRequest_Count() > 0) {
    HTTP_REQ_CONTEXT* record = AsyncRequest_At(0);
    int32_t map = -1;
    const int32_t kind = record->m_resultCallback(record, record->m_pPayload, &map);
    std::string type = "?";
    if (CDS_Map* m = DsMap_Get(map)) {
      RValue key;
      key.flags = 0;
      RValue_InitString(&key, "type");
      if (DsMapEntry* e = m->Find(&key)) type = RValue_GetCString(&e->m_value) ? RValue_GetCString(&e->m_value) : "";
      RValue_Free(&key);
    }
    DsMap_Destroy(map);
    AsyncRequest_Remove(record);
    out.push_back(std::to_string(kind) + " " + type);
  }
  return out;
}

// What a step's readers see, as text (only what is set), by part.
enum Parts : unsigned { kText = 1, kKeys = 2, kMouse0 = 4, kDevices = 8, kAll = 15 };

// Turns the game-side state into one line, so that a recorded step and its playback can be
// compared with a single string check. Both sides have to pass the same parts. A key shows as its
// code and letters: "37dp" is key 37 down and pressed in this step, and keys with nothing set are
// left out.
std::string Describe(unsigned parts) {
  const IOState& s = g_IOState;
  std::ostringstream o;
  if (parts & kText) o << "char " << s.lastChar << " text '" << IO_GetKeyboardString() << "'; ";
  if (parts & kKeys) {
    o << "key " << s.currentKey << " last " << s.lastKey << ";";
    for (int k = 0; k < kIO_KeyCount; ++k) {
      if (IO_Key_Down(k) || IO_Key_Pressed(k) || IO_Key_Released(k)) {
        o << " " << k << (IO_Key_Down(k) ? "d" : "") << (IO_Key_Pressed(k) ? "p" : "") << (IO_Key_Released(k) ? "r" : "");
      }
    }
    o << " any " << int(s.anyKeyPressed) << int(s.anyKeyReleased) << int(s.anyKeyHeld) << "; ";
  }
  // kDevices covers every device and wins over kMouse0, which on its own asks for device 0 only.
  // The plain mouse position belongs to kMouse0, because it is not among the parts the input
  // recorder stores.
  const int devices = (parts & kDevices) ? kIO_DeviceCount : (parts & kMouse0) ? 1 : 0;
  if (parts & kMouse0) o << "mouse " << s.mouseX << "," << s.mouseY << "; ";
  for (int d = 0; d < devices; ++d) {
    o << "dev" << d << " " << IO_GetMouseDeviceX(d) << "," << IO_GetMouseDeviceY(d) << " btn "
      << IO_GetMouseButton(d) << "/" << IO_GetMouseLastButton(d);
    for (int b = 1; b <= kIO_ButtonCount; ++b) {
      if (IO_Button_Down(b, d) || IO_Button_Pressed(b, d) || IO_Button_Released(b, d)) {
        o << " " << b << (IO_Button_Down(b, d) ? "d" : "") << (IO_Button_Pressed(b, d) ? "p" : "")
          << (IO_Button_Released(b, d) ? "r" : "");
      }
    }
    o << (IO_Wheel_Up(d) ? " wu" : "") << (IO_Wheel_Down(d) ? " wd" : "") << "; ";
  }
  return o.str();
}

WindowEvent Wheel(int delta) {
  WindowEvent e;
  e.kind = WindowEventKind::MouseWheel;
  e.wheelY = delta;
  return e;
}

// A small game's worth of input, one batch per step: typing with a
// backspace, keys held across steps, the mouse moving, clicking in one step
// and held, the wheel, and a quiet step.
std::vector<std::vector<WindowEvent>> ScriptedInput() {
  // Seven batches make seven frames, the count the playback message is checked against. Key 37 is
  // held from the second step to the fifth and button 1 from the third to the fifth, so held state
  // has to survive steps without events, among them the empty fourth. 0x263A puts a character
  // outside ASCII into the text.
  return {
      {KeyDown('H'), CharEvent('h'), KeyUp('H'), MouseMove(10, 20)},
      {KeyDown(37), CharEvent('i'), CharEvent(8), CharEvent(0x263A), MouseMove(30, 40)},
      {MouseDown(1, 30, 40), Wheel(1)},
      {},
      {MouseMove(50, 60), MouseUp(1, 50, 60), KeyUp(37), MouseDown(2, 50, 60), MouseUp(2, 50, 60)},
      {KeyDown(32), Wheel(-1), CharEvent(' ')},
      {KeyUp(32)},
  };
}

// Input that a playback must not let through.
std::vector<WindowEvent> Noise(int step) {
  // Everything here differs from the script: keys Z, Y and X in turn, x positions from 300 up
  // where the script stays at 50 or below, and button 3. Whatever leaks through therefore shows in
  // Describe.
  return {KeyDown('Z' - step % 3), CharEvent('z'), MouseMove(300 + step, 200), MouseDown(3, 300, 200)};
}

// Adds a temporary save area and a cleared recorder to the null-window fixture. The base
// constructor has already run one step, so the window side is started when a test body begins.
class RecordTest : public InputTest {
 protected:
  // The built-ins are registered once per process, through the static's initializer. The recorder
  // and the event queue are global, so leftovers of an earlier test are dropped before this one
  // counts its events.
  RecordTest() : m_area("corvid-record") {
    static const bool registered = [] {
      InputRecorder_RegisterFunctions();
      return true;
    }();
    (void)registered;
    InputRecorder_Reset();
    TakeEvents();
  }
  // Runs before the save area and the window are torn down, so an open frame file is closed while
  // its folder still exists, even when a test stopped early at an assertion.
  ~RecordTest() override {
    IO_FrameFile_Close();
    InputRecorder_Reset();
    TakeEvents();
  }

  // The recorder and its built-ins take a bare name and put it in the save folder; this is where
  // the test finds that file. Frame files are opened by full path and use Path instead.
  std::string SavePath(const std::string& name) const { return m_area.base + "/save/" + name; }
  std::string Path(const std::string& name) const { return m_area.base + "/" + name; }

  // Queues the whole batch before the one pump, so a key's down and up in the same batch fall into
  // the same step.
  void StepWith(const std::vector<WindowEvent>& events) {
    for (const WindowEvent& e : events) Send(e);
    Step();
  }

  // Records the scripted input with the recorder's flags and saves it as
  // `name`; the step descriptions of the recorded parts.
  std::vector<std::string> RecordScript(int32_t flags, const char* name, unsigned parts) {
    // Needs a recorder that is neither playing nor holding an unsaved recording, or the start is
    // refused. Each description is taken after its step, when the frame's state is settled.
    // `parts` should name only what `flags` records; callers that want just the file pass 0 and
    // get empty strings.
    std::vector<std::string> seen;
    EXPECT_TRUE(InputRecorder_StartRecording(flags));
    for (const auto& batch : ScriptedInput()) {
      StepWith(batch);
      seen.push_back(Describe(parts));
    }
    EXPECT_TRUE(InputRecorder_Save(name));
    return seen;
  }

  TempSaveArea m_area;
};

// ---------------------------------------------------------------------------
// The frame file.

TEST_F(RecordTest, AFrameFilePlaysBackTheStateOfEveryStep) {
  const std::string file = Path("steps.rec");
  IO_FrameFile_Open(true, false, file.c_str());
  ASSERT_TRUE(IO_FrameFile_IsRecording());
  std::vector<std::string> recorded;
  for (const auto& batch : ScriptedInput()) {
    StepWith(batch);
    recorded.push_back(Describe(kText | kKeys | kMouse0));
  }
  EXPECT_FALSE(FileExists(file)) << "written under another name until closed";
  IO_FrameFile_Close();
  EXPECT_FALSE(FileExists(file + ".part"));
  // Records have a fixed size and each step writes one, so the seven batches must give exactly
  // seven records with no header or trailer.
  EXPECT_EQ(ReadFileBytes(file).size(), size_t(kIO_FrameRecordSize) * recorded.size());

  // Clears what the recording run left behind, so that matching state can only have come from the
  // file.
  IO_ResetState();
  IO_FrameFile_Open(false, true, file.c_str());
  ASSERT_TRUE(IO_FrameFile_IsPlayingBack());
  for (size_t i = 0; i < recorded.size(); ++i) {
    StepWith(Noise(int(i)));
    EXPECT_EQ(Describe(kText | kKeys | kMouse0), recorded[i]) << "step " << i;
  }
  // Past the end nothing more is read: what was held stays held, this step's
  // presses and releases are gone.
  const std::string keyboardString = IO_GetKeyboardString();
  // Key 200 is in neither the script nor the noise. If another record were read, its key table
  // would overwrite this mark.
  g_IOState.keyDown[200] = 1;
  StepWith(Noise(9));
  EXPECT_TRUE(IO_Key_Down(200));
  EXPECT_FALSE(IO_Key_Released(32));
  EXPECT_EQ(IO_GetKeyboardString(), keyboardString);
  EXPECT_EQ(IO_GetMouseDeviceX(0), 50) << "mouse_x follows the recorded mouse";
}

TEST_F(RecordTest, AFrameFileThatDoesNotOpenLeavesTheWindowsInput) {
  CaptureConsoles consoles;
  const std::string missing = Path("no-such.rec");
  IO_FrameFile_Open(false, true, missing.c_str());
  EXPECT_FALSE(IO_FrameFile_IsPlayingBack());
  EXPECT_EQ(Count(consoles.text, "Unable to open input playback file " + missing), 1u);
  StepWith({KeyDown('Q')});
  EXPECT_TRUE(IO_Key_Pressed('Q'));

  // Recording fails the same way when the folder does not exist: the open leaves the recorder off.
  IO_FrameFile_Open(true, false, Path("no-such-folder/x.rec").c_str());
  EXPECT_FALSE(IO_FrameFile_IsRecording());
}

// A record whose keyboard string has no terminator keeps 1024 characters; a
// cut-off last record is not read at all.
TEST_F(RecordTest, FrameFileRecordsFromElsewhereAreReadSafely) {
  // Two whole records and half of a third, all zero, so each value set below is the only thing its
  // record holds.
  std::vector<uint8_t> bytes(kIO_FrameRecordSize * 2 + kIO_FrameRecordSize / 2, 0);
  // The string starts at byte 4, after the last character, with four bytes per character. Running
  // to and including the maximum writes 1025 of them, at offsets 4 to 4100, so the place where a
  // terminator would fit is filled as well.
  for (int i = 0; i <= kIO_KeyboardStringMax; ++i) PutI32At(&bytes, 4 + 4 * i, 'x');
  bytes[4112 + 'A'] = 1;                       // key A down in the first record
  bytes[kIO_FrameRecordSize + 4112 + 'B'] = 1;  // key B down in the second
  bytes[2 * kIO_FrameRecordSize] = 'C';        // last character, in the cut-off third
  const std::string file = Path("foreign.rec");
  WriteFileBytes(file, bytes);

  IO_FrameFile_Open(false, true, file.c_str());
  Step();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(kIO_KeyboardStringMax, 'x'));
  EXPECT_EQ(g_KeyboardStringLength, kIO_KeyboardStringMax);
  EXPECT_TRUE(IO_Key_Down('A'));
  Step();
  EXPECT_EQ(IO_GetKeyboardString()[0], '\0');
  EXPECT_TRUE(IO_Key_Down('B'));
  // The third step meets only half a record. B stays down from the second one, and the last
  // character stays 0 instead of becoming 'C'.
  Step();
  EXPECT_TRUE(IO_Key_Down('B'));
  EXPECT_EQ(g_IOState.lastChar, 0);
}

// ---------------------------------------------------------------------------
// The input recorder.

struct FrameSizeRow {
  // The flag bits select the parts stored in each frame; frameBytes is the size all selected parts
  // take together.
  int32_t flags;
  int32_t frameBytes;
};
// Part sizes add up: 1 and 4 give 84 + 3092 = 3176, and 2 and 4 give 840 + 3092 = 3932. Flag 2
// already includes what flag 1 stores, so 3 stays at 840 instead of 924.
const FrameSizeRow kFrameSizes[] = {{1, 84}, {2, 840}, {5, 3176}, {6, 3932}, {3, 840}, {4, 3092}};

TEST_F(RecordTest, RecordingsHoldTheHeaderThenOneFrameOfTheFlaggedPartsPerStep) {
  for (const FrameSizeRow& row : kFrameSizes) {
    SCOPED_TRACE(testing::Message() << "flags " << row.flags);
    InputRecorder_StartRecording(row.flags);
    for (int i = 0; i < 3; ++i) Step();
    // The save also ends the recording and lets go of its buffer; without that the next row's
    // start would be refused.
    ASSERT_TRUE(InputRecorder_Save("sizes.rec"));
    const std::vector<uint8_t> data = Inflate(ReadFileBytes(SavePath("sizes.rec")));
    // The header, the text of a recorder that has none (code 4 and its NUL),
    // three frames.
    ASSERT_EQ(data.size(), size_t(kInputRecorder_HeaderSize + 2 + 3 * row.frameBytes));
    EXPECT_EQ(I32At(data, 0), kInputRecorder_Version);
    EXPECT_EQ(I32At(data, 80), 3) << "frame count";
    EXPECT_EQ(I32At(data, 84), row.flags);
    EXPECT_EQ(data[88], 4);
    EXPECT_EQ(data[89], 0);
  }
}

// Played back, the recorded parts come from the recording whatever the
// window says; the random generator is where it was when recording started;
// the end posts one event.
TEST_F(RecordTest, ARecordingPlaysBackItsDevicesAndKeysThenEndsWithOneEvent) {
  Random_SetSeed(1234);
  // Looks at the next number and puts the generator back, so that recording starts from the very
  // state this draw came from.
  const uint32_t firstDraw = [] {
    RandomState saved;
    Random_GetState(&saved);
    const uint32_t v = Random_Next();
    Random_SetState(&saved);
    return v;
  }();
  const std::vector<std::string> recorded = RecordScript(6, "game.rec", kKeys | kDevices);

  IO_ResetState();
  // Another seed, so the first draw can only match if the playback restored the recorded state.
  Random_SetSeed(99);
  builtintest::CallOutcome r = builtintest::CallWithConsoles("zqc_input_playback", {"game.rec"});
  EXPECT_EQ(r.console, "Found input playback of 7 frames \n");
  EXPECT_EQ(Random_Next(), firstDraw);
  ASSERT_TRUE(g_InputRecorder.playing);
  for (size_t i = 0; i < recorded.size(); ++i) {
    StepWith(Noise(int(i)));
    EXPECT_EQ(Describe(kKeys | kDevices), recorded[i]) << "step " << i;
  }
  EXPECT_TRUE(TakeEvents().empty());
  {
    // The seventh frame does not end the playback by itself; the step after it finds no data left.
    // The inner scope captures the console for that step alone.
    CaptureConsoles consoles;
    Step();
    EXPECT_EQ(consoles.text, "Ending playback as we have reached the end of the buffer " +
                                 std::to_string(g_InputRecorder.playSize) + "\n");
  }
  EXPECT_FALSE(g_InputRecorder.playing);
  // The text is TakeEvents' form: kind 75, then the map's "type". Taking it also empties the
  // queue, so the check after the next step would see a second event.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"75 ReplayPlaybackStopped"});
  StepWith({KeyDown('Q')});
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(IO_Key_Pressed('Q')) << "the window's input is back";
}

// Only device 0 is recorded with flag 1: the keyboard and the other devices
// follow the window during playback.
TEST_F(RecordTest, APlaybackOverwritesOnlyTheRecordedParts) {
  const std::vector<std::string> recorded = RecordScript(1, "mouse.rec", kMouse0);
  IO_ResetState();
  Step();  // the first step after a reset only starts the window side
  ASSERT_TRUE(InputRecorder_Load("mouse.rec"));
  ASSERT_TRUE(InputRecorder_StartPlayback());
  // The window moves the mouse to 5 while the first recorded frame has device 0 at 10, so the two
  // checks below tell the two sources apart.
  StepWith({KeyDown('Q'), MouseMove(5, 5)});
  EXPECT_TRUE(IO_Key_Pressed('Q'));
  EXPECT_EQ(IO_GetMouseDeviceX(0), 10) << "device 0 from the recording";
  EXPECT_EQ(g_IOState.mouseX, 5) << "the mouse position is not recorded";
}

// Every refusal and failure prints its message once and changes nothing.
TEST_F(RecordTest, RefusalsPrintTheirMessageOnceAndChangeNothing) {
  RecordScript(5, "good.rec", 0);
  std::vector<uint8_t> data = Inflate(ReadFileBytes(SavePath("good.rec")));
  std::vector<uint8_t> oldVersion = data;
  // One below the version the loader accepts; the rest of the file stays valid, so only the
  // version can cause the refusal.
  PutI32At(&oldVersion, 0, 20816);
  WriteFileBytes(SavePath("old.rec"), Deflate(oldVersion));
  std::vector<uint8_t> noText(data.begin(), data.begin() + kInputRecorder_HeaderSize + 1);
  noText.back() = 'T';  // the text's NUL is past the data
  WriteFileBytes(SavePath("notext.rec"), Deflate(noText));
  // Forty bytes still hold a correct version at offset 0, so the refusal must come from the
  // length.
  WriteFileBytes(SavePath("short.rec"), Deflate(std::vector<uint8_t>(data.begin(), data.begin() + 40)));
  std::vector<uint8_t> notZlib = ReadFileBytes(SavePath("good.rec"));
  // Half a compressed stream: the start is genuine but the data ends too early, so decompression
  // itself fails.
  notZlib.resize(notZlib.size() / 2);
  WriteFileBytes(SavePath("cut.rec"), notZlib);
  WriteFileBytes(SavePath("empty.rec"), {});

  // One refusal: `before` sets the scene, `act` makes the refused call, and `message` must appear
  // on the console exactly once.
  struct Case {
    const char* what;
    std::function<void()> before;  // puts the recorder in the state the case needs
    std::function<void()> act;
    const char* message;
  };
  // Name and argument are captured by copy, because the call is made later, inside the loop over
  // the cases.
  auto call = [](const char* name, builtintest::Value arg) {
    return [name, arg] {
      builtintest::Value ignored;
      builtintest::CallInto(name, {arg}, &ignored);
    };
  };
  auto recording = [] { InputRecorder_StartRecording(1); };
  auto playing = [] {
    InputRecorder_Load("good.rec");
    InputRecorder_StartPlayback();
  };
  // Leaves the recorder no longer recording but still holding its buffer, which is a different
  // refusal from the one given while recording runs.
  auto stuckBuffer = [] {
    InputRecorder_StartRecording(1);
    InputRecorder_Save("");  // no name: nothing written, the recording kept
  };
  const Case cases[] = {
      {"record while recording", recording, call("zqc_record_input_playback", 1),
       "Input already recording, can't record\n"},
      {"record while playing", playing, call("zqc_record_input_playback", 1),
       "Input already playing back, can't record\n"},
      {"record over an unsaved recording", stuckBuffer, call("zqc_record_input_playback", 1),
       "Record buffer already set, can't record\n"},
      {"save without recording", [] {}, call("zqc_save_input_playback", "x.rec"),
       "Unable to find RecordBuffer, can't save recording\n"},
      {"play while playing", playing, call("zqc_input_playback", "good.rec"), "Input already playing back\n"},
      {"play while recording", recording, call("zqc_input_playback", "good.rec"),
       "Input already recording, can't playback\n"},
      {"missing file", [] {}, call("zqc_input_playback", "missing.rec"),
       "Unable to load file unable to playback input missing.rec\n"},
      {"not a zlib stream", [] {}, call("zqc_input_playback", "cut.rec"),
       "Unable to decompress input playback cut.rec\n"},
      {"empty file", [] {}, call("zqc_input_playback", "empty.rec"),
       "Unable to decompress input playback empty.rec\n"},
      {"another version", [] {}, call("zqc_input_playback", "old.rec"),
       "Version mismatch in input playback 20816 to 20817 \n"},
      {"header text past the data", [] {}, call("zqc_input_playback", "notext.rec"),
       "Input playback notext.rec is damaged: its header text runs past the data\n"},
      {"shorter than the header", [] {}, call("zqc_input_playback", "short.rec"),
       "Input playback short.rec is damaged: it is shorter than its header\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputRecorder_Reset();
    c.before();
    // Seeded after `before`, since starting a playback sets the generator itself. The state and
    // recorder snapshots are likewise taken after the setup, and the console capture begins last,
    // so only the refused call is measured.
    Random_SetSeed(77);
    RandomState before;
    Random_GetState(&before);
    const InputRecorder was = g_InputRecorder;
    CaptureConsoles consoles;
    c.act();
    EXPECT_EQ(Count(consoles.text, c.message), 1u) << consoles.text;
    RandomState after;
    Random_GetState(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "random state";
    EXPECT_EQ(g_InputRecorder.playing, was.playing);
    EXPECT_EQ(g_InputRecorder.recording, was.recording);
    // Compared by identity: a refused call must neither release the buffer in use nor swap in
    // another.
    EXPECT_EQ(g_InputRecorder.playBuffer, was.playBuffer);
    EXPECT_EQ(g_InputRecorder.recordBuffer, was.recordBuffer);
    EXPECT_EQ(g_InputRecorder.frameCount, was.frameCount);
  }
}

// A loaded recording's text is carried into the recordings made after it.
TEST_F(RecordTest, TheLoadedHeaderTextIsCarriedOn) {
  RecordScript(1, "plain.rec", 0);
  std::vector<uint8_t> data = Inflate(ReadFileBytes(SavePath("plain.rec")));
  // Removes only the one-character text of a recorder without its own; its NUL stays and ends the
  // longer text inserted in its place.
  data.erase(data.begin() + kInputRecorder_HeaderSize, data.begin() + kInputRecorder_HeaderSize + 1);
  const std::string text = "level 3";
  data.insert(data.begin() + kInputRecorder_HeaderSize, text.begin(), text.end());
  WriteFileBytes(SavePath("text.rec"), Deflate(data));
  ASSERT_TRUE(InputRecorder_Load("text.rec"));
  EXPECT_EQ(g_InputRecorder.text, text);
  RecordScript(1, "again.rec", 0);
  const std::vector<uint8_t> again = Inflate(ReadFileBytes(SavePath("again.rec")));
  // Built from a C string, so it stops at the NUL: a match shows the terminator was written as
  // well as the characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()) + kInputRecorder_HeaderSize), text);
}

// ---------------------------------------------------------------------------
// Damaged files, played to their end.

// A deterministic walk of byte positions and values.
struct Lcg {
  // The state wraps at 32 bits and starts from a fixed seed, so a failing file number names the
  // same damage on every run.
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
};

// Cycles through four kinds of damage, so 48 files hold twelve of each. An empty base gives no
// files, as the positions are taken modulo its size. No result is longer than the base.
std::vector<std::vector<uint8_t>> Mutations(const std::vector<uint8_t>& base, uint32_t seed, int count) {
  std::vector<std::vector<uint8_t>> out;
  Lcg lcg{seed};
  for (int i = 0; i < count && !base.empty(); ++i) {
    std::vector<uint8_t> m = base;
    switch (i % 4) {
      case 0:  // a few bytes changed
        // The right side of an assignment is evaluated first since C++17, so value and position
        // are drawn in a fixed order.
        for (int k = 0; k < 4; ++k) m[lcg.Next() % m.size()] = uint8_t(lcg.Next());
        break;
      case 1:  // a run of 0xFF
        // The run is clipped at the end of the data when it starts within the last 15 bytes.
        for (size_t at = lcg.Next() % m.size(), k = 0; k < 16 && at + k < m.size(); ++k) m[at + k] = 0xFF;
        break;
      case 2:  // cut short
        // Leaves between no bytes and all but one.
        m.resize(lcg.Next() % m.size());
        break;
      case 3:  // bits flipped
        for (int k = 0; k < 8; ++k) m[lcg.Next() % m.size()] ^= uint8_t(1u << (lcg.Next() % 8));
        break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

TEST_F(RecordTest, DamagedFrameFilesPlayWithoutHarm) {
  const std::string file = Path("base.rec");
  IO_FrameFile_Open(true, false, file.c_str());
  for (const auto& batch : ScriptedInput()) StepWith(batch);
  IO_FrameFile_Close();
  const std::vector<uint8_t> base = ReadFileBytes(file);
  // For the seven recorded steps this is nine, so playback also runs on past the last record.
  const int steps = int(base.size() / kIO_FrameRecordSize) + 2;
  for (const std::vector<uint8_t>& m : Mutations(base, 7, 48)) {
    WriteFileBytes(file, m);
    IO_ResetState();
    IO_FrameFile_Open(false, true, file.c_str());
    for (int i = 0; i < steps; ++i) {
      Step();
      // The length counts characters and the string counts bytes; four bytes each is the most
      // UTF-8 needs.
      EXPECT_LE(std::strlen(IO_GetKeyboardString()), size_t(4 * kIO_KeyboardStringMax));
      EXPECT_LE(g_KeyboardStringLength, kIO_KeyboardStringMax);
      (void)IO_GetKeyboardLastChar();
    }
    // Typing after a damaged string still stays within the string.
    IO_OnChar('k');
    // Closed before the next round writes the same path and opens it again.
    IO_FrameFile_Close();
  }
}

// A damaged recording is refused at load, or plays and ends with its one
// event within the frames its data can hold.
TEST_F(RecordTest, DamagedRecordingsAreRefusedOrEndWithOneEvent) {
  RecordScript(6, "base.rec", 0);
  const std::vector<uint8_t> packed = ReadFileBytes(SavePath("base.rec"));
  const std::vector<uint8_t> plain = Inflate(packed);
  // Damage to the packed bytes mostly tests decompression. The second set is damaged first and
  // packed afterwards, so it unpacks cleanly and the header and frame reading meet the bad values.
  std::vector<std::vector<uint8_t>> files = Mutations(packed, 11, 24);
  for (std::vector<uint8_t>& m : Mutations(plain, 13, 48)) files.push_back(Deflate(std::move(m)));
  // The flags and the frame count are read as they are: any value.
  for (int32_t flags : {0, -1, 8, 7, INT32_MIN}) {
    std::vector<uint8_t> m = plain;
    // Offset 84 holds the flags and 80 the frame count. Both get the same value, which covers
    // zero, negative numbers and bits outside the known parts.
    PutI32At(&m, 84, flags);
    PutI32At(&m, 80, flags);
    files.push_back(Deflate(m));
  }
  int played = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    InputRecorder_Reset();
    IO_ResetState();
    WriteFileBytes(SavePath("damaged.rec"), files[i]);
    CaptureConsoles consoles;
    builtintest::Value ignored;
    builtintest::CallInto("zqc_input_playback", {"damaged.rec"}, &ignored);
    // A refused file has to say something and leave no buffer behind. Its events are not taken
    // here, so one posted by mistake would show up in the check of the next file that plays.
    if (!g_InputRecorder.playing) {
      EXPECT_NE(consoles.text, "") << "a refusal says why";
      EXPECT_EQ(g_InputRecorder.playBuffer, nullptr);
      continue;
    }
    ++played;
    const int32_t frameSize = InputRecorder_FrameSize(g_InputRecorder.flags);
    // The whole frames the data can hold, plus the step that notices the end: seven frames of 3932
    // bytes give 7 + 1 = 8. When the flags select nothing there is no size to divide by, so the
    // header's count serves, with negative counts raised to 0.
    const int limit = (frameSize > 0 ? g_InputRecorder.playSize / frameSize : std::max(0, g_InputRecorder.frameCount)) + 1;
    int steps = 0;
    // The step bound keeps a playback that never ends from hanging the test; the check after the
    // loop then fails instead.
    while (g_InputRecorder.playing && steps <= limit) {
      Step();
      ++steps;
    }
    EXPECT_FALSE(g_InputRecorder.playing);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"75 ReplayPlaybackStopped"});
  }
  // Without this the loop could pass with every file refused and the playback path never run.
  EXPECT_GT(played, 0) << "some damage leaves a playable recording";
}

}  // namespace
}  // namespace inputtest
