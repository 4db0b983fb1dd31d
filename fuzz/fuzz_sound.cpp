// Fuzz target: the sound chunks and audio group files. The first byte picks
// the input's form:
//   0: a data file whose "SOND", "AGRP" and "AUDO" chunks are read, then every
//      sound's data is made into a buffer (WAV images parsed, Ogg Vorbis
//      streams decoded whole or opened for their information);
//   1: an audio group file attached to the sounds of group 1, whose data is
//      then made into buffers the same way.
// No mixer context is made: the buffers themselves stay empty, the parsing
// and decoding run in full.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DataFile/DataFile_GameFile.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "fuzz/FuzzSupport.h"

namespace {

void MakeBuffers() {
  for (int32_t i = 0; i < Sound_AssetCount(); ++i) {
    AudioSound* s = Sound_Get(i);
    if (!s) continue;
    s->CreateBuffer();
    if (s->compressed && !s->streamFromFile) Ogg_ReadSoundInfo(s);
    s->DeleteBuffer();
  }
}

void ReadDataFile(const uint8_t* data, size_t size) {
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(data, size, "fuzz.win", &error)) return;
  GameChunkWalker walker(image);
  GameChunk chunk;
  bool ok = true;
  while (ok && walker.Next(&chunk)) {
    if (chunk.Is("SOND")) ok = Sound_Load(image, chunk, &error);
    else if (chunk.Is("AGRP")) ok = AudioGroup_Load(image, chunk, &error);
    else if (chunk.Is("AUDO")) ok = AudioData_Load(image.Base(), image.End(), chunk.dataOffset, 0, &error);
  }
  MakeBuffers();
  std::vector<int32_t> ids;
  Sound_ListAll(&ids);
  for (int32_t id : ids) Sound_GetName(id);
  AudioGroups_Destroy();
  while (AudioGroup_PopFreeBlock()) {
  }
  Sound_FreeAllSounds();
}

void ReadGroupFile(const uint8_t* data, size_t size) {
  AudioGroup_Create("default");
  AudioGroup_Create("group");
  // Eight sounds of group 1, one of each kind the data may be.
  const int32_t kinds[] = {101, 102, 103, 104, 101, 102, 103, 0};
  for (int32_t i = 0; i < 8; ++i) {
    SoundEntry e;
    e.fileName = "fuzz.wav";
    e.kind = kinds[i];
    e.audioGroup = 1;
    e.dataIndex = i;
    Sound_Add(e);
  }
  GameFileError error;
  if (size >= 16) AudioGroup_AttachFile(1, data, data + size, 16, &error);
  MakeBuffers();
  AudioGroups_Destroy();
  while (AudioGroup_PopFreeBlock()) {
  }
  Sound_FreeAllSounds();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  // The sound system prints its messages on standard output.
  if (!std::getenv("CORVID_FUZZ_VERBOSE")) std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 1) ReadGroupFile(data + 1, size - 1);
  else ReadDataFile(data + 1, size - 1);
  return 0;
}
