// The null dialog back end: no display. Every dialog is cancelled at once (a
// message counts as answered, OK being its only button) with a line on the
// debug console naming it, so a game that asks never waits.
#include <string>

#include "Base/Base_Console.h"
#include "Dialog/Dialog.h"

namespace {

class DialogNull final : public IDialogBackend {
 public:
  const char* Name() const override { return "null"; }
  const char* LastError() const override { return ""; }
  bool Start() override { return true; }
  int32_t LineHeight() const override { return kDialogFixedLineHeight; }
  int32_t TextWidth(std::string_view text) const override { return Dialog_FixedTextWidth(text); }

  DialogAnswer RunModal(const DialogRequest& request) override { return Cancel(request); }

  bool Open(const DialogRequest& request) override {
    if (m_open) return false;
    m_open = true;
    m_openKind = request.kind;
    m_openCaption = request.caption;
    return true;
  }
  bool IsOpen() const override { return m_open; }
  bool Poll(DialogAnswer* answer) override {
    if (!m_open) return false;
    m_open = false;
    DialogRequest request;
    request.kind = m_openKind;
    request.caption = m_openCaption;
    const DialogAnswer cancelled = Cancel(request);
    if (answer) *answer = cancelled;
    return true;
  }
  void Close() override { m_open = false; }

  bool PickFile(const FilePickRequest& request, std::string*) override {
    g_pDebugConsole->Output("No display for dialogs: the %s file picker \"%s\" is cancelled\n",
                            request.save ? "save" : "open", request.title.c_str());
    return false;
  }

 private:
  static DialogAnswer Cancel(const DialogRequest& request) {
    g_pDebugConsole->Output("No display for dialogs: the %s \"%s\" is cancelled\n", Dialog_KindName(request.kind),
                            request.caption.c_str());
    DialogAnswer answer;
    answer.ok = request.kind == DialogKind::Message;
    return answer;
  }

  bool m_open = false;
  DialogKind m_openKind = DialogKind::Message;
  std::string m_openCaption;
};

}  // namespace

std::unique_ptr<IDialogBackend> Dialog_CreateNullBackend() { return std::make_unique<DialogNull>(); }
