// What the scenes' compiled functions share: each object's file lists its own
// compiled functions, which Scenes_Code.cpp joins in a fixed order, and the
// steps several scene objects repeat word for word.
//
// A method defined in an object's Create event is a script-form function
// named "csl_Script_anon@<source offset>@csl_Object_<object>_Create_0"; the
// Create binds it to the instance under the method's own name.
#pragma once

#include "GameCode.h"
#include "library/GameScript.h"

// Each object's compiled functions, in code-index order.
GameCodeList Scenes_IntroFillScreenCode();    // o_intro_fill_screen
GameCodeList Scenes_TitleFillScreenCode();    // o_title_fill_screen
GameCodeList Scenes_FillBackCode();           // fill_stageselect_back
GameCodeList Scenes_FillFrontCode();          // fill_stageselect_front
GameCodeList Scenes_GalleryFillScreenCode();  // ui_gallery_prof_fill_screen
GameCodeList Scenes_BtnBackCode();            // btn_back
GameCodeList Scenes_BtnGalleryArrowCode();    // btn_gallery_arrow (and its two children)
GameCodeList Scenes_GalleryIndicatorCode();   // ui_gallery_indicator
GameCodeList Scenes_UnlockMainCode();         // ui_unlock_main
GameCodeList Scenes_TitleHeroineCode();       // o_title_bg_heroin
GameCodeList Scenes_TitleLogoCode();          // o_title_logo
GameCodeList Scenes_TitleButtonCode();        // o_title_btn
GameCodeList Scenes_StageSelectCharaCode();   // gui_stageselect_chara
GameCodeList Scenes_StageSelectRen1Code();    // btn_stageselect_ren1
GameCodeList Scenes_StageSelectRen2Code();    // btn_stageselect_ren2
GameCodeList Scenes_StageSelectKotone1Code(); // btn_stageselect_kotone1
GameCodeList Scenes_StageSelectKotone2Code(); // btn_stageselect_kotone2
GameCodeList Scenes_StageSelectButtonCode();  // gui_stageselect_btn
GameCodeList Scenes_StageSelectFrontCode();   // ui_stageselect_front
GameCodeList Scenes_TitleBackgroundCode();    // o_title_bg
GameCodeList Scenes_TitleBackgroundCircleCode();  // o_title_bg_circle
GameCodeList Scenes_StageSelectBackgroundCode();  // ui_stagselect_bg_circle
GameCodeList Scenes_IntroBackgroundCode();    // o_intro_bg
GameCodeList Scenes_IntroLogoCode();          // o_intro_logo
GameCodeList Scenes_IntroCircleNameCode();    // o_intro_circlename
GameCodeList Scenes_IntroCode();              // scn_intro
GameCodeList Scenes_TitleCode();              // scn_title
GameCodeList Scenes_StageSelectCode();        // scn_stageselect

namespace scenes {

// <member>.<method>(): a method of the instance held in a variable.
gs::Value On(const gs::Ctx& c, gs::VarSite& member, gs::VarSite& method);
// phase_func = <the method held in `phase`>
void Next(const gs::Ctx& c, gs::VarSite& phase);

// A menu scene's option dialog (`option`) and the button that closes it
// (`btnCloseOption`): opened with the button faded in from the start, closed
// with the button fading out.
void OpenOption(const gs::Ctx& c);
void CloseOption(const gs::Ctx& c);

// A menu scene's music: System's stop_bgm, then its play_bgm of `sound` (so
// the piece starts from its beginning even when it was already playing).
void RestartBgm(const gs::Ctx& c, int32_t sound);

// A fader's Create after event_inherited: both fades prepared to the peak,
// then switched on (drawn at alpha 0 until a fade starts).
void FaderSetup(const gs::Ctx& c, const gs::Value& peak, int inSteps, int inEase, int outSteps, int outEase);

// The buttons' hover growth: one grow from the resting size on each entry
// of the pointer (only after it has left once), one shrink from the size
// reached on each exit; starts nothing otherwise.
void HoverScale(const gs::Ctx& c);

}  // namespace scenes
