// The intro, title, stage-select and gallery scenes: the compiled functions
// of this subsystem, in code-index order (each object's list in turn; keep
// the order and append).
#include "scenes/Scenes_Script.h"

#include <vector>

// Joins the scene objects' separate code lists into one table and returns a pointer and a count
// that describe it. The table is built on the first call and later calls return the same storage,
// so the result can be kept and must not be freed. An entry's place depends on the order of the
// lists and on the length of every list before it, so a new list belongs at the end.
GameCodeList GameScenes_CodeList() {
  // A static local runs the lambda once, even if several threads make the first call together. It
  // is const, so the vector cannot regrow and the data pointer handed out below stays valid.
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    // The lists differ in length, so positions shift by entries and not by objects. If
    // Scenes_FillBackCode's single entry lands at n, the front cover is n+1, the gallery fill n+2,
    // btn_back n+3 to n+5, the arrow n+6 to n+8 and the indicator n+9 to n+14. One more entry in
    // btn_back would move everything after it by one.
    for (GameCodeList list : {Scenes_IntroFillScreenCode(), Scenes_TitleFillScreenCode(), Scenes_FillBackCode(),
                              Scenes_FillFrontCode(), Scenes_GalleryFillScreenCode(), Scenes_BtnBackCode(),
                              Scenes_BtnGalleryArrowCode(), Scenes_GalleryIndicatorCode(), Scenes_UnlockMainCode(),
                              Scenes_TitleHeroineCode(), Scenes_TitleLogoCode(), Scenes_TitleButtonCode(),
                              Scenes_StageSelectCharaCode(), Scenes_StageSelectRen1Code(),
                              Scenes_StageSelectRen2Code(), Scenes_StageSelectKotone1Code(),
                              Scenes_StageSelectKotone2Code(), Scenes_StageSelectButtonCode(),
                              Scenes_StageSelectFrontCode(), Scenes_TitleBackgroundCode(),
                              Scenes_TitleBackgroundCircleCode(), Scenes_StageSelectBackgroundCode(),
                              Scenes_IntroBackgroundCode(), Scenes_IntroLogoCode(), Scenes_IntroCircleNameCode(),
                              Scenes_IntroCode(), Scenes_TitleCode(),
                              Scenes_StageSelectCode()}) {
      // Copies the entries themselves, so the joined table does not depend on the arrays they came
      // from; a list with a count of zero adds nothing.
      all.insert(all.end(), list.entries, list.entries + list.count);
    }
    return all;
  }();
  return GameCodeList{s_entries.data(), s_entries.size()};
}
