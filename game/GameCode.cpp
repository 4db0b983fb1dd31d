// The game's one code table: the subsystems' lists joined in order.
#include "GameCode.h"

#include <vector>

// Builds a vector of all seven lists' entries once, in a lambda, then a table from its data
// pointer and size; the vector is a const static, so that pointer stays good.
const NativeCodeTable& Game_CodeTable() {
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    for (GameCodeList list : {GameLibrary_CodeList(), GameUI_CodeList(), GamePlay_CodeList(), GameStage_CodeList(),
                              GameInGame_CodeList(), GameScenes_CodeList(), GameDialogs_CodeList()}) {
      all.insert(all.end(), list.entries, list.entries + list.count);
    }
    return all;
  }();
  static const NativeCodeTable s_table{s_entries.data(), static_cast<uint32_t>(s_entries.size())};
  return s_table;
}
