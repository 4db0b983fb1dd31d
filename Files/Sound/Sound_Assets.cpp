// Sound assets and audio groups: the "SOND", "AUDO" and "AGRP" chunk readers,
// how a sound's audio data becomes a mixer buffer, and the groups' load and
// unload state machine with its load thread.
//
// Every offset, count and length read from a chunk or a group file is checked
// against the image before use: a list that leaves the image refuses the
// chunk with an error naming the entry; an audio data entry that leaves it is
// reported and its sound gets no data.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "DataFile/DataFile_GameFile.h"
#include "DataFile/DataFile_Loaded.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "Thread/Thread.h"

using namespace mixer;

namespace {

bool s_audioEnabled = true;

struct GroupTable {
  std::unordered_map<uint32_t, std::unique_ptr<AudioGroup>> groups;
  uint32_t nextId = 0;
  std::deque<int32_t> loaded;
  std::deque<uint8_t*> freeBlocks;
};
GroupTable s_groups;

const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// An offset list {u32 n, n u32 offsets} at `listOffset` of base..end: false
// with the error when the count or the offsets leave the image.
bool ReadOffsetList(const uint8_t* base, const uint8_t* end, size_t listOffset, const char* what,
                    std::vector<uint32_t>* offsets, GameFileError* error) {
  const uint64_t size = static_cast<uint64_t>(end - base);
  if (listOffset > size || size - listOffset < 4) {
    error->offset = listOffset;
    error->what = GameFile_Format("%s list has no room for its count", what);
    return false;
  }
  const uint32_t n = GameFile_ReadU32(base + listOffset);
  if ((size - listOffset - 4) / 4 < n) {
    error->offset = listOffset;
    error->what = GameFile_Format("%s list of %u entries runs past the end of the file", what, n);
    return false;
  }
  offsets->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*offsets)[i] = GameFile_ReadU32(base + listOffset + 4 + 4 * static_cast<size_t>(i));
  return true;
}

}  // namespace

void Sound_SetAudioEnabled(bool enabled) { s_audioEnabled = enabled; }

// ---------------------------------------------------------------------------
// Chunk readers

bool Sound_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  if (!s_audioEnabled) return false;
  error->file = image.Name();
  std::vector<uint32_t> offsets;
  if (!ReadOffsetList(image.Base(), image.End(), chunk.dataOffset, "Sound", &offsets, error)) return false;
  // Every entry is checked before any sound is added, so a refused chunk
  // leaves the tables as they were.
  std::vector<SoundEntry> entries;
  std::vector<int32_t> kinds;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint32_t at = offsets[i];
    if (at == 0) continue;
    if (!image.Has(at, 36)) {
      error->offset = at;
      error->what = GameFile_Format("sound entry %zu lies outside the file", i);
      return false;
    }
    SoundEntry e;
    e.kind = static_cast<int32_t>(image.U32(at + 4));
    const uint32_t nameOffset = image.U32(at + 12);
    if (nameOffset != 0) {
      e.fileName = image.StringAt(nameOffset);
      if (!e.fileName) {
        error->offset = at + 12;
        error->what = GameFile_Format("sound entry %zu names a file outside the file", i);
        return false;
      }
    }
    const uint32_t volumeBits = image.U32(at + 20);
    std::memcpy(&e.volume, &volumeBits, 4);
    e.audioGroup = static_cast<int32_t>(image.U32(at + 28));
    e.dataIndex = static_cast<int32_t>(image.U32(at + 32));
    entries.push_back(e);
  }
  for (const SoundEntry& e : entries) Sound_Add(e);
  return true;
}

bool AudioData_Load(const uint8_t* base, const uint8_t* end, size_t listOffset, int32_t groupId,
                    GameFileError* error) {
  if (!s_audioEnabled) return false;
  std::vector<uint32_t> offsets;
  if (!ReadOffsetList(base, end, listOffset, "Audio data", &offsets, error)) return false;
  const uint64_t size = static_cast<uint64_t>(end - base);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint64_t at = offsets[i];
    const uint8_t* data = nullptr;
    if (at != 0) {
      if (at > size || size - at < 4 || size - at - 4 < GameFile_ReadU32(base + at)) {
        std::printf("Audio data entry %zu of group %d lies outside the file: no data\n", i, groupId);
      } else {
        data = base + at;
      }
    }
    Sound_AttachData(groupId, static_cast<int32_t>(i), data);
  }
  return true;
}

bool AudioGroup_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  if (!s_audioEnabled) return false;
  error->file = image.Name();
  std::vector<uint32_t> offsets;
  if (!ReadOffsetList(image.Base(), image.End(), chunk.dataOffset, "Audio group", &offsets, error)) return false;
  std::vector<const char*> names;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint32_t at = offsets[i];
    const char* name = image.Has(at, 4) ? image.StringAt(image.U32(at)) : nullptr;
    if (at == 0 || !name) {
      error->offset = at;
      error->what = GameFile_Format("audio group entry %zu lies outside the file", i);
      return false;
    }
    names.push_back(name);
  }
  for (const char* name : names) AudioGroup_Create(name);
  return true;
}

bool AudioGroup_AttachFile(int32_t id, const uint8_t* base, const uint8_t* end, size_t listOffset,
                           GameFileError* error) {
  return AudioData_Load(base, end, listOffset, id, error);
}

bool Sound_PrepareFromDataFile() {
  if (!s_audioEnabled || g_AudioInitialised) return true;
  // A data file read again starts from empty tables.
  AudioGroups_Destroy();
  Sound_FreeAllSounds();
  const GameChunk* sond = Runner_GetKeptChunk("SOND");
  const GameChunk* agrp = Runner_GetKeptChunk("AGRP");
  const GameChunk* audo = Runner_GetKeptChunk("AUDO");
  GameFileError error;
  bool ok = true;
  if (sond && !Sound_Load(g_GameImage, *sond, &error)) ok = false;
  if (ok && agrp && !AudioGroup_Load(g_GameImage, *agrp, &error)) ok = false;
  error.file = g_GameImage.Name();
  if (ok && audo && !AudioData_Load(g_GameImage.Base(), g_GameImage.End(), audo->dataOffset, 0, &error)) ok = false;
  if (!ok) std::printf("%s\n", error.Text().c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// Mixer buffers of sounds

std::mutex& Sound_DataLock() {
  static std::mutex lock;
  return lock;
}

void AudioSound::CreateBuffer() {
  if (!data || streamFromFile) return;
  const uint32_t n = GameFile_ReadU32(data);
  const uint8_t* bytes = data + 4;
  if (decodeOnLoad || compressed) {
    std::lock_guard<std::mutex> guard(Sound_DataLock());
    oggData = bytes;
    oggDataLength = n;
  }
  if (decodeOnLoad) {
    const int32_t buffer = DecompressOgg(this);
    if (buffer > 0) mixerBuffer = buffer;
    return;
  }
  if (compressed) return;
  const char* reason = nullptr;
  const ALuint buffer = Mixer_CreateBufferFromWAV(bytes, n, &reason);
  if (alGetError() != AL_NO_ERROR || buffer == 0) {
    std::printf("Error: Failed to create AL buffer from file image\n");
    return;
  }
  mixerBuffer = static_cast<int32_t>(buffer);
}

void AudioSound::DeleteBuffer() {
  if (mixerBuffer > 0 && alIsBuffer(static_cast<ALuint>(mixerBuffer))) {
    const ALuint b = static_cast<ALuint>(mixerBuffer);
    alDeleteBuffers(1, &b);
    mixerBuffer = -1;
  }
}

// ---------------------------------------------------------------------------
// Audio groups

AudioGroup* AudioGroup_Get(int32_t id) {
  if (id < 0) return nullptr;
  auto it = s_groups.groups.find(static_cast<uint32_t>(id));
  return it == s_groups.groups.end() ? nullptr : it->second.get();
}

void AudioGroup::SetState(uint32_t newState) {
  if (newState == state) return;
  state = newState;
  std::printf("Audio group %d -> %s\n", static_cast<int32_t>(id), kStateNames[newState & 3]);
}

void AudioGroup::AddSound(AudioSound* sound) {
  if (state == kGroupLoading || state == kGroupLoaded) sound->CreateBuffer();
  sounds.push_back(sound);
}

int32_t AudioGroup_Create(const char* name) {
  const uint32_t id = s_groups.nextId;
  if (s_groups.groups.count(id)) return -1;
  auto group = std::make_unique<AudioGroup>();
  group->id = id;
  group->name = name ? name : "";
  AudioGroup* g = group.get();
  s_groups.groups.emplace(id, std::move(group));
  ++s_groups.nextId;
  for (int32_t i = 0; i < Sound_AssetCount(); ++i) {
    AudioSound* s = Sound_Get(i);
    if (s && s->audioGroup == id) g->AddSound(s);
  }
  return static_cast<int32_t>(id);
}

namespace {

// The load: the mixer buffer of every asset of the group, in table order.
void LoadGroupSounds(AudioGroup* group) {
  for (int32_t i = 0; i < Sound_AssetCount(); ++i) {
    AudioSound* s = Sound_Get(i);
    if (s && s->audioGroup == group->id) s->CreateBuffer();
  }
  group->loadFinished.store(true, std::memory_order_release);
}

int LoadThreadMain(Thread* thread) {
  LoadGroupSounds(static_cast<AudioGroup*>(thread->GetArgument()));
  return 0;
}

void JoinLoadThread(AudioGroup* group) {
  if (!group->loadThread) return;
  group->loadThread->Join();
  delete group->loadThread;
  group->loadThread = nullptr;
}

void DeleteGroupBuffers(AudioGroup* group) {
  for (AudioSound* s : group->sounds) s->DeleteBuffer();
}

// No new reader may open the group's Ogg data from now on (the caller holds
// Sound_DataLock); decoders already open keep their own pointer.
void RetireGroupOggData(AudioGroup* group) {
  for (AudioSound* s : group->sounds) {
    s->oggData = nullptr;
    s->oggDataLength = 0;
  }
}

// The group's block is about to be freed: nothing may point into it any more
// (a length query on a compressed sound would read its Ogg data). The caller
// holds Sound_DataLock.
void ForgetGroupData(AudioGroup* group) {
  RetireGroupOggData(group);
  for (AudioSound* s : group->sounds) s->data = nullptr;
}

}  // namespace

bool AudioGroup_BeginLoad(int32_t id, uint8_t* block) {
  AudioGroup* group = AudioGroup_Get(id);
  if (!group || group->sounds.empty() || group->state != kGroupUnloaded) return false;
  group->SetState(kGroupLoading);
  group->groupData = block;
  group->reserved = 0;
  group->progress.store(0);
  group->loadFinished.store(false);
  JoinLoadThread(group);
  group->loadThread = new Thread;
  group->loadThreadStarted = group->loadThread->Start(LoadThreadMain, group, "AudioGroupLoad", kThreadPriorityNormal);
  if (!group->loadThreadStarted) {
    std::printf("%s\n", std::strerror(static_cast<int>(group->loadThread->GetLastError())));
    delete group->loadThread;
    group->loadThread = nullptr;
    LoadGroupSounds(group);
  }
  return true;
}

bool AudioGroup_BeginUnload(int32_t id) {
  AudioGroup* group = AudioGroup_Get(id);
  if (id == 0 || !group || group->state != kGroupLoaded) return false;
  group->SetState(kGroupUnloading);
  {
    std::lock_guard<std::mutex> guard(Sound_DataLock());
    RetireGroupOggData(group);
  }
  // Every reader of the block stops: voices softly, and sync-group tracks
  // (no voices) at their group's next pass, as their data is retired.
  AudioGroup_StopAll(id);
  return true;
}

void AudioGroups_Tick() {
  for (auto& [id, group] : s_groups.groups) {
    group->gain.Update();
    if (id == 0) continue;
    if (group->state == kGroupUnloading) {
      bool playing = false;
      for (AudioVoice* v : Voice_Table()) {
        if (!v->active) continue;
        const AudioSound* s = Sound_Get(static_cast<int32_t>(v->soundId));
        if (s && s->audioGroup == id) playing = true;
      }
      if (playing) continue;
      {
        // A decoder still reading the group's data (a sync-group track, or
        // a voice's that was stolen for another sound and has not yet let go)
        // keeps the block; once none does, none can start (the data was
        // retired when the unload began).
        std::lock_guard<std::mutex> guard(Sound_DataLock());
        if (SyncGroups_HoldAudioGroupData(id) || Ogg_Player().HoldsAudioGroupData(id)) continue;
        ForgetGroupData(group.get());
      }
      DeleteGroupBuffers(group.get());
      if (group->groupData) s_groups.freeBlocks.push_back(group->groupData);
      group->groupData = nullptr;
      group->SetState(kGroupUnloaded);
    } else if (group->state == kGroupLoading && group->loadFinished.load(std::memory_order_acquire)) {
      group->SetState(kGroupLoaded);
      JoinLoadThread(group.get());
      s_groups.loaded.push_back(static_cast<int32_t>(id));
    }
  }
}

bool AudioGroup_IsLoaded(int32_t id) {
  if (id == 0) return true;
  const AudioGroup* g = AudioGroup_Get(id);
  return g && g->state == kGroupLoaded;
}

bool AudioGroup_IsUnloaded(int32_t id) {
  if (id == 0) return false;
  const AudioGroup* g = AudioGroup_Get(id);
  return g && g->state == kGroupUnloaded;
}

void AudioGroup_SetGain(int32_t id, float gain, int32_t timeMs) {
  if (AudioGroup* g = AudioGroup_Get(id)) g->gain.Set(gain > 0 ? gain : 0.0f, timeMs > 0 ? timeMs : 0);
}

float AudioGroup_GetGain(int32_t id) {
  const AudioGroup* g = AudioGroup_Get(id);
  return g ? g->gain.current : 1.0f;
}

const char* AudioGroup_GetName(int32_t id) {
  const AudioGroup* g = AudioGroup_Get(id);
  return g ? g->name.c_str() : "<undefined>";
}

double AudioGroup_GetProgress(int32_t id) {
  const AudioGroup* g = AudioGroup_Get(id);
  if (id == 0 || (g && g->state == kGroupLoaded)) return 100.0;
  if (g && g->state == kGroupLoading) return g->progress.load();
  return 0.0;
}

int32_t AudioGroup_Count() { return static_cast<int32_t>(s_groups.groups.size()); }

int32_t AudioGroup_CountSounds(int32_t id) {
  const AudioGroup* g = AudioGroup_Get(id);
  return g ? static_cast<int32_t>(g->sounds.size()) : 0;
}

void AudioGroup_ListSounds(int32_t id, std::vector<int32_t>* out) {
  out->clear();
  for (int32_t i = 0; i < Sound_AssetCount(); ++i) {
    const AudioSound* s = Sound_Get(i);
    if (s && static_cast<int32_t>(s->audioGroup) == id) out->push_back(i);
  }
}

void AudioGroup_StopAll(int32_t id) {
  for (AudioVoice* v : Voice_Table()) {
    if (!v->active) continue;
    const AudioSound* s = Sound_Get(static_cast<int32_t>(v->soundId));
    if (s && static_cast<int32_t>(s->audioGroup) == id) v->Stop(false);
  }
}

int32_t AudioGroup_PopLoaded() {
  if (s_groups.loaded.empty()) return -1;
  const int32_t id = s_groups.loaded.front();
  s_groups.loaded.pop_front();
  return id;
}

uint8_t* AudioGroup_PopFreeBlock() {
  if (s_groups.freeBlocks.empty()) return nullptr;
  uint8_t* block = s_groups.freeBlocks.front();
  s_groups.freeBlocks.pop_front();
  return block;
}

void AudioGroup_QueueFreeBlock(uint8_t* block) {
  if (block) s_groups.freeBlocks.push_back(block);
}

void AudioGroups_Destroy() {
  for (auto& [id, group] : s_groups.groups) {
    // A load started just before the end finishes before its group goes.
    JoinLoadThread(group.get());
    if (group->groupData) {
      DeleteGroupBuffers(group.get());
      {
        std::lock_guard<std::mutex> guard(Sound_DataLock());
        ForgetGroupData(group.get());
      }
      // Its buffers are gone, so the mixer reads nothing of the block; no
      // frame's update will come to free it from the queue.
      delete[] group->groupData;
      group->groupData = nullptr;
    }
    FadeList_Remove(&group->gain);
  }
  // Blocks of groups unloaded since the last frame's update.
  while (uint8_t* block = AudioGroup_PopFreeBlock()) delete[] block;
  s_groups.groups.clear();
  s_groups.nextId = 0;
  s_groups.loaded.clear();
}
