// The game room with the whole game behind it, for the in-game tests that
// play through the real objects: the harness's start (its fixture room,
// where the system singleton is placed) taken as the start room, with the
// project's globals set and the singleton named System as the start room's
// creation code leaves them; then the game room entered (room 4, empty in
// the harness) and the controller made as its creation code makes it.
// Rooms 1 to 5 exist, so the controller's room changes land; the data file
// holds the game's sounds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/GameHarness.h"

namespace ingamefixture {

// The harness's set-up: sounds, rooms 1 to 5, the seed, the arguments.
gameharness::GameSetup RealGameSetup(uint32_t seed, const std::vector<std::string>& arguments = {});

// Starts the game and enters the game room with the controller of `area`;
// the controller's id, or -4 (after a failure) when the game did not start.
int32_t EnterGameRoom(gameharness::Game& game, const gameharness::GameSetup& setup, int area);

// The name of the phase the controller holds in phase_func ("?" for none
// of its phase methods).
std::string Phase(gameharness::Game& game, int32_t ctrl);

// The same for every frame of a long run: the controller's phase methods
// are bound once at its Create, so their objects are taken once and each
// lookup reads phase_func alone.
class PhaseNames {
 public:
  PhaseNames(gameharness::Game& game, int32_t ctrl);
  std::string Of(gameharness::Game& game, int32_t ctrl) const;

 private:
  std::vector<std::pair<const void*, const char*>> m_methods;
};

// Runs frames until the controller holds `phase` (at most `limit`); whether
// it got there.
bool RunTo(gameharness::Game& game, int32_t ctrl, const char* phase, int limit);

// A frame file ("-record") as stored with the tests: its size as 4
// little-endian bytes, then a zlib stream of its records each XORed with the
// one before (the first with zeros), since a step changes a few bytes of its
// 5,146, mostly the mouse's. Unpacking fails (false) on anything else.
std::string PackRecording(std::string raw);
bool UnpackRecording(const std::string& packed, std::string* raw);

}  // namespace ingamefixture
