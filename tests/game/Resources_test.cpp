// The game's resource table and the data file written from it: the table's
// own consistency (no holes, parents and sprites that exist, the Step order
// the scenes rely on), the sizes the game's layout needs, the generated art
// and sounds, the data file checked by check-game-data's checker (and broken
// variants named by it), the same bytes twice, and the runner starting on
// build/data.win.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Main.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/FontChunk.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/SoundChunks.h"
#include "DataFile/SpriteChunk.h"
#include "GameData.h"
#include "GameDataCheck.h"
#include "GameResources.h"
#include "GameSounds.h"
#include "GameSprites.h"
#include "Object/Object_Class.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace resources_test {
namespace {

using testfiles::Has;

// ---------------------------------------------------------------------------
// The table

TEST(GameResources, EveryTableRunsFromZeroWithoutHolesAndItsReferencesExist) {
  const auto objects = GameResources_Objects();
  const auto sprites = GameResources_Sprites();
  ASSERT_EQ(objects.size(), static_cast<size_t>(kGameObjectCount));
  ASSERT_EQ(GameResources_Sounds().size(), static_cast<size_t>(kGameSoundCount));
  ASSERT_EQ(GameResources_Fonts().size(), static_cast<size_t>(kGameFontCount));
  ASSERT_EQ(GameResources_Rooms().size(), static_cast<size_t>(kGameRoomCount));
  std::set<std::string> names;
  for (size_t i = 0; i < objects.size(); ++i) {
    const GameObjectRow& o = objects[i];
    SCOPED_TRACE(o.name);
    EXPECT_EQ(o.index, static_cast<int32_t>(i));
    EXPECT_TRUE(names.insert(o.name).second) << "name used twice";
    // A parent exists, and the chain of parents ends.
    int32_t at = o.parent, steps = 0;
    while (at != kGameNoIndex && steps++ < kGameObjectCount) {
      ASSERT_GE(at, 0);
      ASSERT_LT(at, kGameObjectCount);
      at = objects[at].parent;
    }
    EXPECT_EQ(at, kGameNoIndex) << "parents loop";
    // A default sprite is a real one, not a placeholder.
    if (o.sprite != kGameNoIndex) {
      ASSERT_LT(o.sprite, static_cast<int32_t>(sprites.size()));
      EXPECT_NE(sprites[o.sprite].art, GameSpriteArt::Empty);
    }
    EXPECT_EQ(o.persistent, o.index == kObj_singleton_system);
  }
  names.clear();
  for (size_t i = 0; i < sprites.size(); ++i) {
    EXPECT_EQ(sprites[i].index, static_cast<int32_t>(i));
    EXPECT_TRUE(names.insert(sprites[i].name).second) << sprites[i].name;
  }
  for (const GameSoundRow& s : GameResources_Sounds()) {
    const bool music = s.index >= kSnd_bgm_game_1 && s.index <= kSnd_bgm_title;
    EXPECT_EQ(s.format == GameSoundFormat::Ogg, music) << s.name;
    EXPECT_EQ(s.loop, music) << s.name;
  }
  for (const GameRoomRow& r : GameResources_Rooms()) {
    EXPECT_EQ(std::string(r.creationCode), std::string("csl_Room_") + r.name + "_Create");
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(r.speed, 60);
  }
}

// Step events run in object-index order, so each scene's parts sit on the
// side of their controller that the scene relies on.
TEST(GameResources, SceneObjectsStepOnTheirSideOfTheirController) {
  const struct {
    int32_t controller;
    std::vector<int32_t> before, after;
  } scenes[] = {
      {kObj_scn_intro,
       {kObj_o_intro_bg, kObj_o_intro_circlename_1, kObj_o_intro_circlename_5, kObj_o_intro_fill_screen,
        kObj_o_intro_logo},
       {}},
      {kObj_scn_title,
       {kObj_o_title_bg_circle, kObj_o_title_bg_ren, kObj_o_title_bg, kObj_o_title_btn_game_start,
        kObj_o_title_btn_close_option, kObj_o_title_fill_screen, kObj_o_title_logo},
       {}},
      {kObj_scn_stageselect,
       {kObj_btn_stageselect_close_option, kObj_btn_stageselect_ren1, kObj_btn_stageselect_title,
        kObj_fill_stageselect_back, kObj_fill_stageselect_front},
       {kObj_ui_stageselect_front, kObj_ui_stagselect_bg_circle}},
      // The help dialog's buttons step before it, its page dots, dimmer and
      // pages after it.
      {kObj_modal_help,
       {kObj_btn_back, kObj_btn_gallery_arrow_left, kObj_btn_gallery_arrow_right},
       {kObj_ui_gallery_indicator, kObj_ui_gallery_prof_fill_screen, kObj_ui_help_frame_1, kObj_ui_help_frame_4}},
      // The HUD and the heroines' performances step after the controller.
      {kObj_scn_game,
       {},
       {kObj_ui_game_countdown_1, kObj_ui_game_perfome_actor_ren, kObj_ui_game_perfome_actor_kotone_baloon,
        kObj_ui_game_title, kObj_ui_game_bg, kObj_ui_game_label, kObj_ui_game_miss,
        kObj_ui_game_perfome_bitmore_baloon}},
  };
  for (const auto& s : scenes) {
    for (int32_t o : s.before) EXPECT_LT(o, s.controller) << GameResources_Objects()[o].name;
    for (int32_t o : s.after) EXPECT_GT(o, s.controller) << GameResources_Objects()[o].name;
  }
}

// The paddle's nine parts, laid out by the paddle's offsets (centre part at
// the paddle's x, the others by the summed widths), meet edge to edge at
// every size, and the paddle's own sprite spans them exactly.
TEST(GameResources, PaddlePartsMeetEdgeToEdgeAtEverySize) {
  const auto sprites = GameResources_Sprites();
  const struct {
    int32_t paddle;
    int32_t parts[9];  // left to right, as the size set-up assigns them
    int32_t centreWidth;
  } sizes[] = {
      {kSpr_paddle_long, {6, 5, 4, 3, 2, 3, 4, 5, 6}, 8},
      {kSpr_paddle_normal, {11, 10, 9, 8, 7, 8, 9, 10, 11}, 6},
      {kSpr_paddle_short, {16, 15, 14, 13, 12, 13, 14, 15, 16}, 4},
  };
  for (const auto& size : sizes) {
    SCOPED_TRACE(sprites[size.paddle].name);
    double w[9];
    for (int i = 0; i < 9; ++i) {
      const GameSpriteRow& part = sprites[size.parts[i]];
      w[i] = part.width;
      EXPECT_EQ(part.width, i == 4 ? size.centreWidth : 2 * size.centreWidth) << part.name;
      EXPECT_EQ(part.originX * 2, part.width) << part.name;  // centred
      EXPECT_EQ(part.originY * 2, part.height) << part.name;
    }
    const double m = w[4] / 2;
    const double offset[9] = {m - (w[0] + w[1] + w[2] + w[3]), m - (w[1] + w[2] + w[3]), m - (w[2] + w[3]), m - w[3], 0,
                              w[5] - m, (w[5] + w[6]) - m, (w[5] + w[6] + w[7]) - m, (w[5] + w[6] + w[7] + w[8]) - m};
    for (int i = 1; i < 9; ++i) {
      const double rightOfPrevious = offset[i - 1] + w[i - 1] / 2, leftOfThis = offset[i] - w[i] / 2;
      EXPECT_EQ(leftOfThis, rightOfPrevious) << "between parts " << i - 1 << " and " << i;
    }
    const GameSpriteRow& paddle = sprites[size.paddle];
    EXPECT_EQ(paddle.width, 17 * size.centreWidth);
    EXPECT_EQ(offset[0] - w[0] / 2, -paddle.originX);
    EXPECT_EQ(offset[8] + w[8] / 2, paddle.width - paddle.originX);
  }
}

TEST(GameResources, SpritesHaveTheSizesAndOriginsTheGameDrawsThemWith) {
  const auto sprites = GameResources_Sprites();
  const struct {
    int32_t index;
    int32_t width, height, originX, originY, frames;
  } cases[] = {
      {kSpr_mask_block, 12, 12, 0, 0, 1},      {kSpr_cloth_ren_0, 508, 720, 0, 0, 1},
      {kSpr_cloth_kotone_2, 508, 720, 0, 0, 1}, {kSpr_game_bg_ren, 1280, 720, 0, 0, 1},
      {kSpr_game_bg_kotone, 1280, 720, 0, 0, 1}, {kSpr_ball, 12, 12, 6, 6, 1},
      {kSpr_gallery_indicator, 16, 16, 8, 8, 2},
  };
  for (const auto& c : cases) {
    const GameSpriteRow& s = sprites[c.index];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.originX, c.originX);
    EXPECT_EQ(s.originY, c.originY);
    EXPECT_EQ(s.frames, c.frames);
  }
  // The volume bar's frame is 4 pixels larger than the bar each way.
  EXPECT_EQ(sprites[kSpr_option_volume_frame].width, sprites[kSpr_option_volume_bar].width + 4);
  EXPECT_EQ(sprites[kSpr_option_volume_frame].height, sprites[kSpr_option_volume_bar].height + 4);
  // Panels, hints and items are drawn from their top-left corner and fit the
  // 386-pixel column left of the play field at the places the HUD puts them.
  const struct {
    int32_t first, last, x;
  } column[] = {{kSpr_hint_all_clear, kSpr_hint_launch, 12}, {kSpr_game_info_ren, kSpr_game_info_kotone, 20},
                {kSpr_item_divball, kSpr_item_shot, 0}};
  for (const auto& c : column)
    for (int32_t i = c.first; i <= c.last; ++i) {
      EXPECT_EQ(sprites[i].originX, 0) << sprites[i].name;
      EXPECT_EQ(sprites[i].originY, 0) << sprites[i].name;
      EXPECT_LE(c.x + sprites[i].width, 386) << sprites[i].name;
    }
}

// ---------------------------------------------------------------------------
// Generated art and sounds

// Share of the pixels in which two same-sized frames differ.
double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    if (!std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i)) ++differ;
  return static_cast<double>(differ) / static_cast<double>(a.size() / 4);
}

TEST(GameArt, EachHeroinesThreeStagePicturesArePlainlyDifferent) {
  const auto& table = GameSprites_Table();
  for (const int32_t first : {kSpr_cloth_ren_0, kSpr_cloth_kotone_0}) {
    const auto a = GameSprites_MakeFrame(table[first], 0), b = GameSprites_MakeFrame(table[first + 1], 0),
               c = GameSprites_MakeFrame(table[first + 2], 0);
    EXPECT_GT(Difference(a, b), 0.5) << table[first].name;
    EXPECT_GT(Difference(a, c), 0.5) << table[first].name;
    EXPECT_GT(Difference(b, c), 0.05) << table[first].name;  // the same figure in another pose
  }
  // Ren's and Kotone's pictures are told apart by their colours.
  EXPECT_GT(Difference(GameSprites_MakeFrame(table[kSpr_cloth_ren_1], 0),
                       GameSprites_MakeFrame(table[kSpr_cloth_kotone_1], 0)),
            0.5);
}

TEST(GameArt, LabelsAreDrawnInsideTheirSprites) {
  // A button's label lights pixels of the text colour in its middle band; an
  // unlabelled copy of the same button has none there.
  const GameSpriteInfo* found = GameSprites_Find("spr_btn_return_title");
  ASSERT_NE(found, nullptr);
  GameSpriteInfo button = *found;
  ASSERT_FALSE(button.label.empty());
  auto whiteInMiddle = [](const GameSpriteInfo& s) {
    const auto px = GameSprites_MakeFrame(s, 0);
    int white = 0;
    for (int32_t y = s.height / 4; y < s.height * 3 / 4; ++y)
      for (int32_t x = 0; x < s.width; ++x) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * s.width + x) * 4];
        if (p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] == 255) ++white;
      }
    return white;
  };
  EXPECT_GT(whiteInMiddle(button), 20);
  button.label.clear();
  EXPECT_EQ(whiteInMiddle(button), 0);
}

// Zero crossings per second of a stretch of samples: a rough pitch.
double Crossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n * static_cast<double>(kGameSoundRate) / static_cast<double>(to - from);
}

TEST(GameSounds, EverySoundIsItsOwnAndTheFireworksStartRisesForSixSeconds) {
  std::vector<std::vector<int16_t>> all;
  for (const GameSoundRow& s : GameResources_Sounds()) {
    all.push_back(GameSounds_Samples(s));
    EXPECT_FALSE(all.back().empty()) << s.name;
    EXPECT_EQ(GameSounds_Samples(s), all.back()) << s.name << ": not the same twice";
  }
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " and " << j;
  const std::vector<int16_t>& sweep = all[kSnd_fireworks_start];
  EXPECT_NEAR(static_cast<double>(sweep.size()) / kGameSoundRate, 6.0, 0.5);
  const size_t second = kGameSoundRate;
  EXPECT_GT(Crossings(sweep, sweep.size() - 2 * second, sweep.size() - second), 2 * Crossings(sweep, 0, second));
  // WAV images of the effects carry their samples.
  const std::vector<uint8_t> wav = GameSounds_Wav(GameResources_Sounds()[kSnd_click]);
  EXPECT_EQ(wav.size(), 44 + 2 * all[kSnd_click].size() + (all[kSnd_click].size() % 2));
}

// ---------------------------------------------------------------------------
// Event names

TEST(GameData, EventNamesSplitIntoObjectEventAndSubtype) {
  const struct {
    const char* name;
    bool ok;
    const char* object;
    int32_t type, subtype;
  } cases[] = {
      {"csl_Object_o_ball_Create_0", true, "o_ball", EVENT_CREATE, 0},
      {"csl_Object_o_ball_trails_Step_0", true, "o_ball_trails", EVENT_STEP, 0},
      {"csl_Object_Object189_Create_0", true, "Object189", EVENT_CREATE, 0},
      {"csl_Object_singleton_system_Other_4", true, "singleton_system", EVENT_OTHER, 4},
      {"csl_Object_o_paddle_Draw_64", true, "o_paddle", EVENT_DRAW, 64},
      {"csl_Object_o_ball_Collision_57", true, "o_ball", EVENT_COLLISION, 57},
      {"csl_Object_o_ball_PreCreate_0", true, "o_ball", EVENT_PRE_CREATE, 0},
      {"csl_Object_o_ball_Bounce_0", false, "", 0, 0},     // no such event
      {"csl_Object_o_ball_Step_x", false, "", 0, 0},       // no number
      {"csl_Object_Step_0", false, "", 0, 0},              // no object
      {"csl_Script_o_ball_Step_0", false, "", 0, 0},       // a script
      {"csl_Room_r_game_Create", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    std::string object;
    int32_t type = -1, subtype = -1;
    EXPECT_EQ(GameData_ParseEventName(c.name, &object, &type, &subtype), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(object, c.object) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(subtype, c.subtype) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The data file and its checker

void Nothing(CInstance*, CInstance*) {}
RValue* NoScript(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// A small code table in the game's naming: events of two objects whose names
// share a prefix, a room's creation code, scripts and global initialisation.
const NativeCodeTable& FixtureCode() {
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Script("csl_GlobalScript_Easing", NoScript),
      NativeCode_Script("csl_Script_Easing", NoScript),
      NativeCode_Event("csl_Object_o_ball_Create_0", Nothing),
      NativeCode_Event("csl_Object_o_ball_Step_0", Nothing),
      NativeCode_Event("csl_Object_o_ball_trails_Step_0", Nothing),
      NativeCode_Event("csl_Room_r_initialize_Create", Nothing),
      NativeCode_Script("csl_GlobalScript_Library", NoScript),
      NativeCode_Script("csl_Script__safe_ini_init", NoScript),
  };
  static const NativeCodeTable s_table{kEntries, sizeof kEntries / sizeof kEntries[0]};
  return s_table;
}

std::vector<uint8_t> Write(const GameDataEdits& edits = {}) {
  GameDataOptions options;
  options.oggEncode = testprograms::kOggEncode;
  options.scratch = std::filesystem::temp_directory_path().string();
  options.edits = edits;
  DataFileWriter w;
  GameData_Write(w, FixtureCode(), options);
  return w.build();
}

GameDataCheckResult Check(const std::vector<uint8_t>& bytes) {
  return GameData_Check(bytes.data(), bytes.size(), "game.win", FixtureCode());
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class GameDataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(testprograms::kOggEncode).empty()) GTEST_SKIP() << "no Ogg Vorbis encoder";
  }
};

TEST_F(GameDataFile, MatchesTheTablesAndIsTheSameTwice) {
  const std::vector<uint8_t> bytes = Write();
  const GameDataCheckResult r = Check(bytes);
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  // Rooms 1 to 5 have no creation code in this code table: noted, not wrong.
  EXPECT_EQ(r.notes.size(), 5u) << Joined(r.notes);
  EXPECT_EQ(Write(), bytes);
  // The events were found by name: o_ball's two, and o_ball_trails' one not
  // taken for o_ball's.
  const auto ball = GameData_ObjectEvents(FixtureCode(), "o_ball");
  ASSERT_EQ(ball.size(), 2u);
  EXPECT_EQ(ball[1].codeName, "csl_Object_o_ball_Step_0");
  EXPECT_EQ(GameData_GlobalInit(FixtureCode()), (std::vector<int32_t>{0, 6}));
}

TEST_F(GameDataFile, EachBrokenEntryIsNamed) {
  auto eraseAt = [](auto& entries, size_t i) { entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i)); };
  const struct {
    const char* what;
    std::function<void(GameDataEdits&)> edit;
    const char* named;
  } cases[] = {
      {"object removed", [](GameDataEdits& e) { e.objects = [](ObjectChunkFields& o) { o.entries[57].reset(); }; },
       "object 57 o_mask_block: missing"},
      {"objects renumbered",
       [](GameDataEdits& e) { e.objects = [](ObjectChunkFields& o) { std::swap(o.entries[45], o.entries[46]); }; },
       "object 45 o_ball_trails: named o_ball"},
      {"event dropped",
       [](GameDataEdits& e) { e.objects = [](ObjectChunkFields& o) { o.entries[46]->events.pop_back(); }; },
       "object 46 o_ball: event csl_Object_o_ball_Step_0 missing"},
      {"sprite removed",
       [&](GameDataEdits& e) { e.sprites = [&](SpriteChunkFields& s) { eraseAt(s.entries, 57); }; },
       "sprite 57 spr_mask_block: named"},
      {"sound removed", [&](GameDataEdits& e) { e.sounds = [&](SoundChunkFields& s) { eraseAt(s.entries, 6); }; },
       "sound 6 snd_click: named snd_unused_7"},
      {"sounds renumbered",
       [](GameDataEdits& e) { e.sounds = [](SoundChunkFields& s) { std::swap(s.entries[1], s.entries[2]); }; },
       "sound 1 snd_bgm_game_1: named snd_bgm_game_2"},
      {"glyph removed",
       [](GameDataEdits& e) {
         e.fonts = [](FontChunkFields& f) {
           auto& glyphs = f.entries[kFnt_option_text]->glyphs;
           glyphs.erase(std::remove_if(glyphs.begin(), glyphs.end(), [](const FontGlyphFields& g) { return g.character == 0x753B; }),
                        glyphs.end());
         };
       },
       "font 2 fnt_option_text: no glyph for U+753B"},
      {"room removed", [&](GameDataEdits& e) { e.rooms = [&](RoomChunkFields& r) { eraseAt(r.entries, 3); }; },
       "room 3 r_stageselect: named r_game"},
      {"creation code dropped",
       [](GameDataEdits& e) { e.rooms = [](RoomChunkFields& r) { r.entries[0]->creationCode = -1; }; },
       "room 0 r_initialize: creation code none"},
      {"room colour black",
       [](GameDataEdits& e) { e.rooms = [](RoomChunkFields& r) { r.entries[3]->colour = 0; }; },
       "room 3 r_stageselect: clears to 0"},
      {"global initialisation entry removed",
       [](GameDataEdits& e) { e.globalInit = [](std::vector<int32_t>& g) { g.erase(g.begin() + 1); }; },
       "global initialisation 1: code -1, not 6 csl_GlobalScript_Library"},
      {"global initialisation renumbered",
       [](GameDataEdits& e) { e.globalInit = [](std::vector<int32_t>& g) { std::swap(g[0], g[1]); }; },
       "global initialisation 0: code 6, not 0 csl_GlobalScript_Easing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDataEdits edits;
    c.edit(edits);
    const GameDataCheckResult r = Check(Write(edits));
    const std::string all = Joined(r.problems);
    EXPECT_TRUE(Has(all, c.named)) << all;
  }
}

// ---------------------------------------------------------------------------
// The build's own data file

std::string BuiltDataFile() {
  return (std::filesystem::path(testprograms::kRunner).parent_path() / "data.win").string();
}

TEST(GameDataBuilt, CheckGameDataPassesOnItAndNamesWhatIsWrongInABrokenCopy) {
  const std::string data = BuiltDataFile();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "data.win not built";
  const std::string checker = (std::filesystem::path(testprograms::kRunner).parent_path() / "check-game-data").string();
  testfiles::TempDir dir;
  auto r = testfiles::RunProgram({checker, data}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Its findings only: the readers' debug lines go to standard error.
  EXPECT_EQ(r.out, "check-game-data: " + data + " matches the game's tables\n") << r.out;

  // The same file with the last object's name changed in the string table:
  // the checker names it and fails.
  const std::string text = testfiles::ReadText(data);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::string last = GameResources_Objects()[kGameObjectCount - 1].name;
  // The name as the string table stores it: its length, its bytes, a zero.
  std::vector<uint8_t> stored = {static_cast<uint8_t>(last.size()), 0, 0, 0};
  stored.insert(stored.end(), last.begin(), last.end());
  stored.push_back(0);
  auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
  ASSERT_NE(at, bytes.end());
  *(at + static_cast<std::ptrdiff_t>(stored.size()) - 2) = 'X';
  const std::string broken = dir.file("broken.win");
  testfiles::WriteBytes(broken, bytes);
  r = testfiles::RunProgram({checker, broken}, dir);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "object " + std::to_string(kGameObjectCount - 1) + " " + last + ": named")) << r.out;
}

// The runner starts on it without a display and runs frames until it is
// stopped, a second after its main loop began, with no error on its consoles.
TEST(GameDataBuilt, TheRunnerStartsAndRunsFrames) {
  const std::string data = BuiltDataFile();
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "data.win not built";
  testfiles::TempDir dir;
  const std::string output = dir.file("runner.out");
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("CORVID_WINDOW", "null", 1);
    testfiles::UseTempBaseIn(dir.path());
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string program = testprograms::kRunner;
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-game"), const_cast<char*>(data.c_str()),
                    nullptr};
    ::execv(args[0], args);
    ::_exit(127);
  }
  // Start-up takes seconds under the sanitizers: wait for the main loop (at
  // most until the test program's deadline), then let it run frames for a
  // second.
  bool looping = false, ended = false;
  while (!looping && !ended && !testpatience::Expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    looping = Has(testfiles::ReadText(output), "Entering main loop.");
    ended = ::waitpid(runner, nullptr, WNOHANG) == runner;
  }
  if (looping) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ended = ::waitpid(runner, nullptr, WNOHANG) == runner;
  }
  if (!ended) {
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
  }
  const std::string out = testfiles::ReadText(output);
  EXPECT_TRUE(looping) << out;
  EXPECT_FALSE(ended) << "the game ended by itself\n" << out;
  for (const char* bad : {"ERROR", "Error", "error"}) EXPECT_FALSE(Has(out, bad)) << out;
}

}  // namespace
}  // namespace resources_test
