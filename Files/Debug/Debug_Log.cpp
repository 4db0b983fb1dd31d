// The debug overlay's log capture and command console (Debug_Log.h).
#include "Debug/Debug_Log.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "DataFile/DataFile_Loaded.h"
#include "Script/Script_Main.h"
#include "Variable/Variable_BuiltIn.h"

namespace Debug_Log {
namespace {

// Console output enters through a callback, is appended to one string under a mutex and shortened
// from the front, and readers take a copy of it. A typed line is cut into words in place; its
// first word is looked up as a function, script or built-in variable, and for the first two the
// other words become values for a call through script_execute. The completion list and the line
// history serve the same typed input. The mutex guards the captured text alone; the history has no
// lock.
std::mutex s_textMutex;  // "g_ImGuiTextMutex": the captured text
std::string s_text;
std::vector<std::string> s_history;

// Drops the lines before the first line break that ends more than `over`
// characters into the text ("\r\n" and "\n\r" count as one break).
void Trim() {
  if (s_text.size() <= kDebugLogLimit) return;
  const size_t over = s_text.size() - kDebugLogLimit;
  for (size_t i = 0; i < s_text.size(); ++i) {
    const char c = s_text[i];
    if (c != '\n' && c != '\r') continue;
    size_t end = i + 1;
    if (end < s_text.size() && (s_text[end] == '\n' || s_text[end] == '\r') && s_text[end] != c) ++end;
    // A break is accepted only if what follows it is shorter than the limit: with 10,300
    // characters over is 60, so a break ending at 60 is passed by and one ending at 75 leaves
    // 10,225. Without such a break the text stays as it is.
    if (end > over) {
      s_text.erase(0, end);
      return;
    }
    // Resumes behind a two-character break, so that its second half is not taken for another
    // break.
    i = end - 1;
  }
}

struct Capture final : IConsoleLogCallback {
  void Log(const char* text) override { DebugLog_Capture(text); }
};
Capture s_capture;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace
}  // namespace Debug_Log

using namespace Debug_Log;

void DebugLog_Capture(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(s_textMutex);
  s_text += text;
  // Trim takes no lock and relies on the one held here; std::mutex is not recursive, so Trim must
  // not lock it again.
  Trim();
}

std::string DebugLog_CopyText() {
  std::lock_guard<std::mutex> lock(s_textMutex);
  return s_text;
}

void DebugLog_Clear() {
  std::lock_guard<std::mutex> lock(s_textMutex);
  // The temporary takes the old storage with it, whereas clear() would usually keep the capacity.
  std::string().swap(s_text);
}

void DebugLog_Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Console_SetLogCallback(&s_capture);
}

// The first pass counts the arguments so that the block is allocated once, the second cuts the
// line. The pointers lead into the line itself, which must outlive the block. The line say "a b" c
// gives say, a b and c; in say "a b the open quote runs to the end and the argument keeps its
// mark.
int32_t DebugConsole_SplitArguments(char* line, char*** out) {
  *out = nullptr;
  if (!line) return 0;
  int32_t count = 0;
  bool quoted = false, inArgument = false;
  for (const char* p = line; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (IsSpace(*p) && !quoted) {
      inArgument = false;
    } else if (!inArgument) {
      inArgument = true;
      ++count;
    }
  }
  if (count == 0) return 0;
  auto** args = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * size_t(count), __FILE__, __LINE__, true));
  int32_t n = 0;
  char* p = line;
  while (*p && n < count) {
    while (*p && IsSpace(*p)) ++p;
    if (!*p) break;
    char* start = p;
    quoted = false;
    while (*p && (quoted || !IsSpace(*p))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    // Noted before the zero is written: afterwards a cut argument looks like the end of the line,
    // and the outer loop would stop after the first one.
    const bool more = *p != '\0';
    *p = '\0';
    const size_t length = std::strlen(start);
    // A lone quote mark is both first and last character, so the length test keeps it from
    // counting as a pair. A pair with nothing between it becomes an empty argument.
    if (length >= 2 && start[0] == '"' && start[length - 1] == '"') {
      start[length - 1] = '\0';
      ++start;
    }
    args[n++] = start;
    if (more) ++p;
  }
  *out = args;
  return n;
}

namespace Debug_Log {
namespace {

std::string ValueText(const RValue* value) {
  char* start = nullptr;
  char* cursor = nullptr;
  size_t capacity = 0;
  // The text's length is the distance from start to cursor; the block is freed once the string
  // holds its copy.
  RValue_AppendText(&cursor, &start, &capacity, value);
  std::string text = start ? std::string(start, size_t(cursor - start)) : std::string();
  MemoryManager_Free(start);
  return text;
}

// The text of a caught script exception: the message, then each stack line.
std::string ExceptionText(const RValue& exception) {
  std::string text = "ERROR : ";
  TGObjectBase* object = RValue_GetKind(&exception) == VALUE_OBJECT ? exception.pObj : nullptr;
  if (object) {
    // A message that is absent or not a string leaves the first line as the bare prefix.
    if (RValue* message = object->FindVarByName("message"); message && RValue_GetKind(message) == VALUE_STRING) {
      text += ValueText(message);
    }
  }
  text += "\n";
  if (object) {
    if (RValue* trace = object->FindVarByName("stacktrace"); trace && RValue_GetKind(trace) == VALUE_ARRAY && trace->pRefArray) {
      for (int32_t i = 0; i < trace->pRefArray->Length(); ++i) {
        const RValue* line = trace->pRefArray->ElementAt(i);
        if (line && RValue_GetKind(line) == VALUE_STRING) text += ValueText(line);
        text += "\n";
      }
    }
  }
  return text;
}

}  // namespace
}  // namespace Debug_Log

// The lookup order settles a name with several meanings: function, then script, then built-in
// variable. A variable is only read, from the global object, and further words are ignored. The
// unknown-command error is printed even when quiet is set.
void DebugConsole_Execute(int32_t count, char** arguments, bool quiet) {
  if (count <= 0 || !arguments || !arguments[0]) return;
  const char* name = arguments[0];
  int32_t id = -1;
  if (!Function_Find(name, &id)) id = Script_FindId(name);
  if (id < 0) {
    const int32_t variable = Variable_BuiltIn_Find(name);
    if (variable < 0) {
      g_pDebugConsole->Output("ERROR : unknown command \"%s\"\n", name);
      return;
    }
    RValue value;
    RValue_InitUndefined(&value);
    Variable_BuiltIn_Get(reinterpret_cast<CInstance*>(g_GlobalObject), variable, 0, &value);
    if (!quiet) g_pDebugConsole->Output("%s\n", ValueText(&value).c_str());
    RValue_Free(&value);
    return;
  }
  std::vector<RValue> values(static_cast<size_t>(count));
  // The id takes the place of the command's name as the first argument of script_execute, so count
  // needs no change: foo 1 2 has count 3 and passes the id, 1 and 2.
  RValue_SetReal(&values[0], id);
  for (int32_t i = 1; i < count; ++i) {
    const char* word = arguments[i];
    RValue& v = values[static_cast<size_t>(i)];
    double number = 0.0;
    if (std::strcmp(word, "global") == 0) {
      RValue_InitObject(&v, g_GlobalObject);
      continue;
    }
    Asset_RefFromName(word, &v);  // an asset's reference, else the number -1
    // An asset wins over the readings below, so a word that names one is passed as its reference.
    // Otherwise the word is tried as a boolean, then as a number, and is passed as text if neither
    // fits.
    if (RValue_GetKind(&v) != VALUE_REAL && RValue_GetKind(&v) != VALUE_UNDEFINED) continue;
    RValue_Free(&v);
    if (std::strcmp(word, "true") == 0 || std::strcmp(word, "false") == 0) {
      RValue_SetBool(&v, word[0] == 't');
    } else if (String_ParseNumber(word, &number)) {
      RValue_SetReal(&v, number);
    } else {
      RValue_SetString(&v, word);
    }
  }
  int32_t scriptExecute = -1;
  std::string text;
  RValue result;
  RValue_InitUndefined(&result);
  if (Function_Find("script_execute", &scriptExecute)) {
    std::vector<RValue*> argv(values.size());
    for (size_t i = 0; i < values.size(); ++i) argv[i] = &values[i];
    auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    // Whatever is thrown ends as text here, so the values and the result are freed on the failing
    // paths too.
    try {
      Function_CallByIndex(global, global, &result, count, scriptExecute, argv.data());
      text = ValueText(&result);
    } catch (const TGCSLException& e) {
      text = ExceptionText(e.value);
    } catch (...) {
      text = "ERROR : unhandled exception";
    }
  }
  RValue_Free(&result);
  for (RValue& v : values) RValue_Free(&v);
  if (!quiet) g_pDebugConsole->Output("%s\n", text.c_str());
}

// With the word draw, draw_set comes before draw_text (8 characters against 9), and both come
// before the shorter xdraw, which only contains the word. A null or empty word skips the prefix
// test.
int32_t DebugConsole_CompareCompletions(const char* a, const char* b, const char* word) {
  if (word && *word) {
    const size_t n = std::strlen(word);
    const bool sa = std::strncmp(a, word, n) == 0, sb = std::strncmp(b, word, n) == 0;
    if (sa != sb) return sa ? -1 : 1;
  }
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (la != lb) return la < lb ? -1 : 1;
  // The lengths are equal by now, so comparing la bytes covers both names whole.
  return std::memcmp(a, b, la) < 0 ? -1 : (std::memcmp(a, b, la) > 0 ? 1 : 0);
}

void DebugConsole_FindCompletions(std::vector<const char*>* candidates, const char* word) {
  candidates->clear();
  if (!word) return;
  // An empty word is found in every name, so it lists all that the other filters let through.
  const auto holds = [word](const char* name) { return name && std::strstr(name, word) != nullptr; };
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const char* name = nullptr;
    Function_GetInfo(i, &name, nullptr, nullptr);
    if (!name || name[0] == '@' || (name[0] && name[1] == '@')) continue;
    if (holds(name)) candidates->push_back(name);
  }
  for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
    const char* name = Variable_BuiltIn_GetName(i);
    if (holds(name)) candidates->push_back(name);
  }
  for (int32_t i = 0; i < g_ObjectCount; ++i) {
    if (Object_Exists(i) && holds(Object_GetName(i))) candidates->push_back(Object_GetName(i));
  }
  // Names already listed, so a game string repeating one is not added again.
  std::unordered_set<std::string_view> listed(candidates->begin(), candidates->end());
  for (uint32_t i = 0; i < g_GameStrings.count; ++i) {
    const char* text = g_GameStrings.Get(i);
    if (!text || std::strpbrk(text, " \r\n@") || !holds(text)) continue;
    // A failed insert means the text is already listed, which also drops repeats among the game
    // strings themselves. The functions, variables and objects are not checked against each other.
    if (listed.insert(text).second) candidates->push_back(text);
  }
  std::sort(candidates->begin(), candidates->end(), [word](const char* a, const char* b) {
    return DebugConsole_CompareCompletions(a, b, word) < 0;
  });
}

// In the line foo bar, cursor 7 walks back to 4, while cursor 3 is on the blank and gives 3. The
// character at the cursor is read, so the cursor may lie no further than the closing zero.
int32_t DebugConsole_WordStart(const char* line, int32_t cursor) {
  int32_t start = cursor;
  while (start > 0 && !IsSpace(line[start - 1])) --start;
  if (cursor >= 0 && IsSpace(line[cursor])) return cursor;
  return start;
}

void DebugConsole_AddHistory(const char* line) { s_history.emplace_back(line ? line : ""); }
int32_t DebugConsole_HistoryCount() { return static_cast<int32_t>(s_history.size()); }
// An index out of range gives null. The pointer leads into the stored string, and a later
// DebugConsole_AddHistory may move the entries, so it must not be kept across one.
const char* DebugConsole_History(int32_t index) {
  return index >= 0 && index < DebugConsole_HistoryCount() ? s_history[size_t(index)].c_str() : nullptr;
}
int32_t DebugConsole_HistoryStep(int32_t current, int32_t direction) {
  const int32_t n = DebugConsole_HistoryCount();
  if (n == 0) return -1;
  if (current < 0 || current >= n) return n - 1;
  // The remainder of a negative number is negative or zero in C++, hence the added n and the
  // second remainder: with 3 entries, -1 from entry 0 gives -1, then 2.
  return ((current + direction) % n + n) % n;
}
