// Dialog back-end choice and the helpers every back end shares.
#include "Dialog/Dialog.h"

#include <cctype>
#include <cstring>

#include "Backend.h"

namespace {

// Chooses and starts a dialog back end, and provides the text helpers the back ends share.
// Dialog_CreateBackend turns the wanted kind into a list of names, and the shared walk tries the
// table's entries by calling Start. The filter helpers work in sequence: Dialog_FilterPattern cuts
// one entry's patterns out of a filter, and Dialog_MatchesPattern tests a file name against them
// through MatchOne.
const BackendEntry<IDialogBackend> kDialogs[] = {
    {"sdl", Dialog_CreateSDLBackend, false},
    {"null", Dialog_CreateNullBackend, false},
    {"scripted", Dialog_CreateScriptedBackend, true},
};
const BackendTable<IDialogBackend> kDialogTable = {"CORVID_DIALOG", "dialog back end", kDialogs};

// '*' any run of characters, '?' one byte; letters compared without case.
bool MatchOne(std::string_view name, std::string_view pattern) {
  // starP and starN remember the last '*' and where its run ends in the name, so a mismatch can go
  // back there without recursion.
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // Let the last '*' take one more byte and retry. For "*ab" on "aab", the second 'a' fails
      // against 'b', so the star takes the first 'a' and "ab" then matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so any pattern left over means no match.
  return p == pattern.size();
}

}  // namespace

const BackendTable<IDialogBackend>& Dialog_Backends() { return kDialogTable; }

std::unique_ptr<IDialogBackend> Dialog_CreateBackend(DialogBackendKind wanted) {
  // An SDL request falls back to null, a scripted one has no fallback, and Auto passes no list of
  // its own.
  const char* requested = wanted == DialogBackendKind::Null       ? "null"
                          : wanted == DialogBackendKind::SDL      ? "sdl,null"
                          : wanted == DialogBackendKind::Scripted ? "scripted"
                                                                  : nullptr;
  return Backend_Choose(kDialogTable, Backend_Order(kDialogTable, requested),
                        [](IDialogBackend& backend) { return backend.Start(); });
}

const char* Dialog_KindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::TextInput: return "text input";
    case DialogKind::Question: return "question";
    case DialogKind::Message: return "message";
    case DialogKind::Login: return "login";
  }
  return "dialog";
}

int32_t Dialog_FixedTextWidth(std::string_view text) {
  int32_t chars = 0;
  // Every byte that does not continue a UTF-8 sequence starts a character.
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // For example "aé" is the bytes 61 C3 A9; A9 is a continuation byte, so two characters give 14
  // pixels.
  return chars * kDialogFixedCharWidth;
}

void Dialog_Wipe(std::string* text) {
  if (!text || text->empty()) return;
  // Through a volatile pointer, so the stores are not left out as dead.
  volatile char* bytes = text->data();
  // The zeros must go in before clear(), which resets the length and would leave the old bytes in
  // the buffer.
  for (size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
  text->clear();
}

std::string Dialog_FilterPattern(std::string_view filter, int n) {
  // Entries alternate description, pattern: pattern n is field 2n + 1.
  int field = 0;
  while (true) {
    const size_t bar = filter.find('|');
    // In "Text|*.txt|All|*.*", n = 1 stops at field 3 and gives "*.*". The last field has no bar
    // after it, and substr with npos then takes the rest.
    if (field == 2 * n + 1) return std::string(filter.substr(0, bar));
    if (bar == std::string_view::npos) return std::string();
    filter.remove_prefix(bar + 1);
    ++field;
  }
}

bool Dialog_MatchesPattern(std::string_view name, std::string_view patterns) {
  // Stays false while only blank patterns turn up, so "" or " ; " matches every name, while the
  // empty tail of "*.txt;" does not widen the match.
  bool any = false;
  while (true) {
    const size_t semi = patterns.find(';');
    std::string_view one = patterns.substr(0, semi);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) {
      any = true;
      // "*.*" is the file dialogs' "all files", names without a dot included.
      if (one == "*.*" || MatchOne(name, one)) return true;
    }
    if (semi == std::string_view::npos) break;
    patterns.remove_prefix(semi + 1);
  }
  return !any;
}
