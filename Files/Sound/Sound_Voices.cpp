// The sound system's core: sound ids and tables, the voice table bound one to
// one to the mixer's sources, playing (finding or stealing a voice, setting up
// and starting its source), stopping, pausing and resuming, the per-frame
// tick, start-up, the channel count, shutdown and the tracker of ended plays.
//
// Sections: tables and ids; the play tracker; voices; playing; stop, pause
// and queries; tick, start-up, channel count and shutdown.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Base/Base_SaveArea.h"
#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Main.h"
#include "Sound/Sound_Ogg.h"

using namespace mixer;

// Turns play requests into sounding mixer sources and follows each play to its end. Sound_Play
// resolves a request into an AudioPlaySetup, Voice_Alloc finds or frees a voice, SetupVoice fills
// the voice and its source, and StartVoice starts it on the mixer or the Ogg player. Plays other
// than queues are registered with s_tracker, which gathers their ends from stops, the mixer and
// the player for Sound_PopEndedPlay. Audio_Tick has to run each frame, as it publishes ends, steps
// fades and finishes soft stops. Play, stop, pause and resume do nothing until Audio_Init sets
// g_AudioInitialised.
bool g_AudioInitialised = false;

namespace {

// ---------------------------------------------------------------------------
// [Tables and ids]

std::vector<AudioSound*> s_assets;
// Runs in step with s_assets, index for index, and holds each file name without its extension.
std::vector<std::string> s_assetNames;
std::vector<AudioSound*> s_bufferSounds;
std::vector<AudioSound*> s_queues;
std::vector<AudioSound*> s_streams;

// The voice at index i plays on the source at index i, so there must be at least as many sources
// as voices; s_maxVoices keeps it so.
std::vector<ALuint> s_sources;
std::vector<AudioVoice*> s_voices;
int32_t s_channelCount = 128;
int32_t s_maxVoices = 127;
uint32_t s_nextVoiceId = kFirstVoiceId;  // never reset
constexpr float kDefaultMaxDistance = 100000.0f;
// A soft stop gives a voice this priority, so that Voice_Alloc prefers it to voices that still
// sound when it has to steal.
constexpr float kStolenPriority = -1e9f;
// The most channels a game may ask for. Every frame's tick and every play
// walk the whole voice table, playing or not (about 0.1 to 0.3 us a voice), so
// the table is held to what a frame can walk beside its mixing: 4096 voices
// cost a millisecond or less, where 2^20 took 130 to 300 ms a frame and
// 350 MB.
constexpr int32_t kMaxChannelCount = 4096;

ALCdevice* s_device = nullptr;
ALCcontext* s_context = nullptr;

AudioPlayTracker s_tracker;

// An index past the end gives null with a message; an empty slot inside the table gives null
// silently. Callers have to test the result either way.
AudioSound* TableEntry(std::vector<AudioSound*>& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= table.size()) {
    std::printf("invalid vector subscript\n");
    return nullptr;
  }
  return table[static_cast<size_t>(index)];
}

bool IsQueueId(int32_t id) { return id >= 200000 && id < 300000; }

}  // namespace

// The hundred-thousands digit picks the table and the remainder the slot: 200003 is s_queues[3].
// Ids from 400000 up fall to the default case and index the assets, 400001 giving asset 1, so a
// voice id has to be turned into its soundId before it comes here. A stream marked destroyed reads
// as null even while its slot is still filled.
AudioSound* Sound_Get(int32_t id) {
  if (id < 0) return nullptr;
  switch (id / 100000) {
    case 1:
      return TableEntry(s_bufferSounds, id % 100000);
    case 2:
      return TableEntry(s_queues, id % 100000);
    case 3: {
      AudioSound* s = TableEntry(s_streams, id % 100000);
      return s && !s->destroyed ? s : nullptr;
    }
    default:
      return TableEntry(s_assets, id % 100000);
  }
}

int32_t Sound_AssetCount() { return static_cast<int32_t>(s_assets.size()); }

// Hands out the live table, so changes made through the reference change what Sound_Get finds.
// Kinds other than 1 to 3 give the assets.
std::vector<AudioSound*>& Sound_Table(int32_t kind) {
  switch (kind) {
    case 1: return s_bufferSounds;
    case 2: return s_queues;
    case 3: return s_streams;
    default: return s_assets;
  }
}

int32_t Sound_Add(const SoundEntry& entry) {
  AudioSound* sound = new AudioSound;
  const char* fileName = entry.fileName ? entry.fileName : "";
  sound->name = fileName;
  const int32_t kind = entry.kind;
  if (kind == kSoundKind_Streamed && *fileName) {
    // The file beside the program; an empty result (a name outside the
    // allowed places) means no path.
    char path[1024];
    if (LoadSave_ResolveBundlePath(path, sizeof path, fileName) == 0 && path[0]) sound->filePath = path;
  }
  sound->gain.Set(entry.volume, 0);
  sound->dataIndex = static_cast<uint32_t>(entry.dataIndex);
  sound->audioGroup = static_cast<uint32_t>(entry.audioGroup);
  sound->length = -1.0f;
  // Kinds below 100 are read as a plain switch: above 0 the sound is both streamed and compressed,
  // otherwise neither. The named kinds set their flags one by one, and a kind that matches none
  // leaves all three flags as they were.
  if (kind < 100) {
    sound->streamFromFile = kind > 0;
    sound->compressed = kind > 0;
  } else if (kind == kSoundKind_Streamed) {
    sound->streamFromFile = true;
    sound->compressed = true;
  } else if (kind == kSoundKind_Compressed) {
    sound->compressed = true;
  } else if (kind == kSoundKind_DecodeOnLoad) {
    sound->decodeOnLoad = true;
  }
  std::string name = fileName;
  // Only the last extension goes: "step.left.ogg" is looked up as "step.left". The sound's own
  // name field keeps the full file name.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);

  // The first empty slot is used again before the table grows, so an id can come back for a
  // different sound once its slot has been emptied. An index equal to the table's size means that
  // no slot was free.
  size_t index = s_assets.size();
  for (size_t i = 0; i < s_assets.size(); ++i)
    if (!s_assets[i]) {
      index = i;
      break;
    }
  if (index == s_assets.size()) {
    s_assets.push_back(sound);
    s_assetNames.push_back(name);
  } else {
    s_assets[index] = sound;
    s_assetNames[index] = name;
  }
  // With no group of that number the sound is still added and simply belongs to no group's list.
  if (AudioGroup* group = AudioGroup_Get(entry.audioGroup)) group->AddSound(sound);
  return static_cast<int32_t>(index);
}

// Points one asset at its data within a group's audio list. Only the first asset matching both
// group and data index is changed. The pointer is stored without a copy, so the block behind it
// must outlive its use by the sound.
void Sound_AttachData(int32_t group, int32_t dataIndex, const uint8_t* data) {
  for (AudioSound* s : s_assets) {
    if (!s || s->audioGroup != static_cast<uint32_t>(group) || s->dataIndex != static_cast<uint32_t>(dataIndex)) continue;
    // The existing mixer buffer was made from the former data, so it goes before the pointer
    // changes.
    if (s->mixerBuffer > 0) s->DeleteBuffer();
    // The data pointer and the Ogg pointer and length derived from it change under one lock, so a
    // thread holding the same lock does not see new data paired with an old length.
    std::lock_guard<std::mutex> guard(Sound_DataLock());
    s->data = data;
    s->oggData = nullptr;  // set again from the new data when the buffer is made
    s->oggDataLength = 0;
    return;
  }
}

void Sound_FreeAllSounds() {
  for (auto* table : {&s_assets, &s_bufferSounds, &s_queues, &s_streams}) {
    for (AudioSound* s : *table) {
      if (!s) continue;
      // The buffer, the hold and the fade entry all refer to the sound, so they are released
      // before the delete. The fade list knows the gain by its address and would otherwise step
      // freed memory.
      s->DeleteBuffer();
      BufferSound_DropHold(s);
      FadeList_Remove(&s->gain);
      delete s;
    }
    table->clear();
  }
  s_assetNames.clear();
  BufferSounds_ForgetSlots();
}

// Only assets have names; buffer sounds, queues and streams give null. A voice id is first
// exchanged for the sound it plays. The pointer leads into s_assetNames, so it should not be kept
// across a change to that table.
const char* Sound_GetName(int32_t id) {
  if (id >= kVoiceIdBase) {
    const AudioVoice* v = Voice_Find(id);
    if (!v) return nullptr;
    id = static_cast<int32_t>(v->soundId);
  }
  if (id < 0 || id >= 100000 || static_cast<size_t>(id) >= s_assets.size() || !s_assets[static_cast<size_t>(id)])
    return nullptr;
  return s_assetNames[static_cast<size_t>(id)].c_str();
}

int32_t Sound_FindByName(const char* name) {
  if (!name) return -1;
  int32_t found = -1;
  for (size_t i = 0; i < s_assets.size(); ++i)
    if (s_assets[i] && s_assetNames[i] == name) found = static_cast<int32_t>(i);
  return found;
}

int32_t Sound_CountAll() {
  int32_t n = 0;
  for (auto* table : {&s_assets, &s_bufferSounds, &s_queues, &s_streams})
    for (AudioSound* s : *table) n += s != nullptr;
  return n;
}

void Sound_ListAll(std::vector<int32_t>* out) {
  out->clear();
  int32_t base = 0;
  // The order of the tables is the order of the id ranges, as base rises by 100000 after each:
  // slot 4 of s_queues is listed as 200004.
  for (auto* table : {&s_assets, &s_bufferSounds, &s_queues, &s_streams}) {
    for (size_t i = 0; i < table->size(); ++i)
      if ((*table)[i]) out->push_back(base + static_cast<int32_t>(i));
    base += 100000;
  }
}

bool Sound_IsAvailable() { return true; }
int32_t Sound_GetChannelCount() { return s_channelCount; }

const char* Sound_GetFilePath(int32_t id) {
  const AudioSound* s = Sound_Get(id);
  return s && !s->filePath.empty() ? s->filePath.c_str() : nullptr;
}

int32_t Sound_GetType(int32_t id) {
  const AudioSound* s = Sound_Get(id);
  if (!s) return -1;
  return s->streamFromFile ? 1 : 0;
}

int32_t Sound_GetGroup(int32_t id) {
  if (id >= kVoiceIdBase) {
    const AudioVoice* v = Voice_Find(id);
    if (!v) return -1;
    id = static_cast<int32_t>(v->soundId);
  }
  const AudioSound* s = Sound_Get(id);
  return s ? static_cast<int32_t>(s->audioGroup) : -1;
}

int32_t Sound_CheckError(const char* label) {
  const ALenum code = alGetError();
  if (code != AL_NO_ERROR) {
    if (label) std::printf("OpenAL error: %d (%s)\n", code, label);
    else std::printf("OpenAL error: %d\n", code);
  }
  return code;
}

// ---------------------------------------------------------------------------
// [The play tracker]

AudioPlayTracker& Sound_Tracker() { return s_tracker; }

// m_ended holds a source once for each of its plays that has ended but not yet been published, so
// this count is also the index of the source's first play still running. It takes no lock itself;
// its callers hold m_mutex.
int32_t AudioPlayTracker::CountEnded(uint32_t source) const {
  return static_cast<int32_t>(std::count(m_ended.begin(), m_ended.end(), source));
}

// Plays on one source are kept in the order they started, which the other methods rely on to match
// ends to plays.
void AudioPlayTracker::Register(uint32_t source, int32_t voiceId, int32_t soundId, bool streamed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_perSource[source].push_back({{voiceId, soundId, false}, streamed});
}

void AudioPlayTracker::Stopped(uint32_t source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perSource.find(source);
  if (it == m_perSource.end()) return;
  // Only the newest play can be stopped, as older ones on the same source have already ended. With
  // plays A and B where A's end is waiting, the count is 1 of 2: B is marked and the source is
  // added again, so Tick publishes A as run out and B as stopped. When every play has ended
  // already, nothing is added.
  if (CountEnded(source) < static_cast<int32_t>(it->second.size())) {
    it->second.back().record.wasStopped = true;
    m_ended.push_back(source);
  }
}

// The next play of each source not yet ended ends, unless it is a streamed
// play (its channel's end counts, PlayerEnded).
void AudioPlayTracker::Ended(const uint32_t* sources, int32_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int32_t i = 0; i < count; ++i) {
    auto it = m_perSource.find(sources[i]);
    // Queue plays are never registered, so the mixer may report a source with no entry here.
    if (it == m_perSource.end()) continue;
    const auto next = static_cast<size_t>(CountEnded(sources[i]));
    if (next < it->second.size() && !it->second[next].streamed) m_ended.push_back(sources[i]);
  }
}

// Called within the tick, after the tracker's own step: the record goes to
// the output at once, so the event comes with this frame's, not the next.
void AudioPlayTracker::PlayerEnded(uint32_t source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perSource.find(source);
  if (it == m_perSource.end()) return;
  const auto next = static_cast<size_t>(CountEnded(source));
  if (next >= it->second.size()) return;
  m_output.push_back(it->second[next].record);
  // Plays before this index have their ends waiting in m_ended. Removing just this one keeps those
  // entries matched to the right plays.
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(next));
}

// Moves the ends gathered since the last tick to the output, in the order they came. Each entry of
// m_ended takes the front play of its source, which keeps list and count in step.
void AudioPlayTracker::Tick() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (uint32_t source : m_ended) {
    auto& list = m_perSource[source];
    if (list.empty()) continue;
    m_output.push_back(list.front().record);
    list.pop_front();
  }
  m_ended.clear();
}

// Reports every play still listed as stopped, including one whose end was waiting for the next
// Tick. It suits the moment the sources go away, since their names may be given to new sources and
// must not meet old entries.
void AudioPlayTracker::Flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [source, list] : m_perSource)
    for (Entry e : list) {
      e.record.wasStopped = true;
      m_output.push_back(e.record);
    }
  m_perSource.clear();
  m_ended.clear();
}

// Takes no lock: Ended, which the mixer's report calls, touches m_perSource and m_ended but not
// m_output.
bool AudioPlayTracker::PopEnded(AudioPlayRecord* out) {
  if (m_output.empty()) return false;
  *out = m_output.front();
  m_output.pop_front();
  return true;
}

// Unlike Flush, this drops the plays and any unread records without reporting them.
void AudioPlayTracker::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_perSource.clear();
  m_ended.clear();
  m_output.clear();
}

bool Sound_PopEndedPlay(AudioPlayRecord* out) { return s_tracker.PopEnded(out); }

namespace {

// The mixer thread's report of sources that ran out (outside its lock).
void OnSourcesEnded(const ALuint* ids, int32_t count) { s_tracker.Ended(ids, count); }

// ---------------------------------------------------------------------------
// [Voices]

ALint SourceState(ALuint source) {
  // Preset, so that a query that writes nothing reads as a source that has not played.
  ALint state = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

// Playing or paused as the queries count it.
bool PlayingOrPaused(const AudioVoice* v, const AudioSound* sound) {
  // A sound fed by the Ogg player counts as playing whatever its source's state says. IsPlaying
  // has already ruled out inactive and soft-stopped voices.
  if (sound && sound->PlaysThroughPlayer()) return true;
  const ALint state = SourceState(v->Source());
  return state == AL_PLAYING || state == AL_PAUSED;
}

}  // namespace

std::vector<AudioVoice*>& Voice_Table() { return s_voices; }

// Gives 0 for a slot outside the table, which covers a voice without a source and the time after
// the sources are deleted.
uint32_t Sound_SourceName(int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= s_sources.size()) return 0;
  return s_sources[static_cast<size_t>(slot)];
}

uint32_t AudioVoice::Source() const { return Sound_SourceName(sourceIndex); }

// Passes over soft-stopped voices, so a voice id stops being known as soon as Sound_Stop is called
// on it, although its source runs on for two more ticks.
AudioVoice* Voice_Find(int32_t voiceId) {
  for (AudioVoice* v : s_voices)
    if (v && v->active && !v->Fading() && v->voiceId == static_cast<uint32_t>(voiceId)) return v;
  return nullptr;
}

bool AudioVoice::IsPlaying() {
  if (!active || Fading()) return false;
  return PlayingOrPaused(this, Sound_Get(static_cast<int32_t>(soundId)));
}

// Frees the voice for another play. The voice keeps its ids, gain and priority, which SetupVoice
// overwrites later.
void AudioVoice::Reset() {
  active = false;
  stopCountdown = 0;
  stoppedByCall = false;
  if (emitter) emitter->RemoveVoice(this);
  emitter = nullptr;
  // The queue's buffers are dealt with first, because setting AL_BUFFER to 0 drops everything
  // queued on the source.
  if (IsQueueId(static_cast<int32_t>(soundId))) Voice_ReleaseProcessedBuffers(this, static_cast<int32_t>(soundId), true);
  if (sourceIndex >= 0) alSourcei(Source(), AL_BUFFER, 0);
}

// A hard stop ends the source now; a soft stop mutes it and leaves the rest to Audio_Tick. An
// inactive voice is skipped unless it belongs to a queue, whose source may still hold buffers.
void AudioVoice::Stop(bool hard) {
  const bool queue = IsQueueId(static_cast<int32_t>(soundId));
  if (!active && !queue) return;
  if (hard) {
    // A soft stop has already told the tracker, so the hard stop that finishes it must not report
    // the same play again.
    if (!queue && !Fading()) s_tracker.Stopped(Source());
    stoppedByCall = true;
    AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
    if (!sound) return;
    if (sound->PlaysThroughPlayer()) {
      // The player ends its own channel, so neither the source nor the voice is reset here.
      Ogg_Player().StopSound(sourceIndex);
      return;
    }
    alSourceStop(Source());
    const ALenum code = alGetError();
    if (code != AL_NO_ERROR) std::printf("Error stopping sound %d error code %d\n", static_cast<int32_t>(soundId), code);
    Reset();
    return;
  }
  if (Fading()) return;
  // Starts the countdown that Audio_Tick raises: 1 now, 2 at the next tick, and at 3 the hard
  // stop. The source gain is written here as well, so the silence does not wait for the tick. The
  // tracker is told at once, so the ended event does not wait for the source to stop.
  stopCountdown = 1;
  gain.Set(0.0f, 0);
  priority = kStolenPriority;
  alSourcef(Source(), AL_GAIN, EffectiveGain());
  if (!queue) s_tracker.Stopped(Source());
}

void AudioVoice::Pause() {
  if (!active) return;
  AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
  if (!sound) return;
  if (sound->PlaysThroughPlayer()) {
    Ogg_Player().PauseSound(sourceIndex);
    return;
  }
  if (SourceState(Source()) != AL_PLAYING) return;
  alSourcePause(Source());
  const ALenum code = alGetError();
  if (code != AL_NO_ERROR) std::printf("Error pausing sound %d error code %d\n", static_cast<int32_t>(soundId), code);
}

void AudioVoice::Resume() {
  if (!active) return;
  AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
  if (!sound) return;
  if (sound->PlaysThroughPlayer()) {
    Ogg_Player().ResumeSound(sourceIndex, this);
    return;
  }
  if (SourceState(Source()) != AL_PAUSED) return;
  // The mask call names no source, so it has to come right before the play it is meant for.
  alSetPlayListenerMask(listenerMask);
  alSourcePlay(Source());
  const ALenum code = alGetError();
  if (code != AL_NO_ERROR) std::printf("Error resuming sound %d error code %d\n", static_cast<int32_t>(soundId), code);
}

// Finds a voice in four steps: the queue's own voice, a free or finished one, a new one while
// s_maxVoices allows, and last the least important active one. Returns null when nothing may be
// taken. The voice comes back unconfigured, and the caller must run SetupVoice on it.
AudioVoice* Voice_Alloc(int32_t soundId, float priority) {
  AudioSound* sound = Sound_Get(soundId);
  if (!sound) return nullptr;
  // A queue goes back to the voice it already has, without a Reset, so that buffers queued on its
  // source survive. If that voice is playing or paused the request is refused. A queue without a
  // voice goes on to the general search.
  if (sound->isQueue) {
    for (AudioVoice* v : s_voices) {
      if (static_cast<int32_t>(v->soundId) != soundId || v->Fading()) continue;
      if (!v->active) return v;
      const ALint state = SourceState(v->Source());
      if (state != AL_PLAYING && state != AL_PAUSED) return v;
      std::printf("Warning: Can only play one instance of each audio queue.\n");
      return nullptr;
    }
  }
  for (AudioVoice* v : s_voices) {
    if (IsQueueId(static_cast<int32_t>(v->soundId))) {
      ALint queued = 0;
      alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
      // A queue's voice may be inactive and yet hold buffers waiting to be played, so it is not
      // given to another sound.
      if (queued > 0) continue;
    }
    if (!v->active && !v->Fading()) return v;
    // The end of these plays comes from the player's channel, so a stopped source does not show
    // that the play is over.
    if (v->compressed) continue;
    const ALint state = SourceState(v->Source());
    // A voice can still be marked active after its source has run out. Reset detaches its emitter
    // and buffer before it is used again.
    if (state == AL_STOPPED || state == AL_INITIAL) {
      v->Reset();
      return v;
    }
  }
  if (static_cast<int32_t>(s_voices.size()) < s_maxVoices) {
    AudioVoice* v = new AudioVoice;
    // The index taken before the push ties the new voice to the source of the same number.
    v->sourceIndex = static_cast<int32_t>(s_voices.size());
    s_voices.push_back(v);
    return v;
  }
  const bool mayStealCompressed = sound->PlaysThroughPlayer();
  AudioVoice* chosen = nullptr;
  for (AudioVoice* v : s_voices) {
    if (!v->active) {
      chosen = v;
      break;
    }
    if (v->compressed && !mayStealCompressed) continue;
    // The request must be strictly more important: with priorities 5, 3 and 10 and a request at
    // 10, the voice at 3 is taken, while voices all at 10 give null. Among equals the first in the
    // table is kept.
    if (v->priority < priority && (!chosen || v->priority < chosen->priority)) chosen = v;
  }
  if (!chosen) return nullptr;
  // The hard stop reports the stolen play as stopped, unless a soft stop had already done so.
  chosen->Stop(true);
  return chosen;
}

// ---------------------------------------------------------------------------
// [Playing]

namespace {

// A request with its ids already looked up and its doubles narrowed to floats. Both scripts' plays
// and queue set-up go through it, so SetupVoice has one form to read.
struct AudioPlaySetup {
  int32_t kind = 0;
  float x = 0, y = 0, z = 0;
  float falloffRef = 0, falloffMax = 1.0f, falloffFactor = 1.0f;
  AudioSound* sound = nullptr;
  int32_t soundId = -1;
  AudioEmitter* emitter = nullptr;
  int32_t emitterIndex = -1;
  float priority = 0;
  bool loop = false;
  float gain = 1.0f;
  float startOffset = -1.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;

  void Init(int32_t id, int32_t emitterIdx, double prio, bool looping) {
    soundId = id;
    sound = Sound_Get(id);
    emitterIndex = emitterIdx;
    emitter = Emitter_Get(emitterIdx);
    priority = static_cast<float>(prio);
    loop = looping;
    gain = 1.0f;
    startOffset = -1.0f;
    pitch = 1.0f;
    // The emitter's mask is only the starting value; FromParams replaces it with the request's own
    // mask.
    listenerMask = emitter ? emitter->listenerMask : 1;
  }

  static AudioPlaySetup FromParams(const AudioPlayParams& p) {
    AudioPlaySetup s;
    s.kind = p.play_mode;
    // Init resets gain, offset, pitch and mask, so it has to run before they are copied from the
    // request.
    s.Init(p.sound, p.emitter, p.priority, p.loop);
    s.gain = static_cast<float>(p.gain);
    s.startOffset = static_cast<float>(p.offset);
    s.pitch = static_cast<float>(p.pitch);
    s.listenerMask = static_cast<uint32_t>(p.listener_mask);
    s.x = p.x;
    s.y = p.y;
    s.z = p.z;
    s.falloffRef = p.falloff_ref;
    s.falloffMax = p.falloff_max;
    s.falloffFactor = p.falloff_fac;
    return s;
  }

  // The sound is tested first because the group test reads through it. An emitter is required only
  // for kind 2; other kinds may pass without one.
  bool Validate() const {
    if (!sound) {
      std::printf("Error: No sound found for asset index %d\n", soundId);
      return false;
    }
    if (!AudioGroup_IsLoaded(static_cast<int32_t>(sound->audioGroup))) {
      const char* name = Sound_GetName(soundId);
      std::printf("Error: Audio group for %s (%d) is not loaded\n", name ? name : "<undefined>",
                  static_cast<int32_t>(sound->audioGroup));
      return false;
    }
    if (kind == 2 && !emitter) {
      std::printf("Error: No emitter found for index %d\n", emitterIndex);
      return false;
    }
    return true;
  }

  int32_t Play();
};

// Writes the voice's settings to its source. SetupVoice must have filled the voice first, since
// gain, pitch, mask and loop points are read from it.
void ConfigureSource(AudioVoice* v, const AudioPlaySetup& setup, AudioSound* sound) {
  const ALuint src = v->Source();
  if (sound->PlaysThroughPlayer()) {
    // The source itself does not loop here; the request's loop flag stays in the voice, which
    // StartVoice passes to the player.
    alSourcei(src, AL_LOOPING, 0);
  } else if (!sound->isQueue) {
    // A queue skips this branch, so the buffers already queued on its source stay in place.
    alSourcei(src, AL_BUFFER, sound->mixerBuffer > 0 ? sound->mixerBuffer : 0);
    alSourcef(src, AL_SEC_OFFSET, v->StartOffset());
    alSourcei(src, AL_LOOPING, setup.loop ? 1 : 0);
    alSourced(src, AL_LOOP_START_SECONDS, v->loopStart);
    alSourced(src, AL_LOOP_END_SECONDS, v->loopEnd);
  }
  alSourcef(src, AL_GAIN, v->EffectiveGain());
  alSourcef(src, AL_PITCH, v->EffectivePitch());
  // Null is the main bus.
  alSourceBus(src, setup.emitter ? setup.emitter->bus : nullptr);
  alSetPlayListenerMask(v->listenerMask);
  // A reused source keeps the last play's placement, so both branches write maximum distance,
  // relative mode, position and velocity afresh.
  if (setup.kind == 0) {
    alSourcef(src, AL_MAX_DISTANCE, kDefaultMaxDistance);
    // Position zero relative to the listener puts the sound at the listener wherever it moves.
    alSourcei(src, AL_SOURCE_RELATIVE, 1);
    alSource3f(src, AL_POSITION, 0, 0, 0);
    alSource3f(src, AL_VELOCITY, 0, 0, 0);
  } else if (setup.kind == 1 || setup.kind == 2) {
    // Kind 1 is placed by the play itself, kind 2 by its emitter (which the
    // tick keeps following).
    const AudioEmitter* e = setup.kind == 2 ? setup.emitter : nullptr;
    alSourcef(src, AL_MAX_DISTANCE, e ? e->falloffMax : setup.falloffMax);
    alSourcei(src, AL_SOURCE_RELATIVE, 0);
    if (e) {
      alSource3f(src, AL_POSITION, e->x, e->y, e->z);
      alSource3f(src, AL_VELOCITY, e->vx, e->vy, e->vz);
    } else {
      alSource3f(src, AL_POSITION, setup.x, setup.y, setup.z);
      alSource3f(src, AL_VELOCITY, 0, 0, 0);
    }
    alSourcef(src, AL_REFERENCE_DISTANCE, e ? e->falloffRef : setup.falloffRef);
    alSourcef(src, AL_ROLLOFF_FACTOR, e ? e->falloffFactor : setup.falloffFactor);
    alSourcei(src, AL_DISTANCE_MODEL, Sound_FalloffModelToAL());
  }
}

void SetupVoice(AudioVoice* v, const AudioPlaySetup& setup, AudioSound* sound) {
  v->stopCountdown = 0;
  // The id is taken before the start is known to succeed, so a failed play leaves a gap in the
  // numbering.
  v->voiceId = s_nextVoiceId++;
  v->soundId = static_cast<uint32_t>(setup.soundId);
  v->priority = setup.priority;
  v->loop = sound->isQueue ? false : setup.loop;
  v->gain.Set(setup.gain, 0);
  v->startOffset = setup.startOffset;
  v->pitch = setup.pitch;
  v->listenerMask = setup.listenerMask;
  // A voice taken over from another play may still be listed by its former emitter, which must let
  // go before the pointer changes.
  if (v->emitter && v->emitter != setup.emitter) v->emitter->RemoveVoice(v);
  v->emitter = setup.emitter;
  v->loopStart = sound->loopStart;
  v->loopEnd = sound->loopEnd;
  // Only emitter plays join the emitter's list; StartVoice takes the voice off again if the start
  // fails.
  if (setup.kind == 2 && setup.emitter) setup.emitter->AddVoice(v);
  ConfigureSource(v, setup, sound);
}

// Chooses the route by the kind of sound: the queue's source, the Ogg player, or a source with one
// buffer. A plain sound without a mixer buffer does not start. The voice becomes active only on
// success.
bool StartVoice(AudioSound* sound, AudioVoice* v) {
  bool started = false;
  if (sound->isQueue) {
    alSetPlayListenerMask(v->listenerMask);
    alSourcePlay(v->Source());
    started = true;
  } else if (sound->PlaysThroughPlayer()) {
    started = Ogg_Player().PlaySound(sound, v, -1) != -1;
  } else if (sound->mixerBuffer > 0) {
    alBufferName(static_cast<ALuint>(sound->mixerBuffer), sound->name.c_str());
    alSourcePlay(v->Source());
    started = true;
  }
  if (started) {
    v->stoppedByCall = false;
    v->compressed = sound->PlaysThroughPlayer();
    v->active = true;
  } else if (v->emitter) {
    v->emitter->RemoveVoice(v);
  }
  return started;
}

// Prepares a queue's voice without starting it. The voice stays inactive under the queue's id, so
// a later play of that queue finds it again in Voice_Alloc and gives it a new voice id.
AudioVoice* SetupForQueue(int32_t queueId) {
  AudioPlaySetup setup;
  setup.kind = 0;
  setup.falloffRef = 0;
  setup.falloffMax = 1.0f;
  setup.falloffFactor = 1.0f;
  setup.Init(queueId, -1, 10, false);
  if (!setup.sound) return nullptr;
  AudioVoice* v = Voice_Alloc(queueId, 10);
  if (!v) return nullptr;
  SetupVoice(v, setup, setup.sound);
  return v;
}

int32_t AudioPlaySetup::Play() {
  if (!Validate()) return -1;
  AudioVoice* v = Voice_Alloc(soundId, priority);
  if (!v) return -1;
  // Reading the error here clears anything left by earlier calls, so the check after the start
  // speaks only of this play.
  Sound_CheckError("Before playing sound");
  SetupVoice(v, *this, sound);
  if (!StartVoice(sound, v)) return -1;
  Sound_CheckError("After playing sound");
  // Registered only once started, so a failed play produces no ended event. Queues are left out.
  if (!sound->isQueue) s_tracker.Register(v->Source(), static_cast<int32_t>(v->voiceId), soundId, v->compressed);
  return static_cast<int32_t>(v->voiceId);
}

}  // namespace

AudioVoice* Voice_SetupForQueue(int32_t queueId) { return SetupForQueue(queueId); }

int32_t Sound_Play(const AudioPlayParams& params) {
  if (!g_AudioInitialised) return -1;
  AudioPlaySetup setup = AudioPlaySetup::FromParams(params);
  return setup.Play();
}

// ---------------------------------------------------------------------------
// [Stop, pause and queries]

void Sound_Stop(int32_t id) {
  if (!g_AudioInitialised) return;
  if (id >= kVoiceIdBase) {
    if (AudioVoice* v = Voice_Find(id)) v->Stop(false);
    return;
  }
  // A sound id stops every active voice playing it. Voices marked by an earlier hard stop are left
  // alone, as one may stay active until the player has finished with it.
  for (AudioVoice* v : s_voices)
    if (v->active && static_cast<int32_t>(v->soundId) == id && !v->stoppedByCall) v->Stop(false);
}

void Sound_StopAll(bool hard) {
  if (!g_AudioInitialised) return;
  for (AudioVoice* v : s_voices) v->Stop(hard);
}

void Sound_Pause(int32_t id) {
  if (!g_AudioInitialised) return;
  if (id >= kVoiceIdBase) {
    if (AudioVoice* v = Voice_Find(id)) v->Pause();
    return;
  }
  // Pause itself ignores inactive voices, so old sound ids left in free voices do no harm.
  for (AudioVoice* v : s_voices)
    if (static_cast<int32_t>(v->soundId) == id) v->Pause();
}

void Sound_PauseAll() {
  if (!g_AudioInitialised) return;
  for (AudioVoice* v : s_voices) v->Pause();
}

void Sound_Resume(int32_t id) {
  if (!g_AudioInitialised) return;
  if (id >= kVoiceIdBase) {
    if (AudioVoice* v = Voice_Find(id)) v->Resume();
    return;
  }
  for (AudioVoice* v : s_voices)
    if (static_cast<int32_t>(v->soundId) == id) v->Resume();
}

void Sound_ResumeAll() {
  if (!g_AudioInitialised) return;
  for (AudioVoice* v : s_voices) v->Resume();
}

// A paused sound also answers true, as PlayingOrPaused counts both states. A sound id needs just
// one such voice.
bool Sound_IsPlaying(int32_t id) {
  if (!g_AudioInitialised) return false;
  if (id >= kVoiceIdBase) {
    AudioVoice* v = Voice_Find(id);
    return v && v->IsPlaying();
  }
  for (AudioVoice* v : s_voices)
    if (static_cast<int32_t>(v->soundId) == id && v->IsPlaying()) return true;
  return false;
}

bool Sound_IsPaused(int32_t id) {
  if (!g_AudioInitialised) return false;
  if (id >= kVoiceIdBase) {
    AudioVoice* v = Voice_Find(id);
    return v && SourceState(v->Source()) == AL_PAUSED;
  }
  for (AudioVoice* v : s_voices)
    if (v->active && static_cast<int32_t>(v->soundId) == id && SourceState(v->Source()) == AL_PAUSED) return true;
  return false;
}

// A voice id exists only while its play is running or paused, whereas a sound id exists as long as
// its table slot is filled, played or not.
bool Sound_Exists(int32_t id) {
  if (!g_AudioInitialised) return false;
  if (id >= kVoiceIdBase) {
    AudioVoice* v = Voice_Find(id);
    return v && v->IsPlaying();
  }
  return Sound_Get(id) != nullptr;
}

// ---------------------------------------------------------------------------
// [Tick, start-up, channel count and shutdown]

namespace {

void CreateSources(int32_t n) {
  s_channelCount = n;
  // The limit stays one below the source count while the player is initialised and is raised to
  // the full count afterwards.
  s_maxVoices = n - 1;
  s_sources.assign(static_cast<size_t>(n), 0);
  alGenSources(n, s_sources.data());
  const ALenum code = alGetError();
  if (code != AL_NO_ERROR) std::printf("OpenAL error: %d (%s)\n", code, "Generating AL sources");
  Ogg_Player().Init(COggAudio::kThreadCount, n);
  s_maxVoices = n;
}

void DeleteSources() {
  // Detaching leaves the sounds' mixer buffers in use by no source; the buffers themselves are
  // kept.
  for (ALuint s : s_sources) alSourcei(s, AL_BUFFER, 0);
  if (!s_sources.empty()) alDeleteSources(static_cast<ALsizei>(s_sources.size()), s_sources.data());
  s_sources.clear();
}

void DeleteVoices() {
  // The queues point at voices about to be deleted, and the fade list holds the address of each
  // gain, so both are cleared first.
  for (AudioSound* q : s_queues)
    if (q) q->queueVoice = nullptr;
  for (AudioVoice* v : s_voices) {
    FadeList_Remove(&v->gain);
    delete v;
  }
  s_voices.clear();
}

// A new default output device: close the old one, open the default again.
void ReopenDevice() {
  if (!s_context) return;
  if (s_device) alcCloseDevice(s_device);
  alcSetContextsDevice(s_context, nullptr);
  // The context is kept and moved to the new device, so sources and buffers need not be made
  // again. If no device opens, it is left without one.
  s_device = alcOpenDevice(nullptr);
  alcSetContextsDevice(s_context, s_device);
  // Bus buffers follow at the next pass; the effects are told now.
  if (g_AudioBusManager) g_AudioBusManager->NotifyDeviceChange(Audio_CurrentDeviceParams());
}

}  // namespace

bool Audio_IsInitialised() { return g_AudioInitialised; }

// Process start: voice ids begin again at 400001.
void Audio_StaticInit() { s_nextVoiceId = kFirstVoiceId; }

void Audio_Init() {
  if (g_AudioInitialised) return;
  // A new start has no mixing history: the first tick sets the time base.
  Mixer_SetLastMixTime(0);
  Mixer_SetTickTime(0);
  // The bus graph exists before the device: the device's thread starts
  // mixing as soon as it opens and reads the graph without a lock (it is
  // deleted only after the device has closed).
  if (!g_AudioBusManager) g_AudioBusManager = new AudioBusManager();
  s_device = alcOpenDevice(nullptr);
  // Without a device there is no context, yet start-up continues and the system still counts as
  // initialised.
  s_context = s_device ? alcCreateContext(s_device) : nullptr;
  if (s_context) alcMakeContextCurrent(s_context);
  Sound_CheckError("Initialising AL");
  Mixer_SetEndedHandler(OnSourcesEnded);
  g_AudioInitialised = true;
  CreateSources(128);
  alDistanceModel(AL_INVERSE_DISTANCE);
  Sound_ResetFalloffModel();
  AudioListener& listener = Sound_Listener();
  listener = AudioListener{};
  const float orientation[6] = {0, 0, 1, 0, 1, 0};
  Listener_SetPosition(0, 0, 0, 0);
  Listener_SetOrientation(0, orientation);
  alListener3f(AL_POSITION, 0, 0, 0);
  alListenerfv(AL_ORIENTATION, orientation);
  for (AudioSound* s : s_assets)
    if (s && s->audioGroup == 0) s->CreateBuffer();
  Sound_CheckError("Audio_Init");
}

void Audio_Tick() {
  if (!g_AudioInitialised) return;
  if (Device_ConsumeChangeSignal()) ReopenDevice();
  // Runs before the player's update, whose ends go straight to the output; the mixer's earlier
  // ends are thus published first.
  s_tracker.Tick();
  const int64_t now = Audio_NowNanoseconds();
  if (Mixer_GetLastMixTime() == 0) Mixer_SetLastMixTime(now);
  Mixer_SetTickTime(now);
  AudioGroups_Tick();
  Sound_CheckError("Audio_Tick Start");
  Sound_Listener().Apply();
  Ogg_Player().Update(s_voices);
  SyncGroups_Update();
  SoundStreams_Collect();
  // Fades step before the loop below, so the gains written to the sources are this frame's values.
  FadeList_Update();
  for (AudioVoice* v : s_voices) {
    if (v->Fading()) {
      // A soft stop sets 1, so the hard stop comes at the second tick. A voice still counting
      // after that, which can happen when its hard stop did not go through Reset, is put back to 0
      // at the next tick.
      ++v->stopCountdown;
      if (v->stopCountdown == 3) {
        v->Stop(true);
      } else if (v->stopCountdown > 3) {
        v->stopCountdown = 0;
      }
    } else if (v->active && v->sourceIndex >= 0) {
      alSourcef(v->Source(), AL_GAIN, v->EffectiveGain());
    }
  }
  Emitters_Tick();
  SoundQueues_Tick();
  Sound_CheckError("Audio_Tick End");
}

void Sound_SetChannelCount(int32_t count) {
  if (!g_AudioInitialised) return;
  int32_t n = std::max(count, 2);
  n = std::min(n, kMaxChannelCount);
  // Rounds up to a multiple of 4: 5 gives 8, and 1 is first raised to 2 and gives 4. Asking for
  // 126 gives 128, so at the start-up count nothing changes and the voices play on.
  n = (n + 3) / 4 * 4;
  if (n == s_channelCount) return;
  std::printf("Audio setting channel count to %d\n", n);
  // Voices stop while their sources still exist, and the sources go before the voices that index
  // them. The tracker is flushed before new sources are made, so no old play is tied to a reused
  // source name.
  for (AudioVoice* v : s_voices) v->Stop(true);
  SyncGroups_DestroyAll();
  Ogg_Player().Reset();
  DeleteSources();
  DeleteVoices();
  s_tracker.Flush();
  CreateSources(n);
}

void Audio_Quit() {
  if (!g_AudioInitialised) return;
  Recorders_StopAll();
  for (AudioVoice* v : s_voices) v->Stop(true);
  SyncGroups_DestroyAll();
  Ogg_Player().Reset();
  // Cleared once the voices are stopped and before the tracker and sources go, so the mixer's
  // ended reports no longer reach them.
  Mixer_SetEndedHandler(nullptr);
  if (!s_sources.empty()) {
    for (ALuint s : s_sources) alSourceStop(s);
    alDeleteSources(static_cast<ALsizei>(s_sources.size()), s_sources.data());
    const ALenum code = alGetError();
    if (code != AL_NO_ERROR) std::printf("OpenAL error: %d (%s)\n", code, "Deleting AL sources");
  }
  s_sources.clear();
  AudioGroups_Destroy();
  // Sounds are freed after the sources, so no source still uses their buffers. This also empties
  // the queue table, which leaves DeleteVoices no queue to visit.
  Sound_FreeAllSounds();
  Emitters_Destroy();
  DeleteVoices();
  FadeList_Clear();
  s_tracker.Clear();
  // The context goes before its device so that no mix runs on a closed one.
  alcMakeContextCurrent(nullptr);
  if (s_context) alcDestroyContext(s_context);
  if (s_device) alcCloseDevice(s_device);
  delete g_AudioBusManager;
  g_AudioBusManager = nullptr;
  s_context = nullptr;
  s_device = nullptr;
  // The counts return to their start-up values, but s_nextVoiceId does not, so ids from before a
  // restart are not given out again.
  s_channelCount = 128;
  s_maxVoices = 127;
  g_AudioInitialised = false;
}
