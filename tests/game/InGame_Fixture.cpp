// The game room with the whole game behind it (InGame_Fixture.h).
#include "game/InGame_Fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "Code/Code_RValue.h"
#include "GameResources.h"
#include "IO/IO_Record.h"

namespace ingamefixture {

namespace {

// Brings a started game into the game room with its controller, steps it until a named phase is
// reached, and packs or unpacks frame recordings. A phase is recognised by identity: the method
// held in phase_func is compared with the controller's variable of each name in this table, in
// order, and the first match gives the name. A phase left out of the table reads as "?", so RunTo
// can't stop at it.
constexpr const char* kPhases[] = {
    "phase_setup_fadein", "phase_proccess_fadein", "phase_setup_stage_data", "phase_setup_perfome_start",
    "phase_proccess_perfome_start", "phase_main", "phase_setup_option", "phase_setup_miss",
    "phase_setup_stageclear", "phase_proccess_stageclear", "phase_setup_allclear", "phase_proccess_miss",
    "phase_setup_gameover", "phase_proccess_gameover", "phase_setup_continue", "phase_input_continue",
    "phase_proccess_option", "phase_setup_close_option", "phase_setup_countdown_3", "phase_proccess_countdown_3",
    "phase_setup_waitinput_nextstage", "phase_proccess_waitinput_nextstage", "phase_proccess_allclear",
    "phase_input_allclear", "phase_setup_select_stage", "phase_proccess_select_stage", "phase_setup_screen_illust",
    "phase_proccess_screen_illust", "phase_setup_next_stage", "phase_proccess_next_stage",
    "phase_setup_goto_title", "phase_proccess_goto_title", "phase_setup_return_title",
    "phase_proccess_return_title", "phase_setup_countdown_2", "phase_proccess_countdown_2",
    "phase_setup_countdown_1", "phase_proccess_countdown_1"};

// Each record XORed with the one before it (forward), or back.
void Xor(std::string* records, bool forward) {
  // The length must be a whole number of records for the two directions to undo each other.
  // Records A, B, C become A, A^B, B^C. Forward runs from the last record down, so each one still
  // meets its neighbour's raw bytes.
  const size_t size = kIO_FrameRecordSize;
  if (forward) {
    for (size_t at = records->size(); at >= 2 * size; at -= size) {
      for (size_t i = at - size; i < at; ++i) (*records)[i] ^= (*records)[i - size];
    }
  } else {
    // Runs upwards, since each record needs the one before it already restored: A gives B, then B
    // gives C.
    for (size_t i = size; i < records->size(); ++i) (*records)[i] ^= (*records)[i - size];
  }
}

}  // namespace

// Takes its argument by value, as the XOR rewrites it in place. An empty result means the
// compression failed.
std::string PackRecording(std::string raw) {
  const size_t length = raw.size();
  Xor(&raw, true);
  uLongf size = compressBound(static_cast<uLong>(length));
  std::string out(4 + size, '\0');
  // Low byte first: a length of 5,146 (0x141A) is stored as 1A 14 00 00.
  for (int i = 0; i < 4; ++i) out[size_t(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(&out[4]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(length), 9) != Z_OK) {
    return {};
  }
  // compress2 has replaced the bound in size with the bytes really written, so this cuts the
  // unused tail.
  out.resize(4 + size);
  return out;
}

bool UnpackRecording(const std::string& packed, std::string* raw) {
  if (packed.size() < 4) return false;
  uLongf size = 0;
  for (int i = 0; i < 4; ++i) size |= uLongf(static_cast<uint8_t>(packed[size_t(i)])) << (8 * i);
  // Checked before the allocation, so a damaged prefix can't ask for more than 256 MiB or for part
  // of a record.
  if (size % kIO_FrameRecordSize != 0 || size > (uLongf(1) << 28)) return false;
  // From here on a false return leaves *raw overwritten.
  raw->assign(size, '\0');
  // size goes in as the room available and comes back as the bytes produced; a stream shorter than
  // its prefix promises is caught by the comparison.
  if (uncompress(reinterpret_cast<Bytef*>(raw->data()), &size, reinterpret_cast<const Bytef*>(&packed[4]),
                 static_cast<uLong>(packed.size() - 4)) != Z_OK ||
      size != raw->size()) {
    return false;
  }
  Xor(raw, false);
  return true;
}

gameharness::GameSetup RealGameSetup(uint32_t seed, const std::vector<std::string>& arguments) {
  gameharness::GameSetup setup;
  setup.extraRooms = 5;
  setup.sounds = true;
  setup.seed = seed;
  setup.arguments = arguments;
  return setup;
}

int32_t EnterGameRoom(gameharness::Game& game, const gameharness::GameSetup& setup, int area) {
  if (!game.Start(setup)) {
    ADD_FAILURE() << game.Error();
    return -4;
  }
  // The start room's creation code: the project's globals, then the
  // singleton as System.
  game.Builtin("variable_global_set", {"AreaSelectedIndex", -1});
  game.Builtin("variable_global_set", {"IsForceDrawCollision", false});
  game.Builtin("variable_global_set", {"IsDrawCollision", false});
  const int32_t system = game.Find("singleton_system");
  if (system < 0) {
    ADD_FAILURE() << "the start room made no System";
    return -4;
  }
  game.Builtin("variable_global_set", {"System", system});
  // What the stage select leaves, then the game room's creation code.
  game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
  game.Builtin("room_goto", {kRoom_r_game});
  // room_goto only takes effect at the end of a step, so this frame must pass before the
  // controller is created, or it would be made in the room being left.
  game.Frames(1);
  if (!game.Running()) return -4;
  return game.Create(kObj_scn_game, 0, 0);
}

std::string Phase(gameharness::Game& game, int32_t ctrl) {
  const gameharness::Value held = game.Get(ctrl, "phase_func");
  for (const char* name : kPhases) {
    if (RValue_GetObject(&game.Get(ctrl, name).Raw()) == RValue_GetObject(&held.Raw())) return name;
  }
  return "?";
}

PhaseNames::PhaseNames(gameharness::Game& game, int32_t ctrl) {
  // Only the addresses are kept, to be compared and not followed, so the table fits this one
  // controller while it keeps its methods.
  for (const char* name : kPhases) m_methods.emplace_back(RValue_GetObject(&game.Get(ctrl, name).Raw()), name);
}

std::string PhaseNames::Of(gameharness::Game& game, int32_t ctrl) const {
  const gameharness::Value held = game.Get(ctrl, "phase_func");
  for (const auto& [method, name] : m_methods) {
    if (method == RValue_GetObject(&held.Raw())) return name;
  }
  return "?";
}

// Checks before each frame, so a phase already held costs none; the last check covers the frame
// that uses up the limit.
bool RunTo(gameharness::Game& game, int32_t ctrl, const char* phase, int limit) {
  const PhaseNames names(game, ctrl);
  for (int i = 0; i < limit && game.Running(); ++i) {
    if (names.Of(game, ctrl) == phase) return true;
    game.Frames(1);
  }
  return names.Of(game, ctrl) == phase;
}

}  // namespace ingamefixture
