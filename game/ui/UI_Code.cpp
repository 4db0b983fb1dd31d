// The game's widget kit: the compiled functions of this subsystem, in
// code-index order (each source file's list in turn; keep the order and
// append).
#include "ui/UI_Script.h"

#include <vector>

GameCodeList GameUI_CodeList() {
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    for (GameCodeList list : {UI_EntityCode(), UI_ImageCode(), UI_ControlsCode(), UI_RadioCode(), UI_BarCode()}) {
      all.insert(all.end(), list.entries, list.entries + list.count);
    }
    return all;
  }();
  return GameCodeList{s_entries.data(), s_entries.size()};
}
