// The modal dialogs: the compiled functions of this subsystem, in code-index
// order (each source file's list in turn; keep the order and append).
#include "dialogs/Dialogs.h"

GameCodeList GameDialogs_CodeList() {
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    for (GameCodeList list : {Dialogs_FillScreenCode(), Dialogs_WindowCode(),
                              Dialogs_OptionBtnCode(), Dialogs_AreaButtonCode(), Dialogs_ConfirmCode(),
                              Dialogs_NextStageCode(), Dialogs_OptionTextCode(),
                              Dialogs_VolumeBarCode(), Dialogs_OptionCode(), Dialogs_HelpFrameCode(),
                              Dialogs_HelpCode()}) {
      all.insert(all.end(), list.entries, list.entries + list.count);
    }
    return all;
  }();
  return GameCodeList{s_entries.data(), s_entries.size()};
}
