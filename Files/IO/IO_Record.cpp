// Input recording and playback (see IO_Record.h).
//
// Sections: little-endian helpers; the frame file; the input recorder's
// frames; recording and saving; loading and playing.
#include "IO/IO_Record.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/IBuffer.h"
#include "FileSystem/FileSystem.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

// Stores the input state of a step and puts it back later, in two independent ways. The frame file
// streams fixed-size records to or from disk: IO_FrameFile_Open picks the direction,
// IO_FrameFile_RecordStep or IO_FrameFile_PlayStep moves one record per call, and
// IO_FrameFile_Close finishes. The recorder gathers frames in a growing memory buffer behind a
// header with the random state; InputRecorder_Save compresses it, and InputRecorder_Load,
// InputRecorder_StartPlayback and InputRecorder_Step bring it back. Both work on g_IOState. The
// data carries no field labels, so each writer and its reader must keep the same order and widths.
InputRecorder g_InputRecorder;

// ---------------------------------------------------------------------------
// Little-endian helpers.

namespace {

// Shifting the unsigned copy keeps negative values well defined: -2 is stored as FE FF FF FF,
// whatever the machine's byte order.
void RecPutI32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

int32_t RecGetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Writes int32 values one after another.
struct RecWriter {
  uint8_t* p;
  void I32(int32_t v) {
    RecPutI32(p, v);
    p += 4;
  }
  void Bytes(const void* source, size_t n) {
    std::memcpy(p, source, n);
    p += n;
  }
};

// Reads back what RecWriter wrote. It knows no end, so callers make sure beforehand that the bytes
// are there: the two play functions take only whole records, and InputRecorder_Load checks the
// header's length first.
struct RecReader {
  const uint8_t* p;
  int32_t I32() {
    const int32_t v = RecGetI32(p);
    p += 4;
    return v;
  }
  // A recorder flag: anything above 0 is set.
  uint8_t Flag() { return I32() > 0 ? 1 : 0; }
  void Bytes(void* dest, size_t n) {
    std::memcpy(dest, p, n);
    p += n;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The frame file.

namespace {

// The one open frame file. record and playback are never both set, and both stay false while no
// stream is open; partName is empty during playback.
struct FrameFile {
  FILE* stream = nullptr;
  bool record = false;
  bool playback = false;
  std::string name;      // the name given on the command line
  std::string partName;  // what a recording is written under until it is closed
};
FrameFile s_frameFile;

}  // namespace

// Fills one record of 5146 bytes, of which the 1025 characters take 4100 however short the text
// is. Released goes before pressed, the reverse of their order in IOState. Of the positions only
// the cursor's and the mouse's are stored, not those of the devices.
void IO_FrameRecord_Write(uint8_t* record) {
  const IOState& s = g_IOState;
  RecWriter w{record};
  w.I32(s.lastChar);
  for (int i = 0; i <= kIO_KeyboardStringMax; ++i) w.I32(static_cast<int32_t>(s.keyboardString[i]));
  w.I32(s.lastKey);
  w.I32(s.currentKey);
  w.Bytes(s.keyDown, kIO_KeyCount);
  w.Bytes(s.keyReleased, kIO_KeyCount);
  w.Bytes(s.keyPressed, kIO_KeyCount);
  for (int d = 0; d < kIO_DeviceCount; ++d) w.I32(s.lastButton[d]);
  for (int d = 0; d < kIO_DeviceCount; ++d) w.I32(s.currentButton[d]);
  w.Bytes(s.buttonDown, sizeof s.buttonDown);
  w.Bytes(s.buttonReleased, sizeof s.buttonReleased);
  w.Bytes(s.buttonPressed, sizeof s.buttonPressed);
  w.Bytes(s.wheelUp, sizeof s.wheelUp);
  w.Bytes(s.wheelDown, sizeof s.wheelDown);
  w.I32(s.cursorScreenX);
  w.I32(s.cursorScreenY);
  w.I32(s.mouseX);
  w.I32(s.mouseY);
}

// Overwrites the game side in the order IO_FrameRecord_Write used. State the record lacks, such as
// the positions of devices 1 to 9 and the any-key flags, stays as it was.
void IO_FrameRecord_Read(const uint8_t* record) {
  IOState& s = g_IOState;
  RecReader r{record};
  s.lastChar = r.I32();
  for (int i = 0; i <= kIO_KeyboardStringMax; ++i) s.keyboardString[i] = static_cast<uint32_t>(r.I32());
  // A record from elsewhere may carry no terminator: the string ends within
  // its array all the same, and its length is where it ends.
  s.keyboardString[kIO_KeyboardStringMax] = 0;
  int32_t length = 0;
  while (s.keyboardString[length] != 0) ++length;
  g_KeyboardStringLength = length;
  s.lastKey = r.I32();
  s.currentKey = r.I32();
  r.Bytes(s.keyDown, kIO_KeyCount);
  r.Bytes(s.keyReleased, kIO_KeyCount);
  r.Bytes(s.keyPressed, kIO_KeyCount);
  for (int d = 0; d < kIO_DeviceCount; ++d) s.lastButton[d] = r.I32();
  for (int d = 0; d < kIO_DeviceCount; ++d) s.currentButton[d] = r.I32();
  r.Bytes(s.buttonDown, sizeof s.buttonDown);
  r.Bytes(s.buttonReleased, sizeof s.buttonReleased);
  r.Bytes(s.buttonPressed, sizeof s.buttonPressed);
  r.Bytes(s.wheelUp, sizeof s.wheelUp);
  r.Bytes(s.wheelDown, sizeof s.wheelDown);
  s.cursorScreenX = r.I32();
  s.cursorScreenY = r.I32();
  s.mouseX = r.I32();
  s.mouseY = r.I32();
  // mouse_x and mouse_y read device 0, which the record does not carry: it
  // follows the recorded mouse as it does when the window's input is taken.
  s.deviceX[0] = s.mouseX;
  s.deviceY[0] = s.mouseY;
}

// An earlier file is closed first, even when the arguments then ask for nothing, so its recording
// still gets its final name. If both modes are asked for, playback wins.
void IO_FrameFile_Open(bool record, bool playback, const char* name) {
  IO_FrameFile_Close();
  if (!name || !name[0] || (!record && !playback)) return;
  FrameFile& f = s_frameFile;
  f.name = name;
  // Only regular files: a pipe or a device named here would hold the open or
  // the first step's read or write for ever.
  std::string problem;
  uint32_t bits = 0;
  const bool other = FileSystem_GetAttributes(name, &bits) && (bits & (kFileAttribute_Directory | kFileAttribute_Device));
  if (playback) {
    f.stream = LoadSave_OpenFile(name, "rb", &problem);
    if (!f.stream) g_pDebugConsole->Output("Unable to open input playback file %s: %s\n", name, problem.c_str());
  } else if (other) {
    // The finished recording is renamed over the name at the end.
    g_pDebugConsole->Output("Unable to open input record file %s: not a regular file\n", name);
  } else {
    // Recording to run.rec writes run.rec.part, and an earlier run.rec is left alone until the new
    // recording is closed.
    f.partName = f.name + ".part";
    f.stream = LoadSave_OpenFile(f.partName.c_str(), "w+b", &problem);
    if (!f.stream)
      g_pDebugConsole->Output("Unable to open input record file %s: %s\n", f.partName.c_str(), problem.c_str());
  }
  if (!f.stream) return;
  // One write per step goes straight to the file.
  std::setvbuf(f.stream, nullptr, _IONBF, 0);
  // Set only once a stream is open: after a failed open both flags stay false and the step
  // functions do nothing.
  f.playback = playback;
  f.record = !playback;
}

void IO_FrameFile_Close() {
  FrameFile& f = s_frameFile;
  if (f.stream) {
    std::fclose(f.stream);
    if (f.record) {
      // The stream has to be closed by now, because Windows does not normally rename a file that
      // is still open.
      const int error = FileSystem_Rename(f.partName.c_str(), f.name.c_str());
      if (error != 0) {
        g_pDebugConsole->Output("Unable to move input record file %s to %s (%s)\n", f.partName.c_str(),
                                f.name.c_str(), std::strerror(error));
      }
    }
  }
  f = FrameFile{};
}

bool IO_FrameFile_IsPlayingBack() { return s_frameFile.playback; }
bool IO_FrameFile_IsRecording() { return s_frameFile.record; }

// True means that a playback file is in use, not that a record was read: it is still true after
// the file has run out.
bool IO_FrameFile_PlayStep() {
  FrameFile& f = s_frameFile;
  if (!f.playback) return false;
  // Only a whole record is taken: at the end of the file (or in a cut-off
  // last record) nothing more is read, so held keys and buttons keep their
  // last state.
  uint8_t record[kIO_FrameRecordSize];
  if (f.stream && std::fread(record, 1, sizeof record, f.stream) == sizeof record) IO_FrameRecord_Read(record);
  return true;
}

void IO_FrameFile_RecordStep() {
  FrameFile& f = s_frameFile;
  if (!f.record || !f.stream) return;
  uint8_t record[kIO_FrameRecordSize];
  IO_FrameRecord_Write(record);
  if (std::fwrite(record, 1, sizeof record, f.stream) != sizeof record) {
    g_pDebugConsole->Output("Unable to write input record file %s\n", f.partName.c_str());
  }
  std::fflush(f.stream);
}

// ---------------------------------------------------------------------------
// The input recorder's frames: per recorded device 21 values, then 773 for
// the keyboard, each an int32.

namespace {

constexpr int32_t kDeviceValues = 4 + 3 * kIO_ButtonCount + 2;
constexpr int32_t kKeyboardValues = 2 + 3 * kIO_KeyCount + 3;

// AllMice wins over Mouse, so with both set ten devices are stored, not eleven.
int32_t RecordedDevices(int32_t flags) {
  if (flags & kInputRecord_AllMice) return kIO_DeviceCount;
  return (flags & kInputRecord_Mouse) ? 1 : 0;
}

// Flags take four bytes each here, unlike the byte arrays of the frame file. Devices come first
// and the keyboard last, each part present only if its flag is set. The typed text, the last
// character and mouseX and mouseY are not part of a frame.
void WriteRecorderFrame(uint8_t* p, int32_t flags) {
  const IOState& s = g_IOState;
  RecWriter w{p};
  for (int d = 0; d < RecordedDevices(flags); ++d) {
    w.I32(s.deviceX[d]);
    w.I32(s.deviceY[d]);
    w.I32(s.lastButton[d]);
    w.I32(s.currentButton[d]);
    for (int b = 0; b < kIO_ButtonCount; ++b) {
      const int i = d * kIO_ButtonCount + b;
      w.I32(s.buttonDown[i]);
      w.I32(s.buttonReleased[i]);
      w.I32(s.buttonPressed[i]);
    }
    w.I32(s.wheelUp[d]);
    w.I32(s.wheelDown[d]);
  }
  if (!(flags & kInputRecord_Keyboard)) return;
  w.I32(s.lastKey);
  w.I32(s.currentKey);
  for (int k = 0; k < kIO_KeyCount; ++k) {
    w.I32(s.keyDown[k]);
    w.I32(s.keyReleased[k]);
    w.I32(s.keyPressed[k]);
  }
  w.I32(s.anyKeyPressed);
  w.I32(s.anyKeyReleased);
  w.I32(s.anyKeyHeld);
}

// Must be given the flags the frame was written with, as they alone decide where each value lies.
// Parts that were not recorded keep their current values: with only the first mouse recorded,
// devices 1 to 9 and the keyboard are left alone.
void ReadRecorderFrame(const uint8_t* p, int32_t flags) {
  IOState& s = g_IOState;
  RecReader r{p};
  for (int d = 0; d < RecordedDevices(flags); ++d) {
    s.deviceX[d] = r.I32();
    s.deviceY[d] = r.I32();
    s.lastButton[d] = r.I32();
    s.currentButton[d] = r.I32();
    for (int b = 0; b < kIO_ButtonCount; ++b) {
      const int i = d * kIO_ButtonCount + b;
      s.buttonDown[i] = r.Flag();
      s.buttonReleased[i] = r.Flag();
      s.buttonPressed[i] = r.Flag();
    }
    s.wheelUp[d] = r.Flag();
    s.wheelDown[d] = r.Flag();
  }
  if (!(flags & kInputRecord_Keyboard)) return;
  s.lastKey = r.I32();
  s.currentKey = r.I32();
  for (int k = 0; k < kIO_KeyCount; ++k) {
    s.keyDown[k] = r.Flag();
    s.keyReleased[k] = r.Flag();
    s.keyPressed[k] = r.Flag();
  }
  s.anyKeyPressed = r.Flag();
  s.anyKeyReleased = r.Flag();
  s.anyKeyHeld = r.Flag();
}

// Appends n bytes at the record buffer's position, doubling its size when
// they do not fit (a recording grows by one frame per step).
bool AppendToRecording(IBuffer* buffer, const void* bytes, int32_t n) {
  // Worked out in 64 bits so that the sum cannot overflow. With 1000 bytes used and 84 to add,
  // 1084 does not fit in 1024, and the buffer grows to 2048.
  const int64_t needed = int64_t(buffer->GetPosition()) + n;
  if (needed > buffer->GetSize()) {
    int64_t size = std::max<int64_t>(buffer->GetSize(), 1024);
    while (size < needed) size *= 2;
    // Counting up from 1024, 536870912 is the largest size accepted; the next doubling,
    // 1073741824, is just over INT32_MAX / 2.
    if (size > INT32_MAX / 2) return false;
    buffer->Resize(static_cast<int32_t>(size));
    if (needed > buffer->GetSize()) return false;
  }
  return buffer->WriteBytes(bytes, 1, n) == n;
}

void FreeBuffer(IBuffer*& buffer) {
  delete buffer;
  buffer = nullptr;
}

}  // namespace

// Bytes of one frame: 84 for the first mouse, 840 for all ten, 3092 for the keyboard, 3932 for all
// ten and the keyboard, and 0 when none of these flags is set.
int32_t InputRecorder_FrameSize(int32_t flags) {
  return 4 * (RecordedDevices(flags) * kDeviceValues + ((flags & kInputRecord_Keyboard) ? kKeyboardValues : 0));
}

// ---------------------------------------------------------------------------
// Recording and saving.

bool InputRecorder_StartRecording(int32_t flags) {
  InputRecorder& r = g_InputRecorder;
  if (r.playing) {
    g_pDebugConsole->Output("Input already playing back, can't record\n");
    return false;
  }
  if (r.recording) {
    g_pDebugConsole->Output("Input already recording, can't record\n");
    return false;
  }
  // A buffer still here comes from a recording that was not saved; it has to be saved or reset
  // before a new one can start.
  if (r.recordBuffer) {
    g_pDebugConsole->Output("Record buffer already set, can't record\n");
    return false;
  }
  r.recordBuffer = new Buffer_Standard(1024, eBuffer_Grow, 1);
  r.recording = true;
  r.flags = flags;

  RandomState random;
  Random_GetState(&random);
  uint8_t header[kInputRecorder_HeaderSize];
  RecWriter w{header};
  w.I32(kInputRecorder_Version);
  w.I32(static_cast<int32_t>(random.seed));
  w.I32(static_cast<int32_t>(random.index));
  for (uint32_t word : random.state) w.I32(static_cast<int32_t>(word));
  w.I32(r.reserved);
  r.frameCountPosition = kInputRecorder_FrameCountOffset;
  // The count is known only at the end, when InputRecorder_Save writes it over this 0.
  w.I32(0);
  w.I32(flags);
  AppendToRecording(r.recordBuffer, header, sizeof header);
  // A recorder without text writes the one-character text 4.
  const std::string text = r.hasText ? r.text : std::string("\x04");
  // The + 1 stores the terminating 0, by which InputRecorder_Load finds where the frames begin.
  AppendToRecording(r.recordBuffer, text.c_str(), static_cast<int32_t>(text.size()) + 1);
  r.frameCount = 0;
  r.frameIndex = 0;
  return true;
}

void InputRecorder_RecordFrame() {
  InputRecorder& r = g_InputRecorder;
  if (!r.recordBuffer) {
    g_pDebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
    return;
  }
  ++r.frameCount;
  ++r.frameIndex;
  // The largest frame: ten devices and the keyboard.
  uint8_t frame[4 * (kIO_DeviceCount * kDeviceValues + kKeyboardValues)];
  WriteRecorderFrame(frame, r.flags);
  if (!AppendToRecording(r.recordBuffer, frame, InputRecorder_FrameSize(r.flags))) {
    g_pDebugConsole->Output("Unable to grow RecordBuffer, can't record frame\n");
  }
}

bool InputRecorder_Save(const char* name) {
  InputRecorder& r = g_InputRecorder;
  // Recording ends here even if the save then fails. The buffer stays set in that case, so a later
  // call can try again, while InputRecorder_StartRecording keeps refusing.
  r.recording = false;
  if (!r.recordBuffer) {
    g_pDebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
    return false;
  }
  // Has to come before Compress, whose output would otherwise carry the 0 written at the start.
  RecPutI32(r.recordBuffer->GetData() + r.frameCountPosition, r.frameCount);
  int32_t size = 0;
  uint8_t* compressed = r.recordBuffer->Compress(0, -1, &size);
  if (!compressed || size <= 0) {
    MemoryManager_Free(compressed);
    g_pDebugConsole->Output("Unable to Compress buffer\n");
    return false;
  }
  // Written whole or not at all; a recording that could not be written is
  // kept, so that it can be saved under another name.
  const bool written = LoadSave_WriteSaveFile(name, compressed, size);
  MemoryManager_Free(compressed);
  if (!written) {
    g_pDebugConsole->Output("Unable to save input recording %s\n", name ? name : "");
    return false;
  }
  FreeBuffer(r.recordBuffer);
  return true;
}

// ---------------------------------------------------------------------------
// Loading and playing.

bool InputRecorder_Load(const char* name) {
  InputRecorder& r = g_InputRecorder;
  const char* shown = name ? name : "";
  int size = 0;
  // The bundle is tried before the save area, so a bundled recording hides a saved one of the same
  // name.
  void* file = LoadSave_ReadBundleFile(name, &size);
  if (!file) file = LoadSave_ReadSaveFile(name, &size);
  if (!file) {
    g_pDebugConsole->Output("Unable to load file unable to playback input %s\n", shown);
    return false;
  }
  int32_t length = 0;
  uint8_t* data = nullptr;
  {
    Buffer_Standard packed(file, size, eBuffer_Fixed, 1, false);
    packed.m_UsedSize = packed.GetSize();
    data = packed.Decompress(&length);
  }
  MemoryManager_Free(file);
  if (!data) {
    g_pDebugConsole->Output("Unable to decompress input playback %s\n", shown);
    return false;
  }

  // Nothing changes until the whole header has been checked.
  const char* problem = nullptr;
  int32_t version = 0;
  int32_t textEnd = -1;
  if (length < 4) {
    problem = "it is shorter than its header";
  } else if ((version = RecGetI32(data)) != kInputRecorder_Version) {
    g_pDebugConsole->Output("Version mismatch in input playback %d to %d \n", version, kInputRecorder_Version);
    MemoryManager_Free(data);
    return false;
  } else if (length < kInputRecorder_HeaderSize) {
    problem = "it is shorter than its header";
  } else {
    const void* nul = std::memchr(data + kInputRecorder_HeaderSize, 0, size_t(length - kInputRecorder_HeaderSize));
    if (nul) {
      textEnd = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - data);
    } else {
      problem = "its header text runs past the data";
    }
  }
  if (problem) {
    g_pDebugConsole->Output("Input playback %s is damaged: %s\n", shown, problem);
    MemoryManager_Free(data);
    return false;
  }

  RecReader h{data + 4};
  RandomState random;
  random.seed = static_cast<uint32_t>(h.I32());
  random.index = static_cast<uint32_t>(h.I32());
  for (uint32_t& word : random.state) word = static_cast<uint32_t>(h.I32());
  h.I32();  // reserved
  // The generator changes at loading, not when playback starts; numbers drawn in between move it
  // on.
  Random_SetState(&random);
  r.frameCount = h.I32();
  r.flags = h.I32();
  // The text stays with the recorder, so a recording started later writes it into its own header.
  r.hasText = true;
  r.text.assign(reinterpret_cast<const char*>(data) + kInputRecorder_HeaderSize,
                size_t(textEnd - kInputRecorder_HeaderSize));

  FreeBuffer(r.playBuffer);
  // The play buffer takes over data, which is why it is not freed here, unlike on the error paths
  // above.
  r.playBuffer = new Buffer_Standard(data, length, eBuffer_Fixed, 1, true);
  r.playBuffer->m_UsedSize = length;
  r.playBuffer->Seek(eBufferSeek_Start, textEnd + 1);
  r.playSize = length;
  r.frameIndex = 0;
  g_pDebugConsole->Output("Found input playback of %d frames \n", r.frameCount);
  return true;
}

// Only sets the flag: a missing play buffer is noticed by the first InputRecorder_PlayFrame, which
// ends playback. The position is not rewound, so a recording that has played to its end must be
// loaded again to be replayed.
bool InputRecorder_StartPlayback() {
  InputRecorder& r = g_InputRecorder;
  if (r.playing) {
    g_pDebugConsole->Output("Input already playing back\n");
    return false;
  }
  if (r.recording) {
    g_pDebugConsole->Output("Input already recording, can't playback\n");
    return false;
  }
  r.playing = true;
  return true;
}

void InputRecorder_PlayFrame() {
  InputRecorder& r = g_InputRecorder;
  if (!r.playBuffer) {
    g_pDebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
    r.playing = false;
    return;
  }
  const int32_t frameSize = InputRecorder_FrameSize(r.flags);
  const int32_t position = r.playBuffer->GetPosition();
  const int64_t remaining = int64_t(r.playSize) - position;
  // A frame is read only when all of it is there; frames that hold nothing
  // end at the recorded frame count.
  const bool whole = frameSize > 0 ? remaining >= frameSize : r.frameIndex < r.frameCount;
  // With 84-byte frames and 100 bytes left, one more frame is read and the 16 bytes after it end
  // playback on the next call. With no flags set and a count of 300, call 301 ends it.
  if (!whole) {
    g_pDebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n", r.playSize);
    r.playing = false;
    const int32_t map = DsMap_CreateWithValues(1, "type", 0.0, "ReplayPlaybackStopped");
    CreateAsyncEventWithDSMap(map, kInputRecorder_EventKind);
    return;
  }
  ++r.frameIndex;
  ReadRecorderFrame(r.playBuffer->GetData() + position, r.flags);
  // The frame was read through the data pointer, which does not move the buffer's position, so it
  // is moved on here.
  r.playBuffer->Seek(eBufferSeek_Start, position + frameSize);
}

void InputRecorder_Step() {
  if (g_InputRecorder.recording) {
    InputRecorder_RecordFrame();
  } else if (g_InputRecorder.playing) {
    InputRecorder_PlayFrame();
  }
}

void InputRecorder_Reset() {
  InputRecorder& r = g_InputRecorder;
  // Both buffers are freed before the assignment below, which would otherwise lose the recorder's
  // pointers to them.
  FreeBuffer(r.recordBuffer);
  FreeBuffer(r.playBuffer);
  r = InputRecorder{};
}
