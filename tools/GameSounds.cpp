// The game's placeholder sounds (see GameSounds.h).
#include "GameSounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include <unistd.h>
#include <stdexcept>

#include "DataFile/SoundChunks.h"

namespace {

// Synthesizes the sounds as 16-bit samples and packs them as WAV or Ogg. A score lists notes in
// seconds; the row's format picks the music or the effect score, and Render mixes its notes into
// one buffer. The WAV image is built in memory, while the Ogg path writes the samples to a scratch
// file, runs the encoder program on it and reads the result back.
enum class Wave { Sine, Square, Triangle, Noise };

// One note: a tone gliding from f0 to f1 Hz, with a short attack and a
// release over its last fifth.
struct Note {
  // Notes may overlap; their samples are added.
  double start, length;  // seconds
  // Equal values hold a steady pitch. Noise ignores both.
  double f0, f1;
  Wave wave;
  double amp;  // 0..1
};

// The length alone fixes the number of samples: a note running past it is cut off.
struct Score {
  double length;  // seconds
  std::vector<Note> notes;
};

// Twelve semitones double the frequency: Hz(3) is about 523.3, Hz(-12) is 220.
double Hz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// The effects, by role.
Score EffectScore(int32_t index) {
  const Wave S = Wave::Sine, Q = Wave::Square, T = Wave::Triangle, N = Wave::Noise;
  switch (index) {
    case kSnd_click: return {0.05, {{0, 0.04, 2000, 1800, Q, 0.35}}};
    case kSnd_countdown: return {0.2, {{0, 0.18, 880, 880, S, 0.6}}};
    // The first chirp ends at 0.12 s and the second starts at 0.14 s, so a short gap separates
    // them.
    case kSnd_divball: return {0.3, {{0, 0.12, 600, 900, T, 0.5}, {0.14, 0.14, 900, 1350, T, 0.5}}};
    case kSnd_stage_clear:
      return {0.8, {{0, 0.15, Hz(3), Hz(3), T, 0.5}, {0.15, 0.15, Hz(7), Hz(7), T, 0.5},
                    {0.3, 0.15, Hz(10), Hz(10), T, 0.5}, {0.45, 0.3, Hz(15), Hz(15), T, 0.5}}};
    case kSnd_gameover:
      return {1.0, {{0, 0.3, Hz(0), Hz(0), Q, 0.3}, {0.3, 0.3, Hz(-4), Hz(-4), Q, 0.3},
                    {0.6, 0.4, Hz(-9), Hz(-12), Q, 0.3}}};
    case kSnd_miss: return {0.45, {{0, 0.42, 700, 180, S, 0.6}}};
    case kSnd_stage_start:
      return {0.6, {{0, 0.12, Hz(-2), Hz(-2), S, 0.5}, {0.12, 0.12, Hz(2), Hz(2), S, 0.5},
                    {0.24, 0.3, Hz(5), Hz(5), S, 0.5}}};
    case kSnd_fireworks_burst: return {0.5, {{0, 0.45, 0, 0, N, 0.5}, {0, 0.2, 300, 120, S, 0.4}}};
    case kSnd_block_hit: return {0.07, {{0, 0.06, 660, 640, Q, 0.35}}};
    case kSnd_paddle_hit: return {0.1, {{0, 0.09, 440, 430, T, 0.6}}};
    case kSnd_paddle_center_hit: return {0.15, {{0, 0.13, 880, 880, S, 0.4}, {0, 0.13, 1320, 1320, S, 0.3}}};
    case kSnd_wall_hit: return {0.05, {{0, 0.04, 330, 300, T, 0.6}}};
    case kSnd_paddle_grow: return {0.32, {{0, 0.3, 300, 900, S, 0.5}}};
    case kSnd_paddle_shrink: return {0.32, {{0, 0.3, 900, 300, S, 0.5}}};
    case kSnd_item_shot:
      return {0.25, {{0, 0.06, 1200, 1200, Q, 0.3}, {0.08, 0.06, 1200, 1200, Q, 0.3}, {0.16, 0.06, 1600, 1600, Q, 0.3}}};
    case kSnd_shot: return {0.09, {{0, 0.08, 1800, 500, Q, 0.3}, {0, 0.03, 0, 0, N, 0.2}}};
    case kSnd_fireworks_start: return {6.0, {{0, 6.0, 200, 1200, T, 0.35}, {0, 6.0, 0, 0, N, 0.04}}};
    default:
      // The unused sounds: a soft tick of their own pitch.
      return {0.06, {{0, 0.05, 200.0 + 40.0 * index, 200.0 + 40.0 * index, S, 0.2}}};
  }
}

// The music: a bar of eight steps looped four times, a melody over a bass,
// each track in its own key, tempo and voice.
Score MusicScore(int32_t index) {
  static const int kMelodies[5][8] = {
      {0, 4, 7, 4, 9, 7, 4, 2},   {0, 3, 7, 10, 7, 3, 5, 2}, {7, 5, 4, 2, 0, 2, 4, 5},
      {0, 7, 12, 7, 5, 9, 7, 4},  {12, 11, 9, 7, 9, 7, 4, 2},
  };
  // The index must not lie below kSnd_bgm_game_1: a negative remainder would index before the
  // melody table.
  const int track = (index - kSnd_bgm_game_1) % 5;
  // Track 0 steps every 0.15 s and lasts 4.8 s; track 4 steps every 0.27 s and lasts 8.64 s.
  const double step = 0.15 + 0.03 * track;  // seconds per step
  const int key = -9 + 2 * track;           // semitones from A4
  const Wave voice = track % 2 ? Wave::Square : Wave::Triangle;
  Score score{32 * step, {}};
  for (int bar = 0; bar < 4; ++bar)
    for (int i = 0; i < 8; ++i) {
      const double t = (bar * 8 + i) * step;
      const double f = Hz(key + kMelodies[track][i]);
      // Sounding for nine tenths of a step leaves a gap between notes. The square wave stays at
      // full swing, so it gets a smaller amplitude than the triangle.
      score.notes.push_back({t, step * 0.9, f, f, voice, voice == Wave::Square ? 0.18 : 0.3});
      if (i % 4 == 0) {
        // The bass lies two octaves under the key, five semitones higher in odd bars. It starts on
        // steps 0 and 4 and lasts 3.8 steps, so it ends before the next one.
        const double b = Hz(key - 24 + (bar % 2 ? 5 : 0));
        score.notes.push_back({t, step * 3.8, b, b, Wave::Sine, 0.35});
      }
    }
  return score;
}

std::vector<int16_t> Render(const Score& score) {
  // The fraction is dropped: 0.05 s is 1102.5 samples and gives 1102.
  const size_t total = static_cast<size_t>(score.length * kGameSoundRate);
  std::vector<double> mix(total, 0.0);
  // Seeded anew in each call, so a sound does not depend on what was rendered before it.
  uint32_t noise = 0x12345678u;  // fixed seed
  for (const Note& n : score.notes) {
    const size_t first = static_cast<size_t>(n.start * kGameSoundRate);
    const size_t count = static_cast<size_t>(n.length * kGameSoundRate);
    double phase = 0;
    for (size_t i = 0; i < count && first + i < total; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(count);
      const double f = n.f0 + (n.f1 - n.f0) * t;
      // The phase counts cycles and is summed sample by sample. Multiplying the gliding frequency
      // by the elapsed time instead would sweep the pitch too far.
      phase += f / kGameSoundRate;
      // Only the fraction is kept, since the square and triangle shapes split the cycle at 0.5.
      phase -= std::floor(phase);
      double v = 0;
      switch (n.wave) {
        case Wave::Sine: v = std::sin(2 * M_PI * phase); break;
        case Wave::Square: v = phase < 0.5 ? 1 : -1; break;
        // Rises from -1 at phase 0 to 1 at phase 0.5, then falls back.
        case Wave::Triangle: v = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase; break;
        case Wave::Noise:
          noise = noise * 1664525u + 1013904223u;
          // The upper 24 bits, divided by 2^23, span 0 to just under 2; subtracting 1 centres them
          // on zero.
          v = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
          break;
      }
      // The level ramps up over 5 ms, about 110 samples, because a wave starting at full level
      // would click.
      const double attack = std::min(1.0, static_cast<double>(i) / (0.005 * kGameSoundRate));
      // Full level up to t = 0.8, then a straight fall: t = 0.9 gives 0.5.
      const double release = t > 0.8 ? (1.0 - t) / 0.2 : 1.0;
      mix[first + i] += v * n.amp * attack * release;
    }
  }
  std::vector<int16_t> out(total);
  // Overlapping notes can add up past 1, so the sum is clamped before scaling; 32000 stays within
  // the 16-bit range.
  for (size_t i = 0; i < total; ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 32000.0));
  return out;
}

}  // namespace

std::vector<int16_t> GameSounds_Samples(const GameSoundRow& sound) {
  return Render(sound.format == GameSoundFormat::Ogg ? MusicScore(sound.index) : EffectScore(sound.index));
}

std::vector<uint8_t> GameSounds_Wav(const GameSoundRow& sound) {
  return buildWavImage(GameSounds_Samples(sound), 1, kGameSoundRate);
}

std::vector<uint8_t> GameSounds_Ogg(const GameSoundRow& sound, const std::string& oggEncode,
                                    const std::string& scratch) {
  // The encoder gives the same stream for the same samples: each track is
  // encoded once per process.
  static std::map<std::pair<std::string, int32_t>, std::vector<uint8_t>> s_encoded;
  // The scratch folder is not part of the key, as it only holds temporary files. A hit returns
  // before any file is touched.
  const auto key = std::make_pair(oggEncode, sound.index);
  if (auto it = s_encoded.find(key); it != s_encoded.end()) return it->second;
  // Named after the process too: two writers may share the folder.
  const std::string stem = scratch + "/" + sound.name + "-" + std::to_string(::getpid());
  const std::string raw = stem + ".s16";
  const std::string ogg = stem + ".ogg";
  {
    // The enclosing block destroys the stream, which flushes and closes the file before the
    // encoder opens it.
    std::ofstream out(raw, std::ios::binary);
    for (int16_t s : GameSounds_Samples(sound)) {
      // Low byte first, whatever the byte order of the host.
      const char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
      out.write(b, 2);
    }
    if (!out) throw std::runtime_error("cannot write " + raw);
  }
  const std::string command = "'" + oggEncode + "' --raw '" + raw + "' '" + ogg + "' 1 " + std::to_string(kGameSoundRate);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ogg-encode failed on " + std::string(sound.name));
  std::ifstream in(ogg, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(raw.c_str());
  std::remove(ogg.c_str());
  // A file that could not be opened also reads as no bytes and ends here. The throw comes before
  // the store, so an empty result is not cached.
  if (bytes.empty()) throw std::runtime_error("ogg-encode wrote nothing for " + std::string(sound.name));
  s_encoded[key] = bytes;
  return bytes;
}
