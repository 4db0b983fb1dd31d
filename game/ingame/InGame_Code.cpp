// The game room's controller and HUD: the compiled functions of this
// subsystem, in code-index order (each source file's list in turn; keep the
// order and append).
#include "ingame/InGame_Script.h"

#include <vector>

GameCodeList GameInGame_CodeList() {
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    for (GameCodeList list : {InGame_ControllerCode(), InGame_BackdropCode(), InGame_FillCode(), InGame_InfoCode(),
                              InGame_LabelCode(), InGame_BannerCode(), InGame_StageAnnounceCode(),
                              InGame_ActorCode(), InGame_BitmoreCode()}) {
      all.insert(all.end(), list.entries, list.entries + list.count);
    }
    return all;
  }();
  return GameCodeList{s_entries.data(), s_entries.size()};
}
