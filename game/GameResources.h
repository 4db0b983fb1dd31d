// The game's resources: every object, sprite, sound, font and room the game
// refers to, by the index it has in the game's data file. Game code names
// resources through these constants, never by raw numbers; make-game-data
// writes the data file from the rows of this table (game/GameResources.cpp),
// and check-game-data checks a data file against it.
//
// Indices are fixed: the game's code refers to many of them by number, and
// Step events run in increasing object index, so an object's place decides
// whether it steps before or after its scene controller. Indices the game
// leaves unused hold named placeholders, so every table is gap-free.
//
// Kept light on purpose: every game source includes it.
#pragma once

#include <cstddef>
#include <cstdint>

// --------------------------------------------------------------------------
// Objects
// --------------------------------------------------------------------------

// The UI framework's bases and kits (no instances of their own, except the
// two backgrounds).
constexpr int32_t kObj_base_entity = 0;
constexpr int32_t kObj_base_ui_image = 1;
constexpr int32_t kObj_base_ui_text = 2;
constexpr int32_t kObj_base_usercontrols = 3;
constexpr int32_t kObj_uc_button = 4;
constexpr int32_t kObj_uc_check_button = 5;
constexpr int32_t kObj_uc_radio_button = 6;
constexpr int32_t kObj_uc_bar = 7;
// The help dialog's and the gallery's buttons: 8 is the help dialog's close
// button, 10 and 11 its page arrows.
constexpr int32_t kObj_btn_back = 8;
constexpr int32_t kObj_btn_gallery_arrow = 9;
constexpr int32_t kObj_btn_gallery_arrow_left = 10;
constexpr int32_t kObj_btn_gallery_arrow_right = 11;
// The in-game close button shown beside the option dialog.
constexpr int32_t kObj_btn_game_close_option = 12;
constexpr int32_t kObj_ui_fill_screen = 13;
constexpr int32_t kObj_common_ui_bg = 14;
constexpr int32_t kObj_common_ui_bg_circle = 15;
// Dialog buttons (continue and pause dialogs; next-stage dialog).
constexpr int32_t kObj_btn_dialog_yes = 16;
constexpr int32_t kObj_btn_dialog_no = 17;
constexpr int32_t kObj_btn_return_title = 18;
constexpr int32_t kObj_btn_game_next_ren1 = 19;
constexpr int32_t kObj_btn_game_next_ren2 = 20;
constexpr int32_t kObj_btn_game_next_kotone1 = 21;
// Stage select: buttons and faders step before scn_stageselect (87).
constexpr int32_t kObj_btn_stageselect_close_option = 22;
constexpr int32_t kObj_gui_stageselect_chara = 23;
constexpr int32_t kObj_btn_stageselect_help = 24;
constexpr int32_t kObj_btn_stageselect_ren1 = 25;
constexpr int32_t kObj_btn_stageselect_ren2 = 26;
constexpr int32_t kObj_btn_stageselect_option = 27;
constexpr int32_t kObj_btn_stageselect_kotone1 = 28;
constexpr int32_t kObj_btn_stageselect_kotone2 = 29;
constexpr int32_t kObj_btn_stageselect_title = 30;
constexpr int32_t kObj_gui_stageselect_btn = 31;
constexpr int32_t kObj_btn_game_next_kotone2 = 32;
constexpr int32_t kObj_btn_game_next_stageselect = 33;
constexpr int32_t kObj_btn_screen_illust = 34;
constexpr int32_t kObj_fill_stageselect_back = 35;
constexpr int32_t kObj_fill_stageselect_front = 36;
// Modal dialogs.
constexpr int32_t kObj_modal_continue = 37;
constexpr int32_t kObj_modal_pause = 38;
constexpr int32_t kObj_modal_next_stage = 39;
constexpr int32_t kObj_modal_help = 40;
constexpr int32_t kObj_o_option_btn = 41;
constexpr int32_t kObj_modal_option = 42;
constexpr int32_t kObj_o_option_main = 43;
// Play objects.
constexpr int32_t kObj_o_ball_trails_fireworks = 44;
constexpr int32_t kObj_o_ball_trails = 45;
constexpr int32_t kObj_o_ball = 46;
// Intro pictures: step before scn_intro (86).
constexpr int32_t kObj_o_intro_bg = 47;
constexpr int32_t kObj_o_intro_circlename_1 = 48;
constexpr int32_t kObj_o_intro_circlename_2 = 49;
constexpr int32_t kObj_o_intro_circlename_3 = 50;
constexpr int32_t kObj_o_intro_circlename_4 = 51;
constexpr int32_t kObj_o_intro_circlename_5 = 52;
constexpr int32_t kObj_o_intro_circlename = 53;
constexpr int32_t kObj_o_intro_fill_screen = 54;
constexpr int32_t kObj_o_intro_logo = 55;
constexpr int32_t kObj_o_item = 56;
constexpr int32_t kObj_o_mask_block = 57;
// Dialog dimmers and window pictures.
constexpr int32_t kObj_o_option_fill_screen = 58;
constexpr int32_t kObj_o_pause_main = 59;
constexpr int32_t kObj_o_pause_fill_screen = 60;
constexpr int32_t kObj_o_paddle_parts = 61;
constexpr int32_t kObj_o_paddle = 62;
constexpr int32_t kObj_ui_continue_main = 63;
constexpr int32_t kObj_ui_game_next_window = 64;
constexpr int32_t kObj_o_shot = 65;
constexpr int32_t kObj_o_stage_data = 66;
// Title pictures and buttons: step before scn_title (88).
constexpr int32_t kObj_o_title_bg_circle = 67;
constexpr int32_t kObj_o_title_bg_heroin = 68;
constexpr int32_t kObj_o_title_bg_ren = 69;
constexpr int32_t kObj_o_title_bg_kotone = 70;
constexpr int32_t kObj_o_title_bg = 71;
constexpr int32_t kObj_o_title_btn_exit_game = 72;
constexpr int32_t kObj_o_title_btn_gallery = 73;
constexpr int32_t kObj_o_title_btn_game_start = 74;
constexpr int32_t kObj_o_title_btn_help = 75;
constexpr int32_t kObj_o_title_btn_option = 76;
constexpr int32_t kObj_o_title_btn = 77;
constexpr int32_t kObj_o_title_btn_close_option = 78;
constexpr int32_t kObj_o_title_fill_screen = 79;
constexpr int32_t kObj_o_title_logo = 80;
constexpr int32_t kObj_Object189 = 81;
// Performances.
constexpr int32_t kObj_perfome_cleanhit_left = 82;
constexpr int32_t kObj_perfome_cleanhit_right = 83;
constexpr int32_t kObj_perfome_game_fireworks = 84;
// Scene controllers and the system singleton (persistent).
constexpr int32_t kObj_scn_game = 85;
constexpr int32_t kObj_scn_intro = 86;
constexpr int32_t kObj_scn_stageselect = 87;
constexpr int32_t kObj_scn_title = 88;
constexpr int32_t kObj_singleton_system = 89;
// Option dialog parts: step after the dialog (42).
constexpr int32_t kObj_bar_option_volume = 90;
constexpr int32_t kObj_bar_option_vol_master = 91;
constexpr int32_t kObj_bar_option_vol_music = 92;
constexpr int32_t kObj_bar_option_vol_sse = 93;
constexpr int32_t kObj_ui_text_option = 94;
// Help dialog parts: step after the dialog (40).
constexpr int32_t kObj_ui_help_frame = 95;
constexpr int32_t kObj_ui_help_frame_1 = 96;
constexpr int32_t kObj_ui_gallery_indicator = 97;
constexpr int32_t kObj_ui_gallery_prof_fill_screen = 98;
constexpr int32_t kObj_ui_help_frame_2 = 99;
// In-game HUD and performances: step after scn_game (85). 100 to 102 are the
// resume countdown's digits 1, 2 and 3.
constexpr int32_t kObj_ui_game_countdown_1 = 100;
constexpr int32_t kObj_ui_game_countdown_2 = 101;
constexpr int32_t kObj_ui_game_countdown_3 = 102;
constexpr int32_t kObj_ui_help_frame_3 = 103;
constexpr int32_t kObj_ui_help_frame_4 = 104;
constexpr int32_t kObj_ui_unlock_main = 105;
constexpr int32_t kObj_ui_game_bg = 106;
constexpr int32_t kObj_ui_game_info = 107;
constexpr int32_t kObj_ui_game_label = 108;
constexpr int32_t kObj_ui_game_desc = 109;
constexpr int32_t kObj_ui_game_fill_front = 110;
constexpr int32_t kObj_ui_game_fill_back = 111;
constexpr int32_t kObj_ui_game_miss = 112;
constexpr int32_t kObj_ui_game_perfome_actor_ren = 113;
constexpr int32_t kObj_ui_game_perfome_actor_ren_baloon = 114;
constexpr int32_t kObj_ui_game_perfome_actor_kotone = 115;
constexpr int32_t kObj_ui_game_perfome_actor_kotone_baloon = 116;
constexpr int32_t kObj_ui_game_gameover = 117;
constexpr int32_t kObj_ui_game_continue_count = 118;
constexpr int32_t kObj_ui_game_perfome_stagestart = 119;
constexpr int32_t kObj_ui_game_perfome_stageclear = 120;
// The HUD picture at the top right of the game room.
constexpr int32_t kObj_ui_game_title = 121;
constexpr int32_t kObj_ui_game_perfome_bitmore_ren = 122;
constexpr int32_t kObj_ui_game_perfome_bitmore_kotone = 123;
constexpr int32_t kObj_ui_game_perfome_bitmore_baloon = 124;
// Option dialog texts (children of ui_text_option, 94).
constexpr int32_t kObj_ui_text_option_title_main = 125;
constexpr int32_t kObj_ui_text_option_title_master = 126;
// Stage select pictures: step after scn_stageselect (87).
constexpr int32_t kObj_ui_stageselect_front = 127;
constexpr int32_t kObj_ui_text_option_title_music = 128;
constexpr int32_t kObj_ui_stagselect_bg_circle = 129;
constexpr int32_t kObj_ui_text_option_title_sse = 130;
constexpr int32_t kObj_ui_text_option_title_screen = 131;
constexpr int32_t kObj_ui_text_option_title_resolution = 132;
constexpr int32_t kObj_ui_text_option_value_master = 133;
constexpr int32_t kObj_ui_text_option_value_music = 134;
constexpr int32_t kObj_ui_text_option_value_sse = 135;
constexpr int32_t kObj_ui_text_option_context_windowed = 136;
constexpr int32_t kObj_ui_text_option_context_borderless = 137;
constexpr int32_t kObj_ui_text_option_context_720p = 138;
constexpr int32_t kObj_ui_text_option_context_900p = 139;
constexpr int32_t kObj_ui_text_option_context_1080p = 140;
constexpr int32_t kObj_ui_text_option_context_1440p = 141;
constexpr int32_t kObj_ui_text_option_context_2160p = 142;

constexpr int32_t kGameObjectCount = 143;

// --------------------------------------------------------------------------
// Sprites (the fixed ones; the other indices are objects' default sprites,
// listed in the table)
// --------------------------------------------------------------------------

// Paddle parts: centre, then outwards to the end part, for each size. The
// centre part is 8, 6 or 4 pixels wide (long, normal, short), every other
// part twice as wide; all parts have their origin at their centre.
constexpr int32_t kSpr_paddle_long_center = 2;
constexpr int32_t kSpr_paddle_long_side1 = 3;
constexpr int32_t kSpr_paddle_long_side2 = 4;
constexpr int32_t kSpr_paddle_long_side3 = 5;
constexpr int32_t kSpr_paddle_long_end = 6;
constexpr int32_t kSpr_paddle_normal_center = 7;
constexpr int32_t kSpr_paddle_normal_side1 = 8;
constexpr int32_t kSpr_paddle_normal_side2 = 9;
constexpr int32_t kSpr_paddle_normal_side3 = 10;
constexpr int32_t kSpr_paddle_normal_end = 11;
constexpr int32_t kSpr_paddle_short_center = 12;
constexpr int32_t kSpr_paddle_short_side1 = 13;
constexpr int32_t kSpr_paddle_short_side2 = 14;
constexpr int32_t kSpr_paddle_short_side3 = 15;
constexpr int32_t kSpr_paddle_short_end = 16;
constexpr int32_t kSpr_stage_cleared_mark = 19;
constexpr int32_t kSpr_ball_fireworks = 26;
constexpr int32_t kSpr_ball_penetrate = 27;
constexpr int32_t kSpr_ball = 28;
constexpr int32_t kSpr_game_bg_ren = 29;
constexpr int32_t kSpr_game_bg_kotone = 30;
constexpr int32_t kSpr_hint_all_clear = 37;
constexpr int32_t kSpr_hint_3 = 38;
constexpr int32_t kSpr_hint_2 = 39;
constexpr int32_t kSpr_hint_illustration = 40;
constexpr int32_t kSpr_hint_1 = 41;
constexpr int32_t kSpr_hint_launch = 42;
constexpr int32_t kSpr_game_info_ren = 45;
constexpr int32_t kSpr_game_info_kotone = 46;
constexpr int32_t kSpr_item_divball = 47;
constexpr int32_t kSpr_item_fireworks = 48;
constexpr int32_t kSpr_item_long = 49;
constexpr int32_t kSpr_item_short = 50;
constexpr int32_t kSpr_item_shot = 51;
constexpr int32_t kSpr_mask_block = 57;
constexpr int32_t kSpr_paddle_long = 59;
constexpr int32_t kSpr_paddle_normal = 60;
constexpr int32_t kSpr_paddle_short = 61;
constexpr int32_t kSpr_ball_penetrate_trail = 73;
constexpr int32_t kSpr_option_volume_frame = 89;
constexpr int32_t kSpr_option_volume_bar = 90;
constexpr int32_t kSpr_gallery_indicator = 97;
constexpr int32_t kSpr_cloth_ren_0 = 114;
constexpr int32_t kSpr_cloth_ren_1 = 115;
constexpr int32_t kSpr_cloth_ren_2 = 116;
constexpr int32_t kSpr_cloth_kotone_0 = 118;
constexpr int32_t kSpr_cloth_kotone_1 = 119;
constexpr int32_t kSpr_cloth_kotone_2 = 120;

// --------------------------------------------------------------------------
// Sounds: all in audio group 0; music (1 to 5) looped Ogg, effects WAV.
// 0, 7, 12, 13 and 16 are unused but present.
// --------------------------------------------------------------------------

constexpr int32_t kSnd_unused_0 = 0;
constexpr int32_t kSnd_bgm_game_1 = 1;
constexpr int32_t kSnd_bgm_game_2 = 2;
constexpr int32_t kSnd_bgm_game_3 = 3;
constexpr int32_t kSnd_bgm_stageselect = 4;
constexpr int32_t kSnd_bgm_title = 5;
constexpr int32_t kSnd_click = 6;
constexpr int32_t kSnd_unused_7 = 7;
constexpr int32_t kSnd_countdown = 8;
constexpr int32_t kSnd_divball = 9;
constexpr int32_t kSnd_stage_clear = 10;
constexpr int32_t kSnd_gameover = 11;
constexpr int32_t kSnd_unused_12 = 12;
constexpr int32_t kSnd_unused_13 = 13;
constexpr int32_t kSnd_miss = 14;
constexpr int32_t kSnd_stage_start = 15;
constexpr int32_t kSnd_unused_16 = 16;
constexpr int32_t kSnd_fireworks_burst = 17;
constexpr int32_t kSnd_block_hit = 18;
constexpr int32_t kSnd_paddle_hit = 19;
constexpr int32_t kSnd_paddle_center_hit = 20;
constexpr int32_t kSnd_wall_hit = 21;
constexpr int32_t kSnd_paddle_grow = 22;
constexpr int32_t kSnd_paddle_shrink = 23;
constexpr int32_t kSnd_item_shot = 24;
constexpr int32_t kSnd_shot = 25;
constexpr int32_t kSnd_fireworks_start = 26;

constexpr int32_t kGameSoundCount = 27;

// --------------------------------------------------------------------------
// Fonts
// --------------------------------------------------------------------------

constexpr int32_t kFnt_hud = 0;           // HUD labels
constexpr int32_t kFnt_option_title = 1;  // the option dialog's title (CJK)
constexpr int32_t kFnt_option_text = 2;   // the option dialog's other texts (CJK)
constexpr int32_t kFnt_timer = 3;         // the paddle's shooter timer

constexpr int32_t kGameFontCount = 4;

// The option dialog's texts beyond ASCII, which the game draws in fonts 1 and
// 2: every character of them is rasterised into those fonts.
inline constexpr const char* kGameOptionTexts[] = {
    "オプション",    // the dialog's title
    "マスター",      // master volume
    "音楽",          // music volume
    "効果音",        // sound-effect volume
    "画面モード",    // display mode
    "画面解像度",    // screen resolution
    "ウィンドウ",    // windowed
    "ボーダーレス",  // borderless
};

// --------------------------------------------------------------------------
// Rooms, in the data file's room order
// --------------------------------------------------------------------------

constexpr int32_t kRoom_r_initialize = 0;
constexpr int32_t kRoom_r_intro = 1;
constexpr int32_t kRoom_r_title = 2;
constexpr int32_t kRoom_r_stageselect = 3;
constexpr int32_t kRoom_r_game = 4;
constexpr int32_t kRoom_r_nextstage = 5;

constexpr int32_t kGameRoomCount = 6;

// --------------------------------------------------------------------------
// The table's rows (game/GameResources.cpp)
// --------------------------------------------------------------------------

constexpr int32_t kGameNoIndex = -1;  // no parent, no sprite

struct GameObjectRow {
  int32_t index;
  const char* name;
  int32_t parent;  // object index, or kGameNoIndex
  int32_t sprite;  // default sprite index, or kGameNoIndex
  bool visible;
  bool persistent;
};

// How a sprite's placeholder frames are drawn (tools/ turns these into pixels).
enum class GameSpriteArt : int32_t {
  Empty,       // one transparent pixel (unused indices)
  Block,       // filled square with a darker outline
  PaddlePart,  // a segment of the paddle; the end parts rounded outward
  Paddle,      // the paddle's own outline
  Ball,        // a filled circle with a highlight
  Item,        // a capsule with a band
  Panel,       // an outlined rounded panel, with a label
  Picture,     // a full-bleed picture: background gradient and shapes
  Heroine,     // a heroine's card: her figure standing, her name at the top
  HeroineCheer,  // the same, her arms up
  HeroineReaction,  // a heroine's card as a clean hit's reaction shows it: standing, her name at the
                    // bottom, clear of the balloon that pops up at her head
  TitleHeroine,  // the title's picture of a heroine: her figure on its outer side
  StageCover,    // a stage picture: the first stage's cover, its block cells as tiles
  StageMiddle,   // the first stage's picture and the second stage's cover
  StageFinale,   // the second stage's picture: another pose, a contrasting ground
  InfoPanel,     // the HUD's info panel: chips and words beside its labels
  HelpMove,      // the help pages: moving and launching,
  HelpUncover,   // uncovering the picture,
  HelpItems,     // the items,
  HelpLives,     // lives, continue and pause
  NextWindow,    // the next-stage dialog's window: a frame around its buttons
  OptionWindow,  // the option dialog's window: an empty ring under every choice; frame k
                 // rings the first k + 1 resolutions
  RadioMark,     // the option dialog's check mark
  Question,      // a confirmation's band: its text, room for Yes and No below
  ClearMark,     // the cleared mark: a medal with a tick and its word
  Bar,         // a bar with an outline
  Frame,       // an outline only
  Dot,         // a small dot; frame 1 is ringed
  Button,      // an outlined rounded button with a label
  Label,       // a label on a transparent ground
  Credit,      // a name of the intro's credits: every credit in one size, the
               // largest at which the longest fits its sprite
  Banner,      // a band across the middle with a label, transparent elsewhere
  Digit,       // a large digit
  Circle,      // an outlined disc
  CircleField,  // a disc on an opaque white field, for drawing multiplied: the
                // field leaves what lies under it as it is
};

constexpr int32_t kGameCollisionRectangle = 0;
constexpr int32_t kGameCollisionPrecise = 1;

struct GameSpriteRow {
  int32_t index;
  const char* name;
  int32_t width, height;
  int32_t originX, originY;
  int32_t frames;
  int32_t collision;  // kGameCollisionRectangle or kGameCollisionPrecise
  GameSpriteArt art;
  uint32_t colour;    // base colour 0xBBGGRR
  const char* label;  // text drawn on it, or null
};

enum class GameSoundFormat : int32_t { Wav, Ogg };

struct GameSoundRow {
  int32_t index;
  const char* name;  // "snd_<role>"
  GameSoundFormat format;
  bool loop;
  bool used;  // false: present but no code plays it
};

struct GameFontRow {
  int32_t index;
  const char* name;
  const char* face;
  int32_t pixels;       // em height in pixels at 96 dots per inch
  bool bold;
  bool optionTexts;     // also holds every character of the option texts
};

struct GameRoomRow {
  int32_t index;
  const char* name;
  int32_t width, height;
  int32_t speed;
  const char* creationCode;  // compiled function name, csl_Room_<room>_Create
  uint32_t colour = 0x000000;  // the colour the room clears to, 0xBBGGRR
};

template <typename Row>
struct GameRows {
  const Row* rows;
  size_t count;
  const Row* begin() const { return rows; }
  const Row* end() const { return rows + count; }
  const Row& operator[](size_t i) const { return rows[i]; }
  size_t size() const { return count; }
};

// Each table in index order (row i has index i, no holes).
GameRows<GameObjectRow> GameResources_Objects();
GameRows<GameSpriteRow> GameResources_Sprites();
GameRows<GameSoundRow> GameResources_Sounds();
GameRows<GameFontRow> GameResources_Fonts();
GameRows<GameRoomRow> GameResources_Rooms();
