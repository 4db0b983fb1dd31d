// Native library calls (see Extension_NativeCall.h).
//
// Sections: the table · loading (name search, inspection) · symbols · the
// dispatch family · defining · calling · freeing · pre-graphics entries.
#include "Extension/Extension_NativeCall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "DynamicLibrary/DynamicLibrary.h"
#include "FileSystem/FileSystem.h"

namespace {

// ===========================================================================
// The table

// Positions never change: freeing a library clears the modules, never a record.
std::vector<std::unique_ptr<DLL_RFunction>> s_functions;
bool s_nativeCallsOff = false;
bool s_refuseLoads = false;  // live-wallpaper mode
std::string s_inspectedPath;  // the diagnosis cache: the path last inspected and what was found
std::string s_inspectedText;
std::set<std::string> s_refusedNames;  // libraries refused so far (said once each)
void* s_callbacks[4] = {};  // what a "RegisterCallbacks" entry receives

constexpr uint32_t kRunnerMachine = 62;  // EM_X86_64

// ===========================================================================
// Loading

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The names tried for a library, in order: as given, then the cut name's
// variants (only when the base name has a '.').
std::vector<std::string> CandidateNames(const std::string& base) {
  std::vector<std::string> names = {base};
  const size_t dot = base.find('.');
  if (dot == std::string::npos) return names;
  const std::string cut = base.substr(0, dot);
  static const char* const kPatterns[][2] = {{"", ".so"},       {"lib", ".so"},       {"", "_x64.so"},
                                             {"lib", "_x64.so"}, {"", "_arm.so"},      {"lib", "_arm.so"},
                                             {"", "_arm64.so"},  {"lib", "_arm64.so"}};
  for (const auto& p : kPatterns) {
    std::string name = std::string(p[0]) + cut + p[1];
    if (name != base) names.push_back(std::move(name));
  }
  return names;
}

// The real path of an existing file (every link and "." or ".." followed as
// the system follows them); empty when it does not exist or cannot be resolved.
std::string RealPath(const std::string& path) {
  if (path.empty()) return std::string();
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

// True when path lies in folder (both real paths), compared by whole components.
bool LiesIn(const std::string& path, const char* folder) {
  const std::string root = folder && folder[0] ? RealPath(folder) : std::string();
  if (root.empty()) return false;
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// Why a library file may not be loaded ("" when it may): it must lie inside
// the game's folder, and not in the folders the game itself writes into (the
// save area and the temporary folder, where scripts, unzipping and downloads
// put files), even when those lie inside the game's folder.
std::string RefusalFor(const std::string& real) {
  const char* bundle = Runner_GetBundleFolder();
  if (!LiesIn(real, bundle)) return std::string("it lies outside the game's folder ") + (bundle ? bundle : "");
  if (LiesIn(real, GetSavePrePend())) return std::string("it lies in the game's save area ") + GetSavePrePend();
  if (const char* temp = File_GetTempDirectory(); LiesIn(real, temp))
    return std::string("it lies in the game's temporary folder ") + temp;
  return std::string();
}

// Opens the first candidate that loads. A bare name (no separator) is taken
// from the game's folder when the folder holds it, else from the system's
// library search; a name with a folder part, absolute or relative (to the
// game's folder), only from inside the game's folder. The file is opened by
// its real path, so the path checked is the path loaded. A file found but
// refused gives `refused` its reason and is not opened.
void* OpenBySearch(const std::string& given, std::string* reason, std::string* refused) {
  std::string name = given;
  for (char& c : name)
    if (c == '\\') c = '/';  // names written for other systems
  std::string dir;
  std::string base = name;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    dir = name.substr(0, slash + 1);
    base = name.substr(slash + 1);
  }
  IDynamicLibrary& libs = DynamicLibrary_Get();
  const bool bare = dir.empty();
  const std::string bundle = Runner_GetBundleFolder();
  for (const std::string& candidate : CandidateNames(base)) {
    const std::string relative = dir + candidate;
    std::string path;
    const std::string inBundle = IsAbsolute(relative) ? relative : bundle.empty() ? std::string() : bundle + relative;
    const std::string real = RealPath(inBundle);
    if (!real.empty() && FileSystem_IsReadableFile(real.c_str())) {
      const std::string why = RefusalFor(real);
      if (!why.empty()) {
        if (refused->empty()) *refused = real + ": " + why;
        continue;
      }
      path = real;
    } else if (bare) {
      path = relative;  // the system's library search
    }
    if (path.empty()) continue;  // not there: never the working folder
    if (void* module = libs.Open(path.c_str())) return module;
    if (reason->empty()) *reason = libs.LastError();
  }
  if (reason->empty()) *reason = "not found in the game's folder";
  return nullptr;
}

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, v);
  return text;
}

}  // namespace

const char* DLL_MachineName(uint32_t machine) {
  switch (machine) {
    case 3: return "x86/I386";
    case 62: return "x64/AMD64";
    case 40: return "ARM";
    case 183: return "ARM64";
    case 8: return "MIPS";
    case 20: return "POWERPC";
    case 21: return "POWERPC64";
    case 50: return "IA64";
    case 243: return "RISCV";
    case 2: return "SPARC";
    case 43: return "SPARCV9";
    case 22: return "S390";
    default: return "Unknown";
  }
}

std::string DLL_InspectFile(const char* path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0) return "File doesn't exist.";
  if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
  // Opened without blocking and checked again on the descriptor: a pipe or a
  // device must not hold the inspection.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "Couldn't open the file for inspection.";
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "Path points to something other than a regular file.";
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return "Couldn't open the file for inspection.";
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  const long long size = static_cast<long long>(st.st_size);
  if (size == 0) return "The file is empty.";
  if (size <= 64) return "The file is too small to be a valid library.";
  uint8_t head[20];
  if (std::fread(head, 1, sizeof head, f) != sizeof head) return "Couldn't check the ELF signature for the file.";
  const uint32_t magic = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  if (magic != 0x7f454c46u) {
    std::string text = "The file is not a valid shared library (expected the ELF signature 0x7f454c46, got 0x" +
                       Hex(magic, 8) + ").";
    const uint32_t le = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (head[0] == 'M' && head[1] == 'Z') {
      text += " Looks like a Windows DLL.";
    } else if (le == 0xfeedfaceu || le == 0xfeedfacfu || magic == 0xcafebabeu) {
      text += " Looks like a Mac binary (DyLib).";
    }
    return text;
  }
  const uint16_t type = static_cast<uint16_t>(head[16] | head[17] << 8);
  const uint32_t machine = static_cast<uint32_t>(head[18] | head[19] << 8);
  if (machine != kRunnerMachine) {
    const bool known = machine == 3 || machine == 62 || machine == 40 || machine == 183;
    char text[256];
    std::snprintf(text, sizeof text, "%s mismatch - library is type %u (%s), game is type %u (%s).",
                  known ? "Machine type" : "Possible machine type", machine, DLL_MachineName(machine),
                  kRunnerMachine, DLL_MachineName(kRunnerMachine));
    return text;
  }
  if (head[4] != 2) return "The file is not a valid library (a 32-bit ELF file for a 64-bit machine).";
  if (type != 3) return "The file is not a shared library (ELF type " + std::to_string(type) + ").";
  return "";
}

void* DLL_Load(const char* library, const char* symbolForMessages, bool reuse, char* outPath, size_t outSize) {
  const char* name = library ? library : "";
  if (s_refuseLoads) {
    g_pOutputConsole->Output("Unable to load DLL %s in Live Wallpaper\n", name);
    return nullptr;
  }
  if (outPath && outSize) std::snprintf(outPath, outSize, "%s", name);
  if (reuse) {
    void* found = nullptr;
    for (const auto& f : s_functions) {
      if (f && f->path == name) found = f->module;
    }
    if (found) return found;
  }
  std::string reason;
  std::string refused;
  if (void* module = *name ? OpenBySearch(name, &reason, &refused) : nullptr) return module;
  if (!refused.empty()) {
    // Said once per name: every function of the library asks for it again.
    if (s_refusedNames.insert(name).second) {
      g_pOutputConsole->Output("Refused to load native library \"%s\" for function \"%s\": %s\n", name,
                               symbolForMessages ? symbolForMessages : "", refused.c_str());
    }
    return nullptr;
  }

  // Why: inspect the file the name would have loaded (once per path).
  std::string inspected = name;
  if (*name && !IsAbsolute(inspected) && LoadSave_BundleFileExists(name)) {
    char full[1024];
    if (LoadSave_ResolveBundlePath(full, sizeof full, name) == 0 && full[0]) inspected = full;
  }
  if (inspected != s_inspectedPath) {
    s_inspectedPath = inspected;
    s_inspectedText = DLL_InspectFile(inspected.c_str());
  }
  g_pOutputConsole->Output("dlopen(\"%s\") for function \"%s\" failed (\"%s\")%s%s\n", name,
                           symbolForMessages ? symbolForMessages : "", reason.c_str(),
                           s_inspectedText.empty() ? "" : ". ", s_inspectedText.c_str());
  return nullptr;
}

// ===========================================================================
// Symbols

void* DLL_FindSymbol(void* module, const char* path, const char* name, int32_t* kind, int32_t argc,
                     const int32_t* flags) {
  IDynamicLibrary& libs = DynamicLibrary_Get();
  if (!module || !name) return nullptr;
  if (void* entry = libs.Symbol(module, name)) {
    *kind = 0;
    return entry;
  }
  int32_t bytes = 0;
  for (int32_t i = 0; i < argc && i <= kDLLMaxArguments; ++i) bytes += flags && flags[i] ? 4 : 8;
  char decorated[512];
  std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
  if (void* entry = libs.Symbol(module, decorated)) {
    *kind = 1;
    return entry;
  }
  // void name(RValue&, CInstance*, CInstance*, int, RValue*) as g++ names it.
  std::string builtin = "_Z" + std::to_string(std::strlen(name)) + name + "R6RValueP9CInstanceS2_iPS_";
  if (void* entry = libs.Symbol(module, builtin.c_str())) {
    *kind = 2;
    return entry;
  }
  if (flags) {
    std::string list;
    for (int32_t i = 0; i < argc && i <= kDLLMaxArguments; ++i) list += (i ? ", " : "") + std::to_string(flags[i]);
    g_pOutputConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name,
                             path ? path : "", list.c_str());
  }
  return nullptr;
}

// ===========================================================================
// The dispatch family
//
// A plain function takes up to four arguments, each a double or a text, and
// returns a double or a text: 2 + 4 + 8 + 16 + 32 = 62 parameter lists. From
// five to sixteen arguments every one is a double (12 lists per return
// type). The templates below make each list once; a definition walks its
// argument kinds through them to the one caller it keeps, so a call pays for
// one indirect call and no search.

struct DLL_Slots {
  double numbers[kDLLMaxArguments];
  const char* texts[kDLLMaxArguments];
};

namespace {

template <class T>
T SlotValue(const DLL_Slots& s, size_t i);
template <>
double SlotValue<double>(const DLL_Slots& s, size_t i) {
  return s.numbers[i];
}
template <>
const char* SlotValue<const char*>(const DLL_Slots& s, size_t i) {
  return s.texts[i];
}

template <class R, class... A, size_t... I>
R Invoke(void* entry, const DLL_Slots& s, std::index_sequence<I...>) {
  return reinterpret_cast<R (*)(A...)>(entry)(SlotValue<A>(s, I)...);
}

void StoreResult(double x, RValue* result) { RValue_SetReal(result, x); }
// The library keeps its text; the result gets a copy (none: the empty text).
void StoreResult(const char* text, RValue* result) { RValue_SetString(result, text ? text : ""); }

template <class R, class... A>
void CallExact(void* entry, const DLL_Slots& s, RValue* result) {
  StoreResult(Invoke<R, A...>(entry, s, std::index_sequence_for<A...>{}), result);
}

// Up to four arguments of the kinds in `flags`.
template <class R, class... A>
DLL_Caller PickMixed(int32_t argc, const int32_t* flags) {
  constexpr size_t n = sizeof...(A);
  if (static_cast<int32_t>(n) == argc) return &CallExact<R, A...>;
  if constexpr (n < static_cast<size_t>(kDLLMaxMixedArguments)) {
    return flags[n] ? PickMixed<R, A..., const char*>(argc, flags) : PickMixed<R, A..., double>(argc, flags);
  }
  return nullptr;
}

// Five to sixteen numbers.
template <class R, class... A>
DLL_Caller PickNumbers(int32_t argc) {
  constexpr size_t n = sizeof...(A);
  if (static_cast<int32_t>(n) == argc) return &CallExact<R, A...>;
  if constexpr (n < static_cast<size_t>(kDLLMaxArguments)) return PickNumbers<R, A..., double>(argc);
  return nullptr;
}

DLL_Caller PickCaller(int32_t argc, const int32_t* flags, bool returnsText) {
  if (argc < 0 || argc > kDLLMaxArguments) return nullptr;
  if (argc <= kDLLMaxMixedArguments)
    return returnsText ? PickMixed<const char*>(argc, flags) : PickMixed<double>(argc, flags);
  return returnsText ? PickNumbers<const char*>(argc) : PickNumbers<double>(argc);
}

bool IsNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_REF;
}

}  // namespace

// ===========================================================================
// Defining

int32_t DLL_Define(const char* library, const char* name, int32_t, int32_t argc, const bool* stringArgs,
                   bool stringResult) {
  const char* symbol = name ? name : "";
  if (argc > kDLLMaxArguments) {
    g_pDebugConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                            symbol, argc);
    return -1;
  }
  if (argc < 0) argc = 0;
  int32_t flags[kDLLMaxArguments + 1] = {};
  bool anyText = false;
  for (int32_t i = 0; i < argc; ++i) {
    flags[i] = stringArgs && stringArgs[i] ? 1 : 0;
    anyText = anyText || flags[i];
  }
  if (argc > kDLLMaxMixedArguments && anyText) {
    g_pDebugConsole->Output(
        "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n", symbol);
    return -1;
  }
  char path[1024];
  void* module = DLL_Load(library, symbol, true, path, sizeof path);
  if (!module) return -1;

  int32_t index = -1;
  for (size_t i = 0; i < s_functions.size(); ++i) {
    if (s_functions[i]->path == path && s_functions[i]->name == symbol) index = static_cast<int32_t>(i);
  }
  if (index < 0) {
    auto record = std::make_unique<DLL_RFunction>();
    record->path = path;
    record->module = module;
    record->name = symbol;
    record->entry = DLL_FindSymbol(module, path, symbol, &record->symbolKind, argc, flags);
    if (!record->entry) return -1;
    s_functions.push_back(std::move(record));
    index = static_cast<int32_t>(s_functions.size() - 1);
  }
  DLL_RFunction& f = *s_functions[static_cast<size_t>(index)];
  f.argCount = argc;
  std::memcpy(f.argIsText, flags, sizeof flags);
  f.returnsText = stringResult ? 1 : 0;
  f.caller = PickCaller(argc, flags, stringResult);

  if (std::strstr(symbol, "RegisterCallbacks") && f.entry && f.module) {
    using Register = void (*)(void*, void*, void*, void*);
    reinterpret_cast<Register>(f.entry)(s_callbacks[0], s_callbacks[1], s_callbacks[2], s_callbacks[3]);
  }
  return index;
}

void DLL_SetRegisterCallbacks(void* postMap, void* mapCreate, void* mapPutReal, void* mapPutText) {
  s_callbacks[0] = postMap;
  s_callbacks[1] = mapCreate;
  s_callbacks[2] = mapPutReal;
  s_callbacks[3] = mapPutText;
}

void DLL_SetRefuseLoads(bool refuse) { s_refuseLoads = refuse; }
void DLL_SetNativeCallsOff(bool off) { s_nativeCallsOff = off; }
bool DLL_GetNativeCallsOff() { return s_nativeCallsOff; }

const DLL_RFunction* DLL_GetFunction(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_functions.size()) return nullptr;
  return s_functions[static_cast<size_t>(index)].get();
}

int32_t DLL_GetFunctionCount() { return static_cast<int32_t>(s_functions.size()); }

// ===========================================================================
// Calling

void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result) {
  RValue_SetReal(result, 0);
  // Negative indices (a failed definition's -1) name nothing.
  const DLL_RFunction* f = DLL_GetFunction(index);
  if (!f || !f->module || !f->entry) return;
  if (f->symbolKind == 2) {
    using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
    reinterpret_cast<Builtin>(f->entry)(*result, self, other, argc, args);
    return;
  }
  if (argc != f->argCount || !f->caller || s_nativeCallsOff) return;
  DLL_Slots s;
  for (int32_t i = 0; i < argc; ++i) {
    const RValue& a = args[i];
    const uint32_t kind = RValue_GetKind(&a);
    s.numbers[i] = kind == VALUE_REAL ? a.val : IsNumberKind(kind) ? Arg_GetReal(args, i) : 0.0;
    s.texts[i] = kind == VALUE_STRING ? (a.pRefString ? a.pRefString->m_thing : nullptr)
                 : kind == VALUE_PTR  ? static_cast<const char*>(a.ptr)
                                      : nullptr;
  }
  f->caller(f->entry, s, result);
}

// ===========================================================================
// Freeing

void DLL_Free(const char* library) {
  if (!library) return;
  void* freed = nullptr;
  for (const auto& f : s_functions) {
    if (f->path != library || !f->module) continue;
    if (!freed) {
      freed = f->module;
      DynamicLibrary_Get().Close(freed);
    }
    f->module = nullptr;
  }
}

// ===========================================================================
// Pre-graphics entries

int32_t DLL_CallNamedEntry(const char* library, const char* entry, const char* text) {
  char path[1024];
  void* module = DLL_Load(library, entry, false, path, sizeof path);
  if (!module) return -1;
  int32_t kind = 0;
  const int32_t flags[kDLLMaxArguments + 1] = {1};
  void* fn = DLL_FindSymbol(module, path, entry, &kind, 1, flags);
  if (!fn) return -1;
  reinterpret_cast<void (*)(const char*)>(fn)(text ? text : "");
  return 0;
}

void DLL_CallFirstExisting(const char* libraries, const char* entry, const char* argument) {
  const std::string list = libraries ? libraries : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string::npos) bar = list.size();
    const std::string name = list.substr(start, bar - start);
    start = bar + 1;
    // The bundle only: a save-area file of the same name is never loaded.
    if (!name.empty() && LoadSave_BundleFileExists(name.c_str())) {
      DLL_CallNamedEntry(name.c_str(), entry, argument);
      return;
    }
  }
  g_pDebugConsole->Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
}

void DLL_StaticInit() {
  s_functions.clear();
  s_inspectedPath.clear();
  s_inspectedText.clear();
  s_refusedNames.clear();
}

void DLL_StaticRelease() {
  // Records go; libraries stay loaded until the process ends.
  s_functions.clear();
}
