// The game's resource table (see GameResources.h).
//
// Sections:
//   Objects   every object with its parent, default sprite and flags
//   Sprites   sizes, origins, frames, collision kind and placeholder art
//   Sounds    role, format and loop flag
//   Fonts     faces and sizes
//   Rooms     the six rooms in the data file's order
#include "GameResources.h"

#include <string>
#include <vector>

namespace {

// Holds the game's object, sprite, sound, font and room data as constant rows and hands each set
// out as a pointer with a row count. Four sets go out just as they are written; the sprites first
// pass through BuildSprites, which spreads their scattered rows over a table where position equals
// index. Rows refer to each other by index alone, so an object's sprite column and the sprite rows
// have to be changed together. Compile-time checks tie the length of the four written-out tables
// to their counts. The storage behind each returned pointer is static and lives until the program
// ends.
constexpr int32_t kNone = kGameNoIndex;

// ---------------------------------------------------------------------------
// Objects
//
// An object's default sprite has the object's own index where that sprite
// index is not one of the fixed sprites; the others take the indices from
// kFirstExtraSprite on, in object order. Objects that draw only shapes or
// nothing (controllers, faders, texts, bases) have none.

constexpr int32_t kFirstExtraSprite = 143;

// Sprite indices given to objects whose own index is a fixed sprite's.
enum ExtraSprite : int32_t {
  // Index 143. The numbers below follow from the order of the names, so a name put in or moved
  // shifts the index of each one after it. The object and sprite rows use the names and follow
  // along; a number written by hand would not.
  kSprX_uc_check_button = kFirstExtraSprite,
  // Index 144. The 160 x 48 button has its origin at (80, 24), half of each side, so its object's
  // position is the middle of the picture and growth spreads evenly around it.
  kSprX_btn_back,
  // Index 145, for the parent of the two arrows below. Its row carries the same ">" as the right
  // arrow.
  kSprX_btn_gallery_arrow,
  // The three arrows share one size, 64 x 96, and one origin, (32, 48). This one differs from the
  // others in its "<" alone, so a change of size belongs in all three rows.
  kSprX_btn_gallery_arrow_left,
  kSprX_btn_gallery_arrow_right,
  // Index 148. Two other CLOSE buttons have the same 200 x 48 picture but keep their objects' own
  // numbers, 22 and 78; each has a row of its own, so a new look has to be entered three times.
  kSprX_btn_game_close_option,
  // Index 149. The origin (100, 28) is the centre of a 200 x 56 picture: placed at y 442 the
  // button reaches down to 470, and 24 pixels more give 494 as the lower edge of the pause and
  // continue bands. A new button height therefore asks for new band heights too.
  kSprX_btn_dialog_yes,
  // Index 150, with the size and origin of the YES button, so that the pair lines up when both
  // stand at one height.
  kSprX_btn_dialog_no,
  // Index 151, while the cards for REN 2, KOTONE 1 and KOTONE 2 use 20, 21 and 32. The five
  // next-stage cards, stage select included, are 280 x 400 with a top-left origin, unlike the
  // centred buttons.
  kSprX_btn_game_next_ren1,
  // Index 152, though its partner REN 1 has 25: the four heroine cards of the stage select do not
  // have neighbouring numbers, and code has to name each one instead of counting up from the
  // first.
  kSprX_btn_stageselect_ren2,
  kSprX_btn_stageselect_option,
  // Index 154. All four cards are 260 x 520 from the top-left corner, so together they take 1040
  // of the room's 1280 pixels. The first card of each heroine uses the Heroine art, the second
  // HeroineCheer.
  kSprX_btn_stageselect_kotone1,
  kSprX_btn_stageselect_kotone2,
  kSprX_btn_stageselect_title,
  // Index 157. A trail is 12 x 12 with origin (6, 6), exactly like the ball, so one left at a
  // ball's position covers the same pixels. The fireworks trail, sprite 44, is smaller at 8 x 8
  // but is centred as well.
  kSprX_o_ball_trails,
  // Index 158. The picture has the room's full 1280 x 720 and a top-left origin, so it fills the
  // screen when placed at (0, 0).
  kSprX_o_intro_bg,
  // Index 159, the first of five credits. The next three follow at 160, 161 and 162, but the fifth
  // is sprite 52, the number of its own object. Adding one to the fourth gives 163, the pause
  // band, so the set can't be walked by counting.
  kSprX_o_intro_circlename_1,
  kSprX_o_intro_circlename_2,
  kSprX_o_intro_circlename_3,
  kSprX_o_intro_circlename_4,
  // Index 163. The band is as wide as the room, 1280, with its origin at the top-left corner. Its
  // text holds a line break: the question comes first and the explanation after it.
  kSprX_o_pause_main,
  // Index 164, the only one of the five title menu buttons with an extra index; the others have
  // 72, 74, 75 and 76. All five are 280 x 52 and centred on (140, 26), which lets them stand in
  // one column at a common x.
  kSprX_o_title_btn_gallery,
  // Index 165. The origin x of -44 lies outside the picture. The left edge is the position minus
  // the origin, so the balloon begins 44 pixels right of its object and, 240 wide, ends at 284.
  kSprX_ui_game_perfome_actor_ren_baloon,
  // Index 166; Ren's counterpart has 113. Both cards are 340 x 460 with origin (-40, 0), so they
  // cover x + 40 to x + 380 and the same script positions suit either heroine.
  kSprX_ui_game_perfome_actor_kotone,
  // Index 167. Size, origin, colour and text repeat those of Ren's balloon, so a change to one
  // belongs in the other as well.
  kSprX_ui_game_perfome_actor_kotone_baloon,
  // Index 168. The origin is the top-left corner, so the centring lies in the size: from (295,
  // 308), half of 690 x 104 leads to (640, 360), the middle of the room. The miss banner does the
  // same with 294 from x 493, as 493 + 147 is 640. A wider banner would sit off centre unless its
  // position moved too.
  kSprX_ui_game_gameover,
  // Index 169. This object is also the parent of the three countdown digits, whose sprites are
  // 100, 101 and 102. All four pictures have their origin at the centre, (160, 60) here and (80,
  // 100) for a digit, so they share a midpoint when put at one spot.
  kSprX_ui_game_continue_count,
  // Index 170. The stage start and stage clear banners are both 440 x 120 with origin (220, 60),
  // so scaling them keeps the middle in place.
  kSprX_ui_game_perfome_stagestart,
  kSprX_ui_game_perfome_stageclear,
  // One past the last extra sprite, 172 with the names above. A new name goes before this one, or
  // its index would lie beyond the end marker.
  kSprX_End,
};

// A parent may stand after its child: btn_game_close_option, at position 12, names o_option_btn at
// position 41. Each row writes out its own sprite: bar_option_vol_music repeats the volume bar its
// parent already has, and ui_help_frame_1 has a picture although ui_help_frame has none. A chain
// can be long: bar_option_vol_master, bar_option_volume, uc_bar, base_usercontrols, base_ui_image,
// base_entity, then kNone. A sprite written as a plain number, such as 18 for btn_return_title,
// equals the row's position counted from zero. The last flag is true for singleton_system alone.
const GameObjectRow kObjects[] = {
    {kObj_base_entity, "base_entity", kNone, kNone, true, false},
    {kObj_base_ui_image, "base_ui_image", kObj_base_entity, kNone, true, false},
    {kObj_base_ui_text, "base_ui_text", kObj_base_entity, kNone, true, false},
    {kObj_base_usercontrols, "base_usercontrols", kObj_base_ui_image, kNone, true, false},
    {kObj_uc_button, "uc_button", kObj_base_usercontrols, kNone, true, false},
    {kObj_uc_check_button, "uc_check_button", kObj_uc_button, kSprX_uc_check_button, true, false},
    {kObj_uc_radio_button, "uc_radio_button", kObj_base_entity, kNone, true, false},
    {kObj_uc_bar, "uc_bar", kObj_base_usercontrols, kNone, true, false},
    {kObj_btn_back, "btn_back", kObj_uc_button, kSprX_btn_back, true, false},
    {kObj_btn_gallery_arrow, "btn_gallery_arrow", kObj_uc_button, kSprX_btn_gallery_arrow, true, false},
    {kObj_btn_gallery_arrow_left, "btn_gallery_arrow_left", kObj_btn_gallery_arrow, kSprX_btn_gallery_arrow_left, true,
     false},
    {kObj_btn_gallery_arrow_right, "btn_gallery_arrow_right", kObj_btn_gallery_arrow, kSprX_btn_gallery_arrow_right,
     true, false},
    {kObj_btn_game_close_option, "btn_game_close_option", kObj_o_option_btn, kSprX_btn_game_close_option, true, false},
    {kObj_ui_fill_screen, "ui_fill_screen", kObj_base_entity, kNone, true, false},
    {kObj_common_ui_bg, "common_ui_bg", kNone, kNone, true, false},
    {kObj_common_ui_bg_circle, "common_ui_bg_circle", kNone, kNone, true, false},
    {kObj_btn_dialog_yes, "btn_dialog_yes", kObj_o_option_btn, kSprX_btn_dialog_yes, true, false},
    {kObj_btn_dialog_no, "btn_dialog_no", kObj_o_option_btn, kSprX_btn_dialog_no, true, false},
    {kObj_btn_return_title, "btn_return_title", kObj_o_option_btn, 18, true, false},
    {kObj_btn_game_next_ren1, "btn_game_next_ren1", kObj_btn_game_next_stageselect, kSprX_btn_game_next_ren1, true,
     false},
    {kObj_btn_game_next_ren2, "btn_game_next_ren2", kObj_btn_game_next_stageselect, 20, true, false},
    {kObj_btn_game_next_kotone1, "btn_game_next_kotone1", kObj_btn_game_next_stageselect, 21, true, false},
    {kObj_btn_stageselect_close_option, "btn_stageselect_close_option", kObj_o_option_btn, 22, true, false},
    {kObj_gui_stageselect_chara, "gui_stageselect_chara", kObj_uc_button, kNone, true, false},
    {kObj_btn_stageselect_help, "btn_stageselect_help", kObj_gui_stageselect_btn, 24, true, false},
    {kObj_btn_stageselect_ren1, "btn_stageselect_ren1", kObj_gui_stageselect_chara, 25, true, false},
    {kObj_btn_stageselect_ren2, "btn_stageselect_ren2", kObj_gui_stageselect_chara, kSprX_btn_stageselect_ren2, true,
     false},
    {kObj_btn_stageselect_option, "btn_stageselect_option", kObj_gui_stageselect_btn, kSprX_btn_stageselect_option,
     true, false},
    {kObj_btn_stageselect_kotone1, "btn_stageselect_kotone1", kObj_gui_stageselect_chara,
     kSprX_btn_stageselect_kotone1, true, false},
    {kObj_btn_stageselect_kotone2, "btn_stageselect_kotone2", kObj_gui_stageselect_chara,
     kSprX_btn_stageselect_kotone2, true, false},
    {kObj_btn_stageselect_title, "btn_stageselect_title", kObj_gui_stageselect_btn, kSprX_btn_stageselect_title, true,
     false},
    {kObj_gui_stageselect_btn, "gui_stageselect_btn", kObj_uc_button, kNone, true, false},
    {kObj_btn_game_next_kotone2, "btn_game_next_kotone2", kObj_btn_game_next_stageselect, 32, true, false},
    {kObj_btn_game_next_stageselect, "btn_game_next_stageselect", kObj_uc_button, 33, true, false},
    {kObj_btn_screen_illust, "btn_screen_illust", kObj_o_option_btn, 34, true, false},
    {kObj_fill_stageselect_back, "fill_stageselect_back", kObj_ui_fill_screen, kNone, true, false},
    {kObj_fill_stageselect_front, "fill_stageselect_front", kObj_ui_fill_screen, kNone, true, false},
    {kObj_modal_continue, "modal_continue", kObj_base_entity, kNone, true, false},
    {kObj_modal_pause, "modal_pause", kObj_base_entity, kNone, true, false},
    {kObj_modal_next_stage, "modal_next_stage", kObj_base_entity, kNone, true, false},
    {kObj_modal_help, "modal_help", kNone, kNone, true, false},
    {kObj_o_option_btn, "o_option_btn", kObj_uc_button, kNone, true, false},
    {kObj_modal_option, "modal_option", kObj_base_entity, kNone, true, false},
    {kObj_o_option_main, "o_option_main", kObj_base_ui_image, 43, true, false},
    {kObj_o_ball_trails_fireworks, "o_ball_trails_fireworks", kObj_base_entity, 44, true, false},
    {kObj_o_ball_trails, "o_ball_trails", kObj_base_entity, kSprX_o_ball_trails, true, false},
    {kObj_o_ball, "o_ball", kObj_base_entity, kSpr_ball, true, false},
    {kObj_o_intro_bg, "o_intro_bg", kObj_base_ui_image, kSprX_o_intro_bg, true, false},
    {kObj_o_intro_circlename_1, "o_intro_circlename_1", kObj_o_intro_circlename, kSprX_o_intro_circlename_1, true,
     false},
    {kObj_o_intro_circlename_2, "o_intro_circlename_2", kObj_o_intro_circlename, kSprX_o_intro_circlename_2, true,
     false},
    {kObj_o_intro_circlename_3, "o_intro_circlename_3", kObj_o_intro_circlename, kSprX_o_intro_circlename_3, true,
     false},
    {kObj_o_intro_circlename_4, "o_intro_circlename_4", kObj_o_intro_circlename, kSprX_o_intro_circlename_4, true,
     false},
    {kObj_o_intro_circlename_5, "o_intro_circlename_5", kObj_o_intro_circlename, 52, true, false},
    {kObj_o_intro_circlename, "o_intro_circlename", kObj_base_ui_image, kNone, true, false},
    {kObj_o_intro_fill_screen, "o_intro_fill_screen", kObj_ui_fill_screen, kNone, true, false},
    {kObj_o_intro_logo, "o_intro_logo", kObj_base_ui_image, 55, true, false},
    {kObj_o_item, "o_item", kObj_base_entity, kSpr_item_shot, true, false},
    {kObj_o_mask_block, "o_mask_block", kNone, kSpr_mask_block, true, false},
    {kObj_o_option_fill_screen, "o_option_fill_screen", kObj_ui_fill_screen, kNone, true, false},
    {kObj_o_pause_main, "o_pause_main", kObj_base_ui_image, kSprX_o_pause_main, true, false},
    {kObj_o_pause_fill_screen, "o_pause_fill_screen", kObj_ui_fill_screen, kNone, true, false},
    {kObj_o_paddle_parts, "o_paddle_parts", kObj_base_entity, kSpr_paddle_normal_center, true, false},
    {kObj_o_paddle, "o_paddle", kObj_base_entity, kSpr_paddle_normal, true, false},
    {kObj_ui_continue_main, "ui_continue_main", kObj_base_ui_image, 63, true, false},
    {kObj_ui_game_next_window, "ui_game_next_window", kObj_base_ui_image, 64, true, false},
    {kObj_o_shot, "o_shot", kNone, 65, true, false},
    {kObj_o_stage_data, "o_stage_data", kNone, kNone, true, false},
    {kObj_o_title_bg_circle, "o_title_bg_circle", kObj_common_ui_bg_circle, kNone, true, false},
    {kObj_o_title_bg_heroin, "o_title_bg_heroin", kObj_base_ui_image, kNone, true, false},
    {kObj_o_title_bg_ren, "o_title_bg_ren", kObj_o_title_bg_heroin, 69, true, false},
    {kObj_o_title_bg_kotone, "o_title_bg_kotone", kObj_o_title_bg_heroin, 70, true, false},
    {kObj_o_title_bg, "o_title_bg", kObj_common_ui_bg, kNone, true, false},
    {kObj_o_title_btn_exit_game, "o_title_btn_exit_game", kObj_o_title_btn, 72, true, false},
    {kObj_o_title_btn_gallery, "o_title_btn_gallery", kObj_o_title_btn, kSprX_o_title_btn_gallery, true, false},
    {kObj_o_title_btn_game_start, "o_title_btn_game_start", kObj_o_title_btn, 74, true, false},
    {kObj_o_title_btn_help, "o_title_btn_help", kObj_o_title_btn, 75, true, false},
    {kObj_o_title_btn_option, "o_title_btn_option", kObj_o_title_btn, 76, true, false},
    {kObj_o_title_btn, "o_title_btn", kObj_uc_button, kNone, true, false},
    {kObj_o_title_btn_close_option, "o_title_btn_close_option", kObj_o_option_btn, 78, true, false},
    {kObj_o_title_fill_screen, "o_title_fill_screen", kObj_ui_fill_screen, kNone, true, false},
    {kObj_o_title_logo, "o_title_logo", kObj_base_ui_image, 80, true, false},
    {kObj_Object189, "Object189", kObj_base_entity, kNone, true, false},
    {kObj_perfome_cleanhit_left, "perfome_cleanhit_left", kObj_base_ui_image, 82, true, false},
    {kObj_perfome_cleanhit_right, "perfome_cleanhit_right", kObj_base_ui_image, 83, true, false},
    {kObj_perfome_game_fireworks, "perfome_game_fireworks", kObj_base_ui_image, 84, true, false},
    {kObj_scn_game, "scn_game", kNone, kNone, true, false},
    {kObj_scn_intro, "scn_intro", kNone, kNone, true, false},
    {kObj_scn_stageselect, "scn_stageselect", kNone, kNone, true, false},
    {kObj_scn_title, "scn_title", kNone, kNone, true, false},
    {kObj_singleton_system, "singleton_system", kNone, kNone, true, true},
    {kObj_bar_option_volume, "bar_option_volume", kObj_uc_bar, kSpr_option_volume_bar, true, false},
    {kObj_bar_option_vol_master, "bar_option_vol_master", kObj_bar_option_volume, kSpr_option_volume_bar, true, false},
    {kObj_bar_option_vol_music, "bar_option_vol_music", kObj_bar_option_volume, kSpr_option_volume_bar, true, false},
    {kObj_bar_option_vol_sse, "bar_option_vol_sse", kObj_bar_option_volume, kSpr_option_volume_bar, true, false},
    {kObj_ui_text_option, "ui_text_option", kObj_base_ui_text, kNone, true, false},
    {kObj_ui_help_frame, "ui_help_frame", kObj_base_ui_image, kNone, true, false},
    {kObj_ui_help_frame_1, "ui_help_frame_1", kObj_ui_help_frame, 96, true, false},
    {kObj_ui_gallery_indicator, "ui_gallery_indicator", kObj_base_usercontrols, kSpr_gallery_indicator, true, false},
    {kObj_ui_gallery_prof_fill_screen, "ui_gallery_prof_fill_screen", kObj_ui_fill_screen, kNone, true, false},
    {kObj_ui_help_frame_2, "ui_help_frame_2", kObj_ui_help_frame, 99, true, false},
    {kObj_ui_game_countdown_1, "ui_game_countdown_1", kObj_ui_game_continue_count, 100, true, false},
    {kObj_ui_game_countdown_2, "ui_game_countdown_2", kObj_ui_game_continue_count, 101, true, false},
    {kObj_ui_game_countdown_3, "ui_game_countdown_3", kObj_ui_game_continue_count, 102, true, false},
    {kObj_ui_help_frame_3, "ui_help_frame_3", kObj_ui_help_frame, 103, true, false},
    {kObj_ui_help_frame_4, "ui_help_frame_4", kObj_ui_help_frame, 104, true, false},
    {kObj_ui_unlock_main, "ui_unlock_main", kObj_base_ui_image, 105, true, false},
    {kObj_ui_game_bg, "ui_game_bg", kNone, kSpr_game_bg_ren, true, false},
    {kObj_ui_game_info, "ui_game_info", kObj_base_ui_image, kSpr_game_info_ren, true, false},
    {kObj_ui_game_label, "ui_game_label", kObj_base_ui_text, kNone, true, false},
    {kObj_ui_game_desc, "ui_game_desc", kObj_base_entity, kSpr_hint_launch, true, false},
    {kObj_ui_game_fill_front, "ui_game_fill_front", kObj_ui_fill_screen, kNone, true, false},
    {kObj_ui_game_fill_back, "ui_game_fill_back", kObj_ui_fill_screen, kNone, true, false},
    {kObj_ui_game_miss, "ui_game_miss", kObj_base_ui_image, 112, true, false},
    {kObj_ui_game_perfome_actor_ren, "ui_game_perfome_actor_ren", kNone, 113, true, false},
    {kObj_ui_game_perfome_actor_ren_baloon, "ui_game_perfome_actor_ren_baloon", kNone,
     kSprX_ui_game_perfome_actor_ren_baloon, true, false},
    {kObj_ui_game_perfome_actor_kotone, "ui_game_perfome_actor_kotone", kNone, kSprX_ui_game_perfome_actor_kotone, true,
     false},
    {kObj_ui_game_perfome_actor_kotone_baloon, "ui_game_perfome_actor_kotone_baloon", kNone,
     kSprX_ui_game_perfome_actor_kotone_baloon, true, false},
    {kObj_ui_game_gameover, "ui_game_gameover", kObj_base_ui_image, kSprX_ui_game_gameover, true, false},
    {kObj_ui_game_continue_count, "ui_game_continue_count", kObj_base_ui_image, kSprX_ui_game_continue_count, true,
     false},
    {kObj_ui_game_perfome_stagestart, "ui_game_perfome_stagestart", kObj_base_entity, kSprX_ui_game_perfome_stagestart,
     true, false},
    {kObj_ui_game_perfome_stageclear, "ui_game_perfome_stageclear", kObj_base_entity, kSprX_ui_game_perfome_stageclear,
     true, false},
    {kObj_ui_game_title, "ui_game_title", kNone, 121, true, false},
    {kObj_ui_game_perfome_bitmore_ren, "ui_game_perfome_bitmore_ren", kNone, 122, true, false},
    {kObj_ui_game_perfome_bitmore_kotone, "ui_game_perfome_bitmore_kotone", kNone, 123, true, false},
    {kObj_ui_game_perfome_bitmore_baloon, "ui_game_perfome_bitmore_baloon", kNone, 124, true, false},
    {kObj_ui_text_option_title_main, "ui_text_option_title_main", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_title_master, "ui_text_option_title_master", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_stageselect_front, "ui_stageselect_front", kObj_base_ui_image, 127, true, false},
    {kObj_ui_text_option_title_music, "ui_text_option_title_music", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_stagselect_bg_circle, "ui_stagselect_bg_circle", kNone, 129, true, false},
    {kObj_ui_text_option_title_sse, "ui_text_option_title_sse", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_title_screen, "ui_text_option_title_screen", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_title_resolution, "ui_text_option_title_resolution", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_value_master, "ui_text_option_value_master", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_value_music, "ui_text_option_value_music", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_value_sse, "ui_text_option_value_sse", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_windowed, "ui_text_option_context_windowed", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_borderless, "ui_text_option_context_borderless", kObj_ui_text_option, kNone, true,
     false},
    {kObj_ui_text_option_context_720p, "ui_text_option_context_720p", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_900p, "ui_text_option_context_900p", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_1080p, "ui_text_option_context_1080p", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_1440p, "ui_text_option_context_1440p", kObj_ui_text_option, kNone, true, false},
    {kObj_ui_text_option_context_2160p, "ui_text_option_context_2160p", kObj_ui_text_option, kNone, true, false},
};
// The table has 143 rows, the same number as kFirstExtraSprite, so a sprite that takes its
// object's number, 0 to 142, can't run into the extra ones. One more object at the end would have
// the number 143, which already belongs to the check button's sprite, so kFirstExtraSprite has to
// move with the count. The check sees a missing or surplus row, but not two rows swapped or an
// index written twice.
static_assert(sizeof kObjects / sizeof kObjects[0] == kGameObjectCount);

// ---------------------------------------------------------------------------
// Sprites
//
// Sizes and origins follow what the game's code relies on: paddle parts
// centred, every part but the centre twice the centre's width (the only
// layout in which the parts' offsets leave no gap), the paddles as wide as
// their nine parts; the block 12 x 12 from its top-left corner; the stage
// pictures cover the play area between its walls (x 386 to 894, 508 x 720:
// the block field's 504 and the strip beside its last column, where the
// paddle and the balls go too); the game backgrounds the room;
// info panels, hints, items and the volume bar from their top-left corner,
// inside the 386-pixel left column; buttons that grow under the pointer and
// pictures scaled about a point have that point as origin. Pictures the
// scripts put at fixed places are sized and placed for those places: the
// miss and game-over banners centred from (493, 308) and (295, 308), the
// clean-hit images, whose slides end at (-239, 43) and (889, 17), over the
// top of the field; the pause and continue bands end 24 pixels below their
// Yes and No buttons (y 442).

constexpr uint32_t kRen = 0x8B7BE0;     // (224, 123, 139) as 0xBBGGRR
// Red is the lowest byte here: 0x20 is 32, 0x75 is 117 and 0x98 is 152. A colour copied from a
// source that writes red first comes out with red and blue exchanged.
constexpr uint32_t kKotone = 0x987520;  // (32, 117, 152)
// (48, 80, 112), a dull blue. It also serves the credits, the logos and the help pages, so a new
// value changes far more than the buttons.
constexpr uint32_t kUI = 0x705030;      // buttons and windows
// (240, 192, 48). Read with red first, the same digits would give a light blue.
constexpr uint32_t kGold = 0x30C0F0;
// (232, 232, 232): the three bytes are equal, so this is the one named colour that looks the same
// in either byte order. Countdown digits and balloons use it.
constexpr uint32_t kLight = 0xE8E8E8;

// Short names keep the sprite rows on one line. Both collision kinds are plain integers, as are
// the sizes and the frame count beside them, so the compiler does not notice a value that lands in
// the wrong column.
constexpr int32_t R = kGameCollisionRectangle;
// Used for the whole paddles, their end parts, the three balls and the five items; every other row
// takes the rectangle, the ball trails included. The whole paddles must match their parts in
// width: a normal one is a centre of 6 and four parts of 12 on either side, 6 + 8 x 12 = 102, with
// its origin at half, 51. The long one gives 8 + 8 x 16 = 136 and the short one 4 + 8 x 8 = 68.
constexpr int32_t P = kGameCollisionPrecise;
using A = GameSpriteArt;

// After index and name come width, height, origin x and y, frames, collision kind, art, colour and
// the text in the art. A picture's corner is its position minus its origin. NICE! ends its slide
// at (-239, 43) with origin (-659, -262), so its corner is (420, 305); GREAT! at (889, 17) with
// (329, -492) gives (560, 509). Both lie between the walls at 386 and 894. The title heroines work
// alike: for one x, Ren covers x - 560 to x - 80 and Kotone x + 80 to x + 560. Rows may stand in
// any order, since BuildSprites places them by index.
const GameSpriteRow kSprites[] = {
    // Paddle parts (long, normal, short): centre, sides outwards, end.
    {kSpr_paddle_long_center, "spr_paddle_long_center", 8, 12, 4, 6, 1, R, A::PaddlePart, 0xE0C040, nullptr},
    {kSpr_paddle_long_side1, "spr_paddle_long_side1", 16, 12, 8, 6, 1, R, A::PaddlePart, 0xD0B040, nullptr},
    {kSpr_paddle_long_side2, "spr_paddle_long_side2", 16, 12, 8, 6, 1, R, A::PaddlePart, 0xC0A040, nullptr},
    {kSpr_paddle_long_side3, "spr_paddle_long_side3", 16, 12, 8, 6, 1, R, A::PaddlePart, 0xB09040, nullptr},
    {kSpr_paddle_long_end, "spr_paddle_long_end", 16, 12, 8, 6, 1, P, A::PaddlePart, 0xA08040, nullptr},
    {kSpr_paddle_normal_center, "spr_paddle_normal_center", 6, 12, 3, 6, 1, R, A::PaddlePart, 0x40C0E0, nullptr},
    {kSpr_paddle_normal_side1, "spr_paddle_normal_side1", 12, 12, 6, 6, 1, R, A::PaddlePart, 0x40B0D0, nullptr},
    {kSpr_paddle_normal_side2, "spr_paddle_normal_side2", 12, 12, 6, 6, 1, R, A::PaddlePart, 0x40A0C0, nullptr},
    {kSpr_paddle_normal_side3, "spr_paddle_normal_side3", 12, 12, 6, 6, 1, R, A::PaddlePart, 0x4090B0, nullptr},
    {kSpr_paddle_normal_end, "spr_paddle_normal_end", 12, 12, 6, 6, 1, P, A::PaddlePart, 0x4080A0, nullptr},
    {kSpr_paddle_short_center, "spr_paddle_short_center", 4, 12, 2, 6, 1, R, A::PaddlePart, 0x6060E0, nullptr},
    {kSpr_paddle_short_side1, "spr_paddle_short_side1", 8, 12, 4, 6, 1, R, A::PaddlePart, 0x6060D0, nullptr},
    {kSpr_paddle_short_side2, "spr_paddle_short_side2", 8, 12, 4, 6, 1, R, A::PaddlePart, 0x6060C0, nullptr},
    {kSpr_paddle_short_side3, "spr_paddle_short_side3", 8, 12, 4, 6, 1, R, A::PaddlePart, 0x6060B0, nullptr},
    {kSpr_paddle_short_end, "spr_paddle_short_end", 8, 12, 4, 6, 1, P, A::PaddlePart, 0x6060A0, nullptr},
    {kSpr_stage_cleared_mark, "spr_stage_cleared_mark", 48, 48, 0, 0, 1, R, A::ClearMark, kGold, "CLEAR"},
    {kSpr_ball_fireworks, "spr_ball_fireworks", 12, 12, 6, 6, 1, P, A::Ball, 0x2080FF, nullptr},
    {kSpr_ball_penetrate, "spr_ball_penetrate", 12, 12, 6, 6, 1, P, A::Ball, 0xFF4040, nullptr},
    {kSpr_ball, "spr_ball", 12, 12, 6, 6, 1, P, A::Ball, 0xF0F0F0, nullptr},
    {kSpr_game_bg_ren, "spr_game_bg_ren", 1280, 720, 0, 0, 1, R, A::Picture, kRen, nullptr},
    {kSpr_game_bg_kotone, "spr_game_bg_kotone", 1280, 720, 0, 0, 1, R, A::Picture, kKotone, nullptr},
    {kSpr_hint_all_clear, "spr_hint_all_clear", 362, 64, 0, 0, 1, R, A::Panel, 0x50A0F0, "ALL CLEAR! CLICK"},
    {kSpr_hint_3, "spr_hint_3", 362, 64, 0, 0, 1, R, A::Panel, 0x80C060, "CATCH THE ITEMS"},
    {kSpr_hint_2, "spr_hint_2", 362, 64, 0, 0, 1, R, A::Panel, 0x60C080, "BREAK 92% TO CLEAR"},
    {kSpr_hint_illustration, "spr_hint_illustration", 362, 64, 0, 0, 1, R, A::Panel, 0xC080F0, "CLICK: NEXT"},
    {kSpr_hint_1, "spr_hint_1", 362, 64, 0, 0, 1, R, A::Panel, 0x60A0C0, "MOVE WITH THE MOUSE"},
    {kSpr_hint_launch, "spr_hint_launch", 362, 64, 0, 0, 1, R, A::Panel, 0x4080E0, "CLICK TO LAUNCH"},
    {kSpr_game_info_ren, "spr_game_info_ren", 346, 380, 0, 0, 1, R, A::InfoPanel, kRen, "REN"},
    {kSpr_game_info_kotone, "spr_game_info_kotone", 346, 380, 0, 0, 1, R, A::InfoPanel, kKotone, "KOTONE"},
    {kSpr_item_divball, "spr_item_divball", 32, 16, 0, 0, 1, P, A::Item, 0x30C030, "D"},
    {kSpr_item_fireworks, "spr_item_fireworks", 32, 16, 0, 0, 1, P, A::Item, 0x2080FF, "F"},
    {kSpr_item_long, "spr_item_long", 32, 16, 0, 0, 1, P, A::Item, 0xE0A030, "L"},
    {kSpr_item_short, "spr_item_short", 32, 16, 0, 0, 1, P, A::Item, 0x3030E0, "S"},
    {kSpr_item_shot, "spr_item_shot", 32, 16, 0, 0, 1, P, A::Item, 0xE030E0, "G"},
    {kSpr_mask_block, "spr_mask_block", 12, 12, 0, 0, 1, R, A::Block, 0x3C8CDC, nullptr},
    {kSpr_paddle_long, "spr_paddle_long", 136, 12, 68, 6, 1, P, A::Paddle, 0xE0C040, nullptr},
    {kSpr_paddle_normal, "spr_paddle_normal", 102, 12, 51, 6, 1, P, A::Paddle, 0x40C0E0, nullptr},
    {kSpr_paddle_short, "spr_paddle_short", 68, 12, 34, 6, 1, P, A::Paddle, 0x6060E0, nullptr},
    {kSpr_ball_penetrate_trail, "spr_ball_penetrate_trail", 12, 12, 6, 6, 1, R, A::Ball, 0x8080FF, nullptr},
    {kSpr_option_volume_frame, "spr_option_volume_frame", 244, 28, 0, 0, 1, R, A::Frame, 0x909090, nullptr},
    {kSpr_option_volume_bar, "spr_option_volume_bar", 240, 24, 0, 0, 1, R, A::Bar, 0x40C0F0, nullptr},
    {kSpr_gallery_indicator, "spr_gallery_indicator", 16, 16, 8, 8, 2, R, A::Dot, 0xF0F0F0, nullptr},
    {kSpr_cloth_ren_0, "spr_cloth_ren_0", 508, 720, 0, 0, 1, R, A::StageCover, kRen, nullptr},
    {kSpr_cloth_ren_1, "spr_cloth_ren_1", 508, 720, 0, 0, 1, R, A::StageMiddle, kRen, nullptr},
    {kSpr_cloth_ren_2, "spr_cloth_ren_2", 508, 720, 0, 0, 1, R, A::StageFinale, kRen, nullptr},
    {kSpr_cloth_kotone_0, "spr_cloth_kotone_0", 508, 720, 0, 0, 1, R, A::StageCover, kKotone, nullptr},
    {kSpr_cloth_kotone_1, "spr_cloth_kotone_1", 508, 720, 0, 0, 1, R, A::StageMiddle, kKotone, nullptr},
    {kSpr_cloth_kotone_2, "spr_cloth_kotone_2", 508, 720, 0, 0, 1, R, A::StageFinale, kKotone, nullptr},

    // Objects' default sprites, by object.
    {kSprX_uc_check_button, "spr_uc_check_button", 28, 28, 0, 0, 2, R, A::RadioMark, kGold, nullptr},
    {kSprX_btn_back, "spr_btn_back", 160, 48, 80, 24, 1, R, A::Button, kUI, "BACK"},
    {kSprX_btn_gallery_arrow, "spr_btn_gallery_arrow", 64, 96, 32, 48, 1, R, A::Button, kUI, ">"},
    {kSprX_btn_gallery_arrow_left, "spr_btn_gallery_arrow_left", 64, 96, 32, 48, 1, R, A::Button, kUI, "<"},
    {kSprX_btn_gallery_arrow_right, "spr_btn_gallery_arrow_right", 64, 96, 32, 48, 1, R, A::Button, kUI, ">"},
    {kSprX_btn_game_close_option, "spr_btn_game_close_option", 200, 48, 100, 24, 1, R, A::Button, kUI, "CLOSE"},
    {kSprX_btn_dialog_yes, "spr_btn_dialog_yes", 200, 56, 100, 28, 1, R, A::Button, kUI, "YES"},
    {kSprX_btn_dialog_no, "spr_btn_dialog_no", 200, 56, 100, 28, 1, R, A::Button, kUI, "NO"},
    {18, "spr_btn_return_title", 200, 56, 100, 28, 1, R, A::Button, kUI, "TITLE"},
    {kSprX_btn_game_next_ren1, "spr_btn_game_next_ren1", 280, 400, 0, 0, 1, R, A::Heroine, kRen, "REN 1"},
    {20, "spr_btn_game_next_ren2", 280, 400, 0, 0, 1, R, A::HeroineCheer, kRen, "REN 2"},
    {21, "spr_btn_game_next_kotone1", 280, 400, 0, 0, 1, R, A::Heroine, kKotone, "KOTONE 1"},
    {22, "spr_btn_stageselect_close_option", 200, 48, 100, 24, 1, R, A::Button, kUI, "CLOSE"},
    {24, "spr_btn_stageselect_help", 200, 48, 100, 24, 1, R, A::Button, kUI, "HELP"},
    {25, "spr_btn_stageselect_ren1", 260, 520, 0, 0, 1, R, A::Heroine, kRen, "REN 1"},
    {kSprX_btn_stageselect_ren2, "spr_btn_stageselect_ren2", 260, 520, 0, 0, 1, R, A::HeroineCheer, kRen, "REN 2"},
    {kSprX_btn_stageselect_option, "spr_btn_stageselect_option", 200, 48, 100, 24, 1, R, A::Button, kUI, "OPTION"},
    {kSprX_btn_stageselect_kotone1, "spr_btn_stageselect_kotone1", 260, 520, 0, 0, 1, R, A::Heroine, kKotone,
     "KOTONE 1"},
    {kSprX_btn_stageselect_kotone2, "spr_btn_stageselect_kotone2", 260, 520, 0, 0, 1, R, A::HeroineCheer, kKotone,
     "KOTONE 2"},
    {kSprX_btn_stageselect_title, "spr_btn_stageselect_title", 200, 48, 100, 24, 1, R, A::Button, kUI, "TITLE"},
    {32, "spr_btn_game_next_kotone2", 280, 400, 0, 0, 1, R, A::HeroineCheer, kKotone, "KOTONE 2"},
    {33, "spr_btn_game_next_stageselect", 280, 400, 0, 0, 1, R, A::Panel, kUI, "STAGE SELECT"},
    {34, "spr_btn_screen_illust", 200, 56, 100, 28, 1, R, A::Button, kUI, "VIEW"},
    {43, "spr_o_option_main", 816, 578, 0, 0, 5, R, A::OptionWindow, kUI, nullptr},
    {44, "spr_o_ball_trails_fireworks", 8, 8, 4, 4, 1, R, A::Ball, 0x20C0FF, nullptr},
    {kSprX_o_ball_trails, "spr_o_ball_trails", 12, 12, 6, 6, 1, R, A::Ball, 0xC0C0C0, nullptr},
    {kSprX_o_intro_bg, "spr_o_intro_bg", 1280, 720, 0, 0, 1, R, A::Picture, 0xD8D8D8, nullptr},
    {kSprX_o_intro_circlename_1, "spr_o_intro_circlename_1", 130, 40, 65, 20, 1, R, A::Credit, kUI, "CORVID"},
    {kSprX_o_intro_circlename_2, "spr_o_intro_circlename_2", 130, 40, 65, 20, 1, R, A::Credit, kUI, "RUNNER"},
    {kSprX_o_intro_circlename_3, "spr_o_intro_circlename_3", 130, 40, 65, 20, 1, R, A::Credit, kUI, "RENDERER"},
    {kSprX_o_intro_circlename_4, "spr_o_intro_circlename_4", 130, 40, 65, 20, 1, R, A::Credit, kUI, "SOUND"},
    {52, "spr_o_intro_circlename_5", 130, 40, 65, 20, 1, R, A::Credit, kUI, "SCRIPTS"},
    {55, "spr_o_intro_logo", 640, 200, 320, 100, 1, R, A::Label, kUI, "CORVID"},
    {kSprX_o_pause_main, "spr_o_pause_main", 1280, 340, 0, 0, 1, R, A::Question, kUI,
     "RETURN TO THE TITLE?\nThe blocks broken on this stage are not kept."},
    {63, "spr_ui_continue_main", 1280, 212, 0, 0, 1, R, A::Question, kUI,
     "CONTINUE?\nYES plays this stage again with three lives; NO returns to the title."},
    {64, "spr_ui_game_next_window", 1200, 722, 0, 0, 1, R, A::NextWindow, kUI, "NEXT STAGE"},
    {65, "spr_o_shot", 4, 12, 2, 6, 1, R, A::Block, kGold, nullptr},
    {69, "spr_o_title_bg_ren", 480, 720, 560, 360, 1, R, A::TitleHeroine, kRen, "REN"},
    {70, "spr_o_title_bg_kotone", 480, 720, -80, 360, 1, R, A::TitleHeroine, kKotone, "KOTONE"},
    {72, "spr_o_title_btn_exit_game", 280, 52, 140, 26, 1, R, A::Button, kUI, "EXIT"},
    {kSprX_o_title_btn_gallery, "spr_o_title_btn_gallery", 280, 52, 140, 26, 1, R, A::Button, kUI, "GALLERY"},
    {74, "spr_o_title_btn_game_start", 280, 52, 140, 26, 1, R, A::Button, kUI, "GAME START"},
    {75, "spr_o_title_btn_help", 280, 52, 140, 26, 1, R, A::Button, kUI, "HELP"},
    {76, "spr_o_title_btn_option", 280, 52, 140, 26, 1, R, A::Button, kUI, "OPTION"},
    {78, "spr_o_title_btn_close_option", 200, 48, 100, 24, 1, R, A::Button, kUI, "CLOSE"},
    {80, "spr_o_title_logo", 640, 200, 320, 100, 1, R, A::Label, kUI, "CORVID"},
    // The clean-hit pair slides in on elastic easings from places the scripts
    // fix: these origins keep NICE! and GREAT! apart, and both below the STAGE
    // CLEAR banner at its largest, wherever the easings overshoot.
    {82, "spr_perfome_cleanhit_left", 300, 90, -659, -262, 1, R, A::Label, kGold, "NICE!"},
    {83, "spr_perfome_cleanhit_right", 300, 90, 329, -492, 1, R, A::Label, kGold, "GREAT!"},
    {84, "spr_perfome_game_fireworks", 96, 96, 48, 48, 1, R, A::Circle, kGold, nullptr},
    {96, "spr_ui_help_frame_1", 1280, 720, 640, 360, 1, R, A::HelpMove, kUI, "HOW TO PLAY: MOVE AND LAUNCH"},
    {99, "spr_ui_help_frame_2", 1280, 720, 640, 360, 1, R, A::HelpUncover, kUI, "HOW TO PLAY: UNCOVER THE PICTURE"},
    {100, "spr_ui_game_countdown_1", 160, 200, 80, 100, 1, R, A::Digit, kLight, "1"},
    {101, "spr_ui_game_countdown_2", 160, 200, 80, 100, 1, R, A::Digit, kLight, "2"},
    {102, "spr_ui_game_countdown_3", 160, 200, 80, 100, 1, R, A::Digit, kLight, "3"},
    {103, "spr_ui_help_frame_3", 1280, 720, 640, 360, 1, R, A::HelpItems, kUI, "HOW TO PLAY: ITEMS"},
    {104, "spr_ui_help_frame_4", 1280, 720, 640, 360, 1, R, A::HelpLives, kUI, "HOW TO PLAY: LIVES AND PAUSE"},
    {105, "spr_ui_unlock_main", 640, 360, 320, 180, 1, R, A::Panel, kUI, "UNLOCKED"},
    {112, "spr_ui_game_miss", 294, 104, 0, 0, 1, R, A::Banner, 0x3030C0, "MISS"},
    // The heroine and her balloon rise right of the STAGE CLEAR banner at its
    // largest, inside the screen. Her card ends above the screen's bottom
    // where she rests (y 230 and 260), its name at the bottom: the balloon
    // rises at her head, over the card's top.
    {113, "spr_ui_game_perfome_actor_ren", 340, 460, -40, 0, 1, R, A::HeroineReaction, kRen, "REN"},
    {kSprX_ui_game_perfome_actor_ren_baloon, "spr_ui_game_perfome_actor_ren_baloon", 240, 120, -44, 0, 1, R, A::Panel,
     kLight, "NICE SHOT!"},
    {kSprX_ui_game_perfome_actor_kotone, "spr_ui_game_perfome_actor_kotone", 340, 460, -40, 0, 1, R, A::HeroineReaction,
     kKotone, "KOTONE"},
    {kSprX_ui_game_perfome_actor_kotone_baloon, "spr_ui_game_perfome_actor_kotone_baloon", 240, 120, -44, 0, 1, R,
     A::Panel, kLight, "NICE SHOT!"},
    {kSprX_ui_game_gameover, "spr_ui_game_gameover", 690, 104, 0, 0, 1, R, A::Banner, 0x3030C0, "GAME OVER"},
    {kSprX_ui_game_continue_count, "spr_ui_game_continue_count", 320, 120, 160, 60, 1, R, A::Label, kLight, "CONTINUE"},
    {kSprX_ui_game_perfome_stagestart, "spr_ui_game_perfome_stagestart", 440, 120, 220, 60, 1, R, A::Banner, kGold,
     "STAGE START"},
    {kSprX_ui_game_perfome_stageclear, "spr_ui_game_perfome_stageclear", 440, 120, 220, 60, 1, R, A::Banner, kGold,
     "STAGE CLEAR"},
    {121, "spr_ui_game_title", 347, 56, 0, 0, 1, R, A::Label, kUI, "BLOCK BREAK"},
    {122, "spr_ui_game_perfome_bitmore_ren", 360, 540, 0, 0, 1, R, A::HeroineCheer, kRen, "REN"},
    {123, "spr_ui_game_perfome_bitmore_kotone", 360, 540, 0, 0, 1, R, A::HeroineCheer, kKotone, "KOTONE"},
    {124, "spr_ui_game_perfome_bitmore_baloon", 240, 120, 0, 0, 1, R, A::Panel, kLight, "ALMOST!"},
    {127, "spr_ui_stageselect_front", 1280, 720, 0, 0, 1, R, A::Frame, kLight, nullptr},
    {129, "spr_ui_stagselect_bg_circle", 1280, 720, 0, 0, 1, R, A::CircleField, 0xD0B0A0, nullptr},
};

// ---------------------------------------------------------------------------
// Sounds

using F = GameSoundFormat;

// The five music tracks are the only Ogg rows and the only ones with the first flag set; the
// effects are Wav with that flag off. The second flag is off just in the five snd_unused rows.
// Those rows hold places open: snd_unused_7 stands at position 7 and snd_unused_16 at position 16,
// counted from zero. Taking one out would move each later sound up by one position, away from the
// number it has now. The table goes out as written, with no step that would sort it or fill a gap.
const GameSoundRow kSounds[] = {
    {kSnd_unused_0, "snd_unused_0", F::Wav, false, false},
    {kSnd_bgm_game_1, "snd_bgm_game_1", F::Ogg, true, true},
    {kSnd_bgm_game_2, "snd_bgm_game_2", F::Ogg, true, true},
    {kSnd_bgm_game_3, "snd_bgm_game_3", F::Ogg, true, true},
    {kSnd_bgm_stageselect, "snd_bgm_stageselect", F::Ogg, true, true},
    {kSnd_bgm_title, "snd_bgm_title", F::Ogg, true, true},
    {kSnd_click, "snd_click", F::Wav, false, true},
    {kSnd_unused_7, "snd_unused_7", F::Wav, false, false},
    {kSnd_countdown, "snd_countdown", F::Wav, false, true},
    {kSnd_divball, "snd_divball", F::Wav, false, true},
    {kSnd_stage_clear, "snd_stage_clear", F::Wav, false, true},
    {kSnd_gameover, "snd_gameover", F::Wav, false, true},
    {kSnd_unused_12, "snd_unused_12", F::Wav, false, false},
    {kSnd_unused_13, "snd_unused_13", F::Wav, false, false},
    {kSnd_miss, "snd_miss", F::Wav, false, true},
    {kSnd_stage_start, "snd_stage_start", F::Wav, false, true},
    {kSnd_unused_16, "snd_unused_16", F::Wav, false, false},
    {kSnd_fireworks_burst, "snd_fireworks_burst", F::Wav, false, true},
    {kSnd_block_hit, "snd_block_hit", F::Wav, false, true},
    {kSnd_paddle_hit, "snd_paddle_hit", F::Wav, false, true},
    {kSnd_paddle_center_hit, "snd_paddle_center_hit", F::Wav, false, true},
    {kSnd_wall_hit, "snd_wall_hit", F::Wav, false, true},
    {kSnd_paddle_grow, "snd_paddle_grow", F::Wav, false, true},
    {kSnd_paddle_shrink, "snd_paddle_shrink", F::Wav, false, true},
    {kSnd_item_shot, "snd_item_shot", F::Wav, false, true},
    {kSnd_shot, "snd_shot", F::Wav, false, true},
    {kSnd_fireworks_start, "snd_fireworks_start", F::Wav, false, true},
};
// 27 rows, placeholders included. A sound put into a free place replaces its snd_unused row, and
// the count stays as it is; a sound added at the end needs a higher kGameSoundCount.
static_assert(sizeof kSounds / sizeof kSounds[0] == kGameSoundCount);

// ---------------------------------------------------------------------------
// Fonts

const GameFontRow kFonts[] = {
    {kFnt_hud, "fnt_hud", "DejaVu Sans", 24, true, false},
    {kFnt_option_title, "fnt_option_title", "IPAGothic", 32, false, true},
    {kFnt_option_text, "fnt_option_text", "IPAGothic", 24, false, true},
    {kFnt_timer, "fnt_timer", "DejaVu Sans", 22, true, false},
};
// The two flags go with the face in these four rows: true and false for DejaVu Sans, false and
// true for IPAGothic, a Japanese typeface. A row that changes its face should have its flags
// looked at as well. The faces are given by name, so a misspelt one still compiles.
static_assert(sizeof kFonts / sizeof kFonts[0] == kGameFontCount);

// ---------------------------------------------------------------------------
// Rooms

const GameRoomRow kRooms[] = {
    {kRoom_r_initialize, "r_initialize", 1280, 720, 60, "csl_Room_r_initialize_Create"},
    {kRoom_r_intro, "r_intro", 1280, 720, 60, "csl_Room_r_intro_Create"},
    {kRoom_r_title, "r_title", 1280, 720, 60, "csl_Room_r_title_Create"},
    // White: its background is drawn multiplied into the room's colour.
    {kRoom_r_stageselect, "r_stageselect", 1280, 720, 60, "csl_Room_r_stageselect_Create", 0xFFFFFF},
    {kRoom_r_game, "r_game", 1280, 720, 60, "csl_Room_r_game_Create"},
    {kRoom_r_nextstage, "r_nextstage", 1280, 720, 60, "csl_Room_r_nextstage_Create"},
};
// The creation functions are given as text, so a misspelt name passes the compiler and this check
// alike. Only r_stageselect fills in the last column; the other five rooms leave it out and get
// the value GameRoomRow gives an omitted member. White suits a multiplied picture because each
// channel is then multiplied by one and keeps its value. All six rooms are 1280 x 720, the size
// the full-screen sprites above are drawn for, so another room size would need new pictures.
static_assert(sizeof kRooms / sizeof kRooms[0] == kGameRoomCount);

// Every sprite index from 0 to the highest: the rows above in their places,
// named placeholders ("spr_unused_<n>", one transparent pixel) between them.
std::vector<GameSpriteRow> BuildSprites() {
  // Starting at zero means the table has at least one row, even if kSprites held none.
  int32_t highest = 0;
  // The whole list has to be searched because the rows are not sorted by index: the last one is
  // number 129, while the stage clear banner further up has 171. Taking the last row's index would
  // make the table too short for the copy at the end.
  for (const GameSpriteRow& r : kSprites) highest = r.index > highest ? r.index : highest;
  // Static because the rows keep bare pointers into these strings and outlive this call. With a
  // local vector, each placeholder name would point to freed memory as soon as the function
  // returned.
  static std::vector<std::string> s_names;  // storage of the placeholders' names
  // Sized in full before the first pointer is taken. Strings added one by one would make the
  // vector move its contents, and short names are commonly stored inside the string object itself,
  // so pointers handed out earlier would go stale.
  s_names.resize(static_cast<size_t>(highest) + 1);
  // The extra one is for index zero: a highest index of 171 needs 172 rows.
  std::vector<GameSpriteRow> table(static_cast<size_t>(highest) + 1);
  // Runs up to and including the highest index, and fills places that a real row takes over later
  // too. That spares a test for which indices are in use.
  for (int32_t i = 0; i <= highest; ++i) {
    // The number in the name is the position, so place 7 would be called "spr_unused_7" and no two
    // placeholders share a name.
    s_names[i] = "spr_unused_" + std::to_string(i);
    // The name's pointer is taken only after the assignment above, which may give the string a new
    // buffer. A placeholder carries its own index and a size of 1 x 1, so a lookup of a gap finds
    // a complete row with a non-zero size and no text.
    table[i] = GameSpriteRow{i, s_names[i].c_str(), 1, 1, 0, 0, 1, R, A::Empty, 0, nullptr};
  }
  // Has to come after the loop, which would otherwise overwrite the real rows with placeholders.
  // The index is used without a check: the search above covers the upper end, and a row must not
  // be negative, so kNone can't stand in the index column. If two rows have one index, the later
  // replaces the earlier without a message.
  for (const GameSpriteRow& r : kSprites) table[r.index] = r;
  // Returning the vector by value leaves the names intact, since they point to string literals or
  // into s_names and not into the table itself.
  return table;
}

}  // namespace

// The count comes from the array's own size, so a new row needs no change here. This division
// works on a real array only; on a pointer it would give a wrong number.
GameRows<GameObjectRow> GameResources_Objects() { return {kObjects, sizeof kObjects / sizeof kObjects[0]}; }

// Does its work on the first call only: the language runs a local static's initializer once, even
// if several threads arrive together. Later calls return the same pointer and count.
GameRows<GameSpriteRow> GameResources_Sprites() {
  // Const, so the vector is not resized after it is built and the pointer handed out below keeps
  // its target. BuildSprites is called from here alone; a second run would rewrite the shared
  // names under the first table.
  static const std::vector<GameSpriteRow> s_table = BuildSprites();
  // The count is the highest index plus one, placeholders included, and so larger than the number
  // of rows written in kSprites wherever indices were skipped.
  return {s_table.data(), s_table.size()};
}

// Rows come out in written order, with the snd_unused entries among them, so a caller that goes
// through the table meets those too.
GameRows<GameSoundRow> GameResources_Sounds() { return {kSounds, sizeof kSounds / sizeof kSounds[0]}; }
// Points straight at the constant array, so nothing is built and the caller has nothing to free.
GameRows<GameFontRow> GameResources_Fonts() { return {kFonts, sizeof kFonts / sizeof kFonts[0]}; }
// The rows keep the order in which they are written, with r_initialize first; reordering them
// changes what callers see, though the count check would still pass.
GameRows<GameRoomRow> GameResources_Rooms() { return {kRooms, sizeof kRooms / sizeof kRooms[0]}; }
