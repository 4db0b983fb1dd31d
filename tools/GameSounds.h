// The game's placeholder sounds: every sound of the game's resource table
// (game/GameResources.h) synthesized from a short score of notes, the same
// samples on every run (the noise comes from a fixed-seed generator).
//
// Effects are mono 16-bit WAV images at 22050 Hz, each a different gesture
// (clicks, beeps, sweeps, arpeggios, noise bursts); sound 26 rises for about
// six seconds. Music tracks are short distinct loops, encoded as Ogg Vorbis
// by the reference encoder (the ogg-encode tool, which links no engine code):
// make-game-data hands their samples to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GameResources.h"

constexpr int32_t kGameSoundRate = 22050;

// The samples of a sound (mono).
std::vector<int16_t> GameSounds_Samples(const GameSoundRow& sound);
// A WAV image of them.
std::vector<uint8_t> GameSounds_Wav(const GameSoundRow& sound);
// An Ogg Vorbis stream of them through `oggEncode` (the ogg-encode program);
// `scratch` names a folder for the temporary files. Throws
// std::runtime_error when the encoder fails.
std::vector<uint8_t> GameSounds_Ogg(const GameSoundRow& sound, const std::string& oggEncode,
                                    const std::string& scratch);
