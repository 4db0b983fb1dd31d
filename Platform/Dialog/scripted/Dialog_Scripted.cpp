// The scripted dialog back end (see Dialog_Scripted.h).
#include "Dialog/scripted/Dialog_Scripted.h"

void DialogScripted::QueueOk(const std::string& text, const std::string& password) {
  DialogAnswer answer;
  answer.ok = true;
  answer.text = text;
  answer.password = password;
  m_answers.push_back(std::move(answer));
}

void DialogScripted::Record(const DialogRequest& request) {
  m_shown.push_back(request);
  m_shown.back().password.clear();
}

// Doesn't look at m_open and shares its queue with Poll: with answers A and B queued and a
// non-modal dialog open, RunModal takes A and the next Poll gets B.
DialogAnswer DialogScripted::RunModal(const DialogRequest& request) {
  Record(request);
  ++m_modalCount;
  if (m_answers.empty()) return DialogAnswer{};
  DialogAnswer answer = std::move(m_answers.front());
  m_answers.pop_front();
  return answer;
}

bool DialogScripted::Open(const DialogRequest& request) {
  // Refused before Record, so a second Open leaves no entry in Shown().
  if (m_open) return false;
  Record(request);
  m_open = true;
  return true;
}

bool DialogScripted::Poll(DialogAnswer* answer) {
  if (!m_open || m_answers.empty()) return false;
  // A null answer still uses up the queued one and closes the dialog.
  if (answer) *answer = std::move(m_answers.front());
  m_answers.pop_front();
  m_open = false;
  return true;
}

bool DialogScripted::PickFile(const FilePickRequest& request, std::string* path) {
  m_pickers.push_back(request);
  if (m_picks.empty()) return false;
  std::optional<std::string> pick = std::move(m_picks.front());
  m_picks.pop_front();
  // An empty pick is used up as well: after nullopt and "a" are queued, one picker is cancelled
  // and the next gives "a".
  if (!pick) return false;
  if (path) *path = *pick;
  return true;
}

std::unique_ptr<IDialogBackend> Dialog_CreateScriptedBackend() { return std::make_unique<DialogScripted>(); }
