// Message boxes and dialogs (see IO_Dialogs.h).
#include "IO/IO_Dialogs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Renderer/Renderer_Device.h"
#include "Platform/MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Window/Window_QuitSignal.h"

namespace {

std::unique_ptr<IDialogBackend> s_backend;

// The dialog queue, newest first; the request whose dialog is on screen (the
// oldest, until it is answered).
DIALOG_REQ_CONTEXT* s_queue = nullptr;
DIALOG_REQ_CONTEXT* s_shown = nullptr;

// ---------------------------------------------------------------------------
// Templates, in dialog units (a quarter of the font's average character
// width across, an eighth of its line height down).

struct DuRect {
  int32_t x, y, w, h;
};
struct Template {
  int32_t width, height;
  DuRect label, edit, password, ok, cancel;
};
constexpr Template kInputQuery = {319, 74, {17, 16, 248, 8}, {17, 27, 282, 14}, {}, {205, 53, 50, 14}, {262, 53, 50, 14}};
constexpr Template kQuestion = {319, 74, {17, 16, 286, 30}, {}, {}, {60, 53, 50, 14}, {211, 53, 50, 14}};
constexpr Template kMessage = {316, 92, {17, 14, 279, 51}, {}, {}, {259, 71, 50, 14}, {}};
// The login form's label is its "Username" label; "Password" sits at the
// password field's height.
constexpr Template kLogin = {197, 82, {14, 20, 38, 12}, {55, 20, 124, 14}, {55, 38, 123, 14}, {7, 61, 50, 14},
                             {140, 61, 50, 14}};

const Template& TemplateOf(DialogKind kind) {
  switch (kind) {
    case DialogKind::TextInput: return kInputQuery;
    case DialogKind::Question: return kQuestion;
    case DialogKind::Message: return kMessage;
    case DialogKind::Login: return kLogin;
  }
  return kMessage;
}

// Bytes of the UTF-8 character that starts with `lead` (1 for a byte that
// starts none, so malformed text still moves on).
size_t CharBytes(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The characters of a text, as byte lengths.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(CharBytes(static_cast<unsigned char>(text[i])), text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Lines one paragraph (no line feed) takes when wrapped at `width`: at spaces,
// and inside a word that is wider than a whole line.
int32_t WrappedLines(std::string_view line, int32_t width, const IDialogBackend& font) {
  if (width <= 0) return 1;
  int32_t lines = 1;
  std::string current;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(pos, end - pos);
    const std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
    if (font.TextWidth(candidate) <= width) {
      current = candidate;
    } else {
      if (!current.empty()) ++lines;
      current.clear();
      // A word wider than a line breaks between characters.
      for (const std::string_view c : Characters(word)) {
        if (!current.empty() && font.TextWidth(current + std::string(c)) > width) {
          ++lines;
          current.clear();
        }
        current += c;
      }
    }
    pos = end + 1;
  }
  return lines;
}

void Fit(DialogLayout* layout, std::string_view text, const IDialogBackend& font, DialogKind kind) {
  const int32_t lines = InputQuery_CountLines(text, layout->label.width, font);
  const int32_t height = lines * font.LineHeight();
  const int32_t grow = height - layout->label.height;
  layout->label.height = height;
  layout->height += grow;
  layout->ok.y += grow;
  if (kind != DialogKind::Message) layout->cancel.y += grow;
  if (kind == DialogKind::TextInput) layout->edit.y += grow;
}

DialogRequest MakeRequest(DialogKind kind, const std::string& caption, const std::string& prompt,
                          const std::string& text, const std::string& password) {
  DialogRequest request;
  request.kind = kind;
  request.caption = kind == DialogKind::Login ? std::string(kInputQuery_LoginCaption) : caption;
  request.prompt = prompt;
  request.text = text;
  request.password = password;
  request.layout = InputQuery_Layout(kind, prompt, *InputQuery_Backend());
  return request;
}

char* CopyBlock(std::string_view text) {
  auto* block = static_cast<char*>(MemoryManager_Alloc(text.size() + 1, __FILE__, __LINE__, false));
  if (!block) return nullptr;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0;
  return block;
}

void WipeBytes(char* bytes, size_t n) {
  volatile char* p = bytes;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

DIALOG_REQ_CONTEXT* Oldest() {
  DIALOG_REQ_CONTEXT* r = s_queue;
  while (r && r->m_pOlder) r = r->m_pOlder;
  return r;
}

void Unqueue(DIALOG_REQ_CONTEXT* record) {
  for (DIALOG_REQ_CONTEXT** link = &s_queue; *link; link = &(*link)->m_pOlder) {
    if (*link == record) {
      *link = record->m_pOlder;
      record->m_pOlder = nullptr;
      return;
    }
  }
}

// Finishes a request with its dialog's answer (the result data the event map
// is made from at the next asynchronous pump).
void Complete(DIALOG_REQ_CONTEXT* record, DialogAnswer& answer) {
  const int32_t id = record->m_id;
  switch (record->m_kind) {
    case DialogKind::TextInput: {
      const std::string text = answer.ok ? InputQuery_FitAnswer(answer.text) : std::string();
      AsyncRequest_SetResultText(id, answer.ok ? 1 : 0, CopyBlock(text));
      break;
    }
    case DialogKind::Question:
      g_pDebugConsole->Output(answer.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
      AsyncRequest_SetResultText(id, answer.ok ? 1 : 0, CopyBlock(answer.ok ? "1" : ""));
      break;
    case DialogKind::Message: AsyncRequest_SetResultText(id, 1, CopyBlock("OK")); break;
    case DialogKind::Login: {
      // "user#password": the length given is the user name's, so the '#'
      // becomes the terminator and the status says whether a name was given.
      std::string user, block;
      if (answer.ok) {
        user = InputQuery_FitAnswer(answer.text);
        std::string password = InputQuery_FitAnswer(answer.password);
        block = user + "#" + password;
        Dialog_Wipe(&password);
      }
      char* data = CopyBlock(block);
      record->m_resultBytes = data ? block.size() : 0;
      Dialog_Wipe(&block);
      AsyncRequest_SetResultData(id, answer.ok ? static_cast<int32_t>(user.size()) : 0, data);
      break;
    }
  }
  Dialog_Wipe(&answer.password);
}

// Opens the oldest request's dialog, unless one is on screen. A back end that
// cannot show it cancels it at once, so the game never waits for nothing.
void ShowNext() {
  if (s_shown) return;
  DIALOG_REQ_CONTEXT* next = Oldest();
  if (!next || next->m_state == kAsyncState_Finished) return;
  IDialogBackend* backend = InputQuery_Backend();
  DialogRequest request = MakeRequest(next->m_kind, next->m_caption, next->m_prompt, next->m_text, next->m_password);
  const bool opened = backend->Open(request);
  Dialog_Wipe(&request.password);
  if (opened) {
    s_shown = next;
    return;
  }
  g_pDebugConsole->Output("The %s dialog could not be opened: cancelled\n", Dialog_KindName(next->m_kind));
  DialogAnswer cancelled;
  cancelled.ok = next->m_kind == DialogKind::Message;
  Complete(next, cancelled);
}

// The request's event: its map, then the next dialog.
int32_t DialogResult(HTTP_REQ_CONTEXT* base, void*, int32_t* mapIndex) {
  auto* record = static_cast<DIALOG_REQ_CONTEXT*>(base);
  const char* data = record->m_pData && record->m_bufferSize > 0 ? record->m_pData : "";
  const double id = record->m_id;
  const double status = record->m_httpStatus;
  const char* none = nullptr;
  switch (record->m_kind) {
    case DialogKind::TextInput:
    case DialogKind::Question:
      *mapIndex = DsMap_CreateWithValues(4, "id", id, none, "result", 0.0, data, "value", InputQuery_TextNumber(data),
                                         none, "status", status, none);
      break;
    case DialogKind::Message: *mapIndex = DsMap_CreateWithValues(2, "id", id, none, "status", status, none); break;
    case DialogKind::Login: {
      // The user name ends at the terminator that replaced the separator;
      // the password follows it when there is one.
      const int32_t nameLength = record->m_bytesReceived;
      const char* password = "";
      if (record->m_pData && nameLength > 0 && static_cast<size_t>(nameLength) < record->m_resultBytes) {
        password = record->m_pData + nameLength + 1;
      }
      // A cancelled form, or one with no user name, carries no text at all.
      if (nameLength <= 0) data = "";
      *mapIndex = DsMap_CreateWithValues(4, "id", id, none, "username", 0.0, data, "password", 0.0, password, "status",
                                         status, none);
      if (record->m_pData) WipeBytes(record->m_pData, record->m_resultBytes);
      Dialog_Wipe(&record->m_password);
      break;
    }
  }
  if (s_shown == record) s_shown = nullptr;
  Unqueue(record);
  ShowNext();
  return kAsyncEvent_Dialog;
}

// The working folder, put back when the scope ends.
class WorkingFolderScope {
 public:
  WorkingFolderScope() {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      m_folder = cwd;
      std::free(cwd);
    }
  }
  ~WorkingFolderScope() {
    if (!m_folder.empty() && ::chdir(m_folder.c_str()) != 0) {
      g_pDebugConsole->Output("The working folder %s could not be restored (%s)\n", m_folder.c_str(),
                              std::strerror(errno));
    }
  }
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

 private:
  std::string m_folder;
};

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// Back end.

IDialogBackend* InputQuery_Backend() {
  // While the program ends (a Clean Up event run by the shutdown) nothing
  // waits for the player: every dialog is answered at once, as without a
  // display.
  if (Window_BoxesHeldBack()) {
    static const std::unique_ptr<IDialogBackend> s_ending = Dialog_CreateBackend(DialogBackendKind::Null);
    return s_ending.get();
  }
  if (!s_backend) s_backend = Dialog_CreateBackend();
  // CORVID_DIALOG may name only back ends that do not start here.
  if (!s_backend) s_backend = Dialog_CreateBackend(DialogBackendKind::Null);
  return s_backend.get();
}

void InputQuery_SetBackend(std::unique_ptr<IDialogBackend> backend) {
  const bool reshow = s_shown != nullptr;
  if (s_backend) s_backend->Close();
  s_shown = nullptr;
  s_backend = std::move(backend);
  if (reshow) ShowNext();
}

void InputQuery_Shutdown() {
  if (s_backend) s_backend->Close();
  s_shown = nullptr;
  s_backend.reset();
}

// ---------------------------------------------------------------------------
// Blocking dialogs.

void InputQuery_ShowMessage(const char* caption, const char* text) {
  GR_D3D_BeforeModalDialog();
  InputQuery_Backend()->RunModal(MakeRequest(DialogKind::Message, Text(caption), Text(text), "", ""));
}

bool InputQuery_ShowQuestion(const char* caption, const char* text) {
  GR_D3D_BeforeModalDialog();
  const bool yes =
      InputQuery_Backend()->RunModal(MakeRequest(DialogKind::Question, Text(caption), Text(text), "", "")).ok;
  g_pDebugConsole->Output(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
  return yes;
}

bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer) {
  GR_D3D_BeforeModalDialog();
  DialogAnswer a =
      InputQuery_Backend()->RunModal(MakeRequest(DialogKind::TextInput, Text(caption), Text(prompt), Text(defaultText), ""));
  if (answer) *answer = a.ok ? InputQuery_FitAnswer(a.text) : std::string();
  return a.ok;
}

bool InputQuery_PickFile(bool save, const char* filter, const char* fileName, const char* folder, const char* title,
                         std::string* path) {
  GR_D3D_BeforeModalDialog();
  FilePickRequest request;
  request.save = save;
  request.filter = Text(filter);
  request.fileName = Text(fileName);
  request.folder = Text(folder);
  request.title = Text(title);
  if (save) request.defaultExtension = InputQuery_DefaultExtension(request.filter);
  WorkingFolderScope keep;
  std::string chosen;
  if (!InputQuery_Backend()->PickFile(request, &chosen)) return false;
  if (path) *path = chosen;
  return true;
}

// ---------------------------------------------------------------------------
// Asynchronous dialogs.

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(DialogKind kind, const char* caption, const char* prompt, const char* text,
                                       const char* password)
    : HTTP_REQ_CONTEXT(nullptr, 0, DialogResult, nullptr, nullptr, false),
      m_kind(kind),
      m_caption(Text(caption)),
      m_prompt(Text(prompt)),
      m_text(Text(text)),
      m_password(Text(password)) {
  m_tag = 1;
  m_pOlder = s_queue;
  s_queue = this;
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
  if (s_shown == this) {
    s_shown = nullptr;
    if (s_backend) s_backend->Close();
  }
  Unqueue(this);
  Dialog_Wipe(&m_password);
  if (m_pData) WipeBytes(m_pData, m_resultBytes);
}

int32_t InputQuery_Request(DialogKind kind, const char* caption, const char* prompt, const char* text,
                           const char* password) {
  GR_D3D_BeforeModalDialog();
  const bool wasEmpty = s_queue == nullptr;
  auto* record = new DIALOG_REQ_CONTEXT(kind, caption, prompt, text, password);
  const int32_t id = record->m_id;
  if (wasEmpty) ShowNext();
  return id;
}

void InputQuery_Pump() {
  // An answered request stays shown until its event is delivered; the pump
  // may run several times before that and must not answer it again.
  if (!s_shown || !s_backend || s_shown->m_state == kAsyncState_Finished) return;
  DialogAnswer answer;
  if (!s_backend->Poll(&answer)) {
    // The back end lost the dialog (a modal one took its place and it could
    // not come back): the request is cancelled rather than left waiting.
    if (s_backend->IsOpen()) return;
    answer = DialogAnswer{};
    answer.ok = s_shown->m_kind == DialogKind::Message;
  }
  DIALOG_REQ_CONTEXT* record = s_shown;
  // Stays the one shown (so no other opens) until its event is delivered.
  Complete(record, answer);
}

int32_t InputQuery_QueueLength() {
  int32_t n = 0;
  for (DIALOG_REQ_CONTEXT* r = s_queue; r; r = r->m_pOlder) ++n;
  return n;
}

int32_t InputQuery_ShownId() { return s_shown ? s_shown->m_id : -1; }

// ---------------------------------------------------------------------------
// Text fitting and answers.

int32_t InputQuery_CountLines(std::string_view text, int32_t width, const IDialogBackend& font) {
  int32_t lines = 0;
  while (true) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines += WrappedLines(line, width, font);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines + 1;
}

DialogLayout InputQuery_Layout(DialogKind kind, std::string_view text, const IDialogBackend& font) {
  // The font's dialog base units: average character width and line height.
  const int32_t baseX = std::max<int32_t>(1, (font.TextWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52);
  const int32_t baseY = std::max<int32_t>(1, font.LineHeight());
  const auto px = [&](const DuRect& r) {
    return DialogRect{r.x * baseX / 4, r.y * baseY / 8, r.w * baseX / 4, r.h * baseY / 8};
  };
  const Template& t = TemplateOf(kind);
  DialogLayout layout;
  layout.width = t.width * baseX / 4;
  layout.height = t.height * baseY / 8;
  layout.label = px(t.label);
  layout.edit = px(t.edit);
  layout.password = px(t.password);
  layout.ok = px(t.ok);
  layout.cancel = px(t.cancel);
  if (kind != DialogKind::Login) Fit(&layout, text, font, kind);
  return layout;
}

std::string InputQuery_FitAnswer(std::string_view typed) {
  size_t bytes = 0, units = 0;
  while (bytes < typed.size()) {
    const size_t n = std::min(CharBytes(static_cast<unsigned char>(typed[bytes])), typed.size() - bytes);
    // A four-byte character is a surrogate pair: two units.
    const size_t u = n == 4 ? 2 : 1;
    if (units + u > kInputQuery_TypedUnits || bytes + n > kInputQuery_AnswerBytes - 1) break;
    units += u;
    bytes += n;
  }
  return std::string(typed.substr(0, bytes));
}

std::string InputQuery_DefaultExtension(std::string_view filter) {
  const size_t bar = filter.find('|');
  if (bar == std::string_view::npos) return std::string();
  // The first pattern only: a '.' past its end belongs to another entry.
  std::string_view pattern = filter.substr(bar + 1);
  pattern = pattern.substr(0, pattern.find('|'));
  const size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return std::string();
  const std::string_view rest = pattern.substr(dot + 1);
  const std::string_view ext = rest.substr(0, rest.find(';'));
  if (ext.find_first_of("*?") != std::string_view::npos) return std::string();
  return std::string(ext);
}

double InputQuery_TextNumber(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }
