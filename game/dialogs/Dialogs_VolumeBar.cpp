// The option dialog's volume bars: bar_option_volume (a uc_bar over 0..100
// with a frame drawn behind it; its Step runs the fades, then the wheel and
// the mouse, then floors the value) and its three leaves, which load their
// volume from the system singleton when they are created.
//
// A stored volume is rounded to whole per cent when it is loaded: 0.29 × 100
// is 28.999..., which the floor of the next step would make 28, and the
// dialog would store (and save) 0.28 without the player touching the bar.
// Drags and the wheel keep the floor.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_volume_bar {
namespace {

constexpr char kCreate[] = "csl_Object_bar_option_volume_Create_0";
constexpr char kStep[] = "csl_Object_bar_option_volume_Step_0";
constexpr char kDraw[] = "csl_Object_bar_option_volume_Draw_0";

constexpr int32_t kWhite = 16777215;

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_xBG"), c.Get(GS_VAR("x")) - 2);
  c.Set(GS_VAR("_yBG"), c.Get(GS_VAR("y")) - 2);
  c.Set(GS_VAR("_sprBG"), kSpr_option_volume_frame);
  c.CallMethod(GS_VAR("setup_bar"), 100, 0);
  c.CallMethod(GS_VAR("set_value"), 80);
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("_change_value"));
  c.Set(GS_VAR("_value"), c.Call(GS_FN("floor"), c.Get(GS_VAR("_value"))));
}

// The frame, then the left part of the bar as wide as the value's share.
GS_EVENT(Draw, kDraw) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  const gs::Value xs = c.Get(GS_VAR("image_xscale")), ys = c.Get(GS_VAR("image_yscale"));
  const gs::Value alpha = c.Get(GS_VAR("image_alpha"));
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("_sprBG")), 0, c.Get(GS_VAR("_xBG")), c.Get(GS_VAR("_yBG")), xs, ys,
         c.Get(GS_VAR("image_angle")), kWhite, alpha);
  const gs::Value fill = c.Get(GS_VAR("_value")) / c.Get(GS_VAR("MAX_VALUE")) * c.Get(GS_VAR("sprite_width"));
  c.CallList(GS_FN("draw_sprite_part_ext"),
             {c.Get(GS_VAR("sprite_index")), c.Get(GS_VAR("image_index")), 0, 0, fill, c.Get(GS_VAR("sprite_height")),
              c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), xs, ys, kWhite, alpha});
}

void LoadVolume(const gs::Ctx& c, gs::VarSite& getter) {
  c.Inherited();
  const gs::Value volume = c.Global(GS_VAR("System")).CallMethod(c, getter);
  c.CallMethod(GS_VAR("set_value"), c.Call(GS_FN("round"), volume * 100));
}

GS_EVENT(MasterCreate, "csl_Object_bar_option_vol_master_Create_0") { LoadVolume(c, GS_VAR("get_volume_master")); }
GS_EVENT(MusicCreate, "csl_Object_bar_option_vol_music_Create_0") { LoadVolume(c, GS_VAR("get_volume_bgm")); }
GS_EVENT(SseCreate, "csl_Object_bar_option_vol_sse_Create_0") { LoadVolume(c, GS_VAR("get_volume_se")); }

}  // namespace
}  // namespace dialogs_volume_bar

GameCodeList Dialogs_VolumeBarCode() {
  using namespace dialogs_volume_bar;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create),
      NativeCode_Event(kStep, Step),
      NativeCode_Event(kDraw, Draw),
      NativeCode_Event("csl_Object_bar_option_vol_master_Create_0", MasterCreate),
      NativeCode_Event("csl_Object_bar_option_vol_music_Create_0", MusicCreate),
      NativeCode_Event("csl_Object_bar_option_vol_sse_Create_0", SseCreate),
  };
  return GameCode_List(kEntries);
}
