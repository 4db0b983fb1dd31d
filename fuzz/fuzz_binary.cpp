// Fuzz target: the binary forms the engine reads from files and buffers. The
// first byte picks the reader:
//   0  hiscore.dat, loaded from the save area
//   1  the binary form of a value (saved instances and globals)
//   2  base64 text, decoded into a block and into a buffer
//   3  a zlib stream, inflated by buffer_decompress
//   4  the run-length coded tile data of a tilemap layer (two size bytes first)
//   5  the debug side file beside the data file (.tgdebug)
//   6  an input frame file ("-playback"), played record by record
//   7  an input recording before compression: compressed, loaded and played
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "IO/IO_Input.h"
#include "IO/IO_Record.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Room/Room_Tiles.h"
#include "IO/IO_Score.h"
#include "DataFile/DataFile_DebugInfo.h"
#include "Runner/Runner_Load.h"
#include "Support/Support_Base64.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Writes the input as a scratch file; its path, or empty when it cannot be written.
std::string ScratchFile(const char* name, const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::ScratchFolder() + "/" + name;
  std::remove(path.c_str());  // a new file, not one cut short: no flush on close
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool written = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written ? path : std::string();
}

void Highscore(const uint8_t* data, size_t size) {
  if (ScratchFile(kHighscore_FileName, data, size).empty()) return;
  Highscore_Init();
  Highscore_Load();
  Highscore_Add("fuzz", 1);
  Highscore_Serialise();
}

// A buffer holding the input bytes as its used bytes.
void Fill(IBuffer* buffer, const uint8_t* data, size_t size) {
  buffer->WriteBytes(data, 1, static_cast<int32_t>(size));
  buffer->Seek(eBufferSeek_Start, 0);
}

void ValueBinary(const uint8_t* data, size_t size) {
  fuzzsupport::RuntimeWorld world;
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  Fill(&buffer, data, size);
  // Values one after another, as a saved instance holds them.
  for (int i = 0; i < 4; ++i) {
    RValue value;
    value.flags = 0;
    const bool read = RValue_ReadFromBuffer(&value, &buffer);
    RValue_Free(&value);
    if (!read) break;
  }
}

void Base64(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t length = base64_decoded_length(text.c_str());
  if (length > 0) {
    std::vector<uint8_t> block(static_cast<size_t>(length) + 1);
    base64_decode(text.c_str(), length + 1, block.data(), true);
    base64_decode(text.c_str(), length / 2, block.data(), false);
  }
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  buffer.Base64Decode(text.c_str(), 3, -1);
  Buffer_Standard fixed(8, eBuffer_Fixed, 1);
  fixed.Base64Decode(text.c_str(), 2, 5);
}

void Zlib(const uint8_t* data, size_t size) {
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  Fill(&buffer, data, size);
  int32_t count = 0;
  uint8_t* inflated = buffer.Decompress(&count);
  MemoryManager_Free(inflated);
}

void TileData(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int32_t width = data[0], height = data[1];
  std::vector<uint32_t> cells(static_cast<size_t>(width) * static_cast<size_t>(height));
  Layer_DecodeTileData(data + 2, size - 2, width, height, cells.data());
  Layer_DecodeTileData(data + 2, size - 2, width, height, nullptr);
}

void DebugSideFile(const uint8_t* data, size_t size) {
  const std::string path = ScratchFile("fuzz.tgdebug", data, size);
  GameFileError error;
  if (!path.empty() && DebugInfo_Load(path, &error)) {
    for (int32_t code = -1; code < 64; ++code) DebugInfo_Get(code);
  }
  DebugInfo_Free();
}

void FrameFile(const uint8_t* data, size_t size) {
  const std::string path = ScratchFile("fuzz.frames", data, size);
  if (path.empty()) return;
  IO_ResetState();
  IO_FrameFile_Open(false, true, path.c_str());
  for (size_t step = 0; step <= size / kIO_FrameRecordSize + 1; ++step) {
    IO_FrameFile_PlayStep();
    IO_GetKeyboardString();
    IO_GetKeyboardLastChar();
    IO_OnChar('k');
  }
  IO_FrameFile_Close();
}

void InputRecording(const uint8_t* data, size_t size) {
  fuzzsupport::RuntimeWorld world;
  Buffer_Standard plain(0, eBuffer_Grow, 1);
  Fill(&plain, data, size);
  int32_t count = 0;
  uint8_t* packed = plain.Compress(0, -1, &count);
  const std::string path = packed ? ScratchFile("fuzz.recording", packed, static_cast<size_t>(count)) : std::string();
  MemoryManager_Free(packed);
  if (path.empty()) return;
  InputRecorder_Reset();
  IO_ResetState();
  if (InputRecorder_Load("fuzz.recording") && InputRecorder_StartPlayback()) {
    // Every frame, then the end (frames of nothing end at the frame count).
    const int32_t frameSize = InputRecorder_FrameSize(g_InputRecorder.flags);
    const int64_t limit = frameSize > 0 ? int64_t(size) / frameSize + 2 : 64;
    for (int64_t step = 0; step < limit && g_InputRecorder.playing; ++step) InputRecorder_PlayFrame();
  }
  while (AsyncRequest_Count() > 0) AsyncRequest_Remove(AsyncRequest_At(0));
  InputRecorder_Reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  LoadSave_SetSavePrePend(fuzzsupport::ScratchFolder().c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  switch (in.which % 8) {
    case 0: Highscore(in.data, in.size); break;
    case 1: ValueBinary(in.data, in.size); break;
    case 2: Base64(in.data, in.size); break;
    case 3: Zlib(in.data, in.size); break;
    case 4: TileData(in.data, in.size); break;
    case 5: DebugSideFile(in.data, in.size); break;
    case 6: FrameFile(in.data, in.size); break;
    case 7: InputRecording(in.data, in.size); break;
  }
  return 0;
}
