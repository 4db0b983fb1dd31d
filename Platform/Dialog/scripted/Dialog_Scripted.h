// The scripted dialog back end, for tests (chosen only when named): the test
// queues answers, oldest first, and every dialog takes the next one. A modal
// dialog with no answer queued is cancelled; a non-modal one stays open until
// an answer is queued and the pump polls it. Every dialog shown (modal or
// not) and every picker is recorded, in order, with its request.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Dialog/Dialog.h"

class DialogScripted final : public IDialogBackend {
 public:
  // The answers the next dialogs take, oldest first.
  void QueueAnswer(const DialogAnswer& answer) { m_answers.push_back(answer); }
  void QueueOk(const std::string& text = "", const std::string& password = "");
  void QueueCancel() { m_answers.push_back(DialogAnswer{}); }
  // The path the next picker gives; none cancels it.
  void QueuePick(std::optional<std::string> path) { m_picks.push_back(std::move(path)); }
  size_t PendingAnswers() const { return m_answers.size(); }

  // Every dialog shown so far, modal ones included, in order (passwords are
  // kept blank: the back end keeps no copy of one).
  const std::vector<DialogRequest>& Shown() const { return m_shown; }
  const std::vector<FilePickRequest>& Pickers() const { return m_pickers; }
  int ModalCount() const { return m_modalCount; }

  const char* Name() const override { return "scripted"; }
  const char* LastError() const override { return ""; }
  bool Start() override { return true; }
  int32_t LineHeight() const override { return kDialogFixedLineHeight; }
  int32_t TextWidth(std::string_view text) const override { return Dialog_FixedTextWidth(text); }
  DialogAnswer RunModal(const DialogRequest& request) override;
  bool Open(const DialogRequest& request) override;
  bool IsOpen() const override { return m_open; }
  bool Poll(DialogAnswer* answer) override;
  void Close() override { m_open = false; }
  bool PickFile(const FilePickRequest& request, std::string* path) override;

 private:
  void Record(const DialogRequest& request);

  std::deque<DialogAnswer> m_answers;
  std::deque<std::optional<std::string>> m_picks;
  std::vector<DialogRequest> m_shown;
  std::vector<FilePickRequest> m_pickers;
  int m_modalCount = 0;
  bool m_open = false;
};
