// Extension packages (see Extension_Main.h).
//
// Sections: the table · reading the chunk · native preparation · calls by id
// · initialisation and finalisation · queries.
#include "Extension/Extension_Main.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_GameFile.h"
#include "Extension/Extension_Class.h"
#include "Extension/Extension_RunnerInterface.h"
#include "Extension/TGRunnerInterface.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Script/Script_Main.h"
#include "Support/Support_Base64.h"

namespace {

// ===========================================================================
// The table

constexpr int32_t kKindNone = -1;
constexpr int32_t kKindNative = 0;
constexpr int32_t kKindScript = 1;  // a function of a script file: the compiled script "csl_Script_" + name

// The position in this list is the package index the queries take, so empty slots stay in place
// instead of being squeezed out.
std::vector<std::unique_ptr<CExtensionPackage>> s_packages;  // null: an empty slot
int32_t s_maxId = 0;
// This table and the two below run in parallel: Extension_PrepareNative gives each s_maxId + 1
// entries, so one range check on an id covers all three.
std::vector<int32_t> s_nativeIndex;              // by id, -1 none
std::vector<int32_t> s_kind;                     // by id
// These are borrowed pointers into s_packages, so they must be dropped or rebuilt whenever the
// packages are replaced.
std::vector<const CExtensionFunction*> s_byId;   // by id: the function behind a script-file id

// ===========================================================================
// Reading the chunk

// Checked reads at absolute file offsets; the first failure names the offset.
class ExtnReader {
 public:
  ExtnReader(const GameImage& image, GameFileError* error) : m_image(image), m_error(error) {}

  bool U32(uint64_t at, uint32_t* out, const char* what) {
    // The range test comes before the read because an offset taken from the file may point
    // anywhere.
    if (!m_image.Has(at, 4)) return Fail(at, std::string(what) + " lies outside the file");
    *out = m_image.U32(static_cast<size_t>(at));
    return true;
  }
  bool I32(uint64_t at, int32_t* out, const char* what) {
    uint32_t v = 0;
    if (!U32(at, &v, what)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  // A text through the offset word at `at`; 0 gives null.
  bool Text(uint64_t at, ExtText* out, const char* what) {
    uint32_t offset = 0;
    if (!U32(at, &offset, what)) return false;
    if (offset == 0) {
      out->Set(nullptr);
      return true;
    }
    const char* text = m_image.StringAt(offset);
    // The error carries the position of the offset word, where the bad value is stored; the place
    // it points to goes into the message.
    if (!text) return Fail(at, std::string(what) + " points at file offset " + std::to_string(offset) +
                                   ", which holds no terminated text inside the file");
    out->Set(text);
    return true;
  }
  // A count at `at` followed by that many offset words, all inside the file.
  bool Count(uint64_t at, uint32_t* out, const char* what) {
    if (!U32(at, out, what)) return false;
    // U32 has already shown that at + 4 lies within the file, so the subtraction cannot wrap, and
    // the product is taken in 64 bits. In a 100-byte file with the count at 80, 16 bytes remain: 4
    // entries pass and 5 fail.
    if (static_cast<uint64_t>(*out) * 4 > m_image.Size() - (at + 4))
      return Fail(at, std::string(what) + " of " + std::to_string(*out) + " entries does not fit the file");
    return true;
  }
  // The result is false in every case, so a caller can record the error and leave in one return
  // statement.
  bool Fail(uint64_t at, const std::string& what) {
    if (m_error) {
      m_error->file = m_image.Name();
      m_error->offset = at;
      m_error->what = "chunk \"EXTN\": " + what;
    }
    return false;
  }

 private:
  const GameImage& m_image;
  GameFileError* m_error;
};

// Ids are collected during the read because their allowed range depends on the total number of
// function records, known only after the last package.
struct IdSeen {
  int32_t id;
  uint64_t at;  // file offset of the id word
};

// A function record is six 32-bit words followed by its argument kinds, so kind 2 sits at at + 24
// + 8 = at + 32. The chain of || stops at the first failed read, which keeps that read's error
// from being overwritten.
bool ReadFunction(ExtnReader& r, uint64_t at, CExtensionFunction* fn, std::vector<IdSeen>* ids) {
  int32_t argCount = 0;
  if (!r.Text(at, &fn->name, "function name") || !r.I32(at + 4, &fn->id, "function id") ||
      !r.I32(at + 8, &fn->callKind, "call kind") || !r.I32(at + 12, &fn->returnKind, "return kind") ||
      !r.Text(at + 16, &fn->externalName, "external name") || !r.I32(at + 20, &argCount, "argument count"))
    return false;
  fn->argCount = argCount;
  // Only the first 16 kinds are kept, so only those are read.
  const int32_t kept = argCount < kExtensionMaxArgKinds ? argCount : kExtensionMaxArgKinds;
  // A negative argument count makes no pass here, and the kinds keep the number default set by the
  // constructor.
  for (int32_t l = 0; l < kept; ++l) {
    int32_t kind = 0;
    if (!r.I32(at + 24 + 4 * static_cast<uint64_t>(l), &kind, "argument kind")) return false;
    fn->SetArgKind(l, kind);
  }
  ids->push_back({fn->id, at + 4});
  return true;
}

// A file record is four words, then the function count at at + 16 and the offsets of the function
// records from at + 20.
bool ReadFile(ExtnReader& r, uint64_t at, CExtensionFile* file, std::vector<IdSeen>* ids) {
  uint32_t count = 0;
  if (!r.Text(at, &file->fileName, "file name") || !r.Text(at + 4, &file->finalName, "finalisation name") ||
      !r.Text(at + 8, &file->initName, "initialisation name") || !r.I32(at + 12, &file->kind, "file kind") ||
      !r.Count(at + 16, &count, "function list"))
    return false;
  file->SetFunctionCount(static_cast<int32_t>(count));
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t offset = 0;
    if (!r.U32(at + 20 + 4 * uint64_t(k), &offset, "function record offset")) return false;
    // A zero offset leaves a default function with a null name in this position, so later
    // functions keep their places; it adds nothing to ids.
    if (offset != 0 && !ReadFunction(r, offset, file->FunctionAt(static_cast<int32_t>(k)), ids)) return false;
  }
  return true;
}

bool ReadPackage(ExtnReader& r, uint64_t at, CExtensionPackage* package, std::vector<IdSeen>* ids) {
  uint32_t fileList = 0;
  uint32_t optionList = 0;
  // A package without an identifier keeps its "temp" one.
  uint32_t identifier = 0;
  // The raw word is looked at first because Text turns a zero offset into a null text, which would
  // wipe the generated identifier.
  if (!r.U32(at, &identifier, "package identifier")) return false;
  if (identifier != 0 && !r.Text(at, &package->identifier, "package identifier")) return false;
  if (!r.Text(at + 4, &package->name, "package name") ||
      !r.Text(at + 8, &package->version, "package version") || !r.Text(at + 12, &package->fourth, "package text") ||
      !r.U32(at + 16, &fileList, "file list offset") || !r.U32(at + 20, &optionList, "option list offset"))
    return false;
  uint32_t files = 0;
  // Count proves that the whole offset list fits the file before anything is allocated for it, so
  // a damaged count fails here and not in the resize.
  if (!r.Count(fileList, &files, "file list")) return false;
  package->SetFileCount(static_cast<int32_t>(files));
  for (uint32_t m = 0; m < files; ++m) {
    uint32_t offset = 0;
    if (!r.U32(fileList + 4 + 4 * uint64_t(m), &offset, "file record offset")) return false;
    if (offset != 0 && !ReadFile(r, offset, package->FileAt(static_cast<int32_t>(m)), ids)) return false;
  }
  uint32_t options = 0;
  if (!r.Count(optionList, &options, "option list")) return false;
  package->SetOptionCount(static_cast<int32_t>(options));
  for (uint32_t k = 0; k < options; ++k) {
    uint32_t offset = 0;
    if (!r.U32(optionList + 4 + 4 * uint64_t(k), &offset, "option record offset")) return false;
    // The default option stays in the list with a null name: it is included in the option count,
    // but no name lookup finds it.
    if (offset == 0) continue;
    CExtensionOption* option = package->OptionAt(static_cast<int32_t>(k));
    if (!r.Text(offset, &option->name, "option name") || !r.Text(offset + 4, &option->value, "option value") ||
        !r.I32(offset + 8, &option->kind, "option kind"))
      return false;
  }
  return true;
}

// ===========================================================================
// Calls

// A temporary instance for an initialisation or finalisation call, kept as a
// collector root while the call runs.
CInstance* s_callInstance = nullptr;
int32_t CallInstanceRoots(TGObjectBase** out, int32_t max) {
  // Between calls there is no instance to report, and a full output array takes none.
  if (!s_callInstance || max < 1) return 0;
  out[0] = s_callInstance;
  return 1;
}

// Scope guard around one call: the constructor makes the instance and publishes it to the roots
// provider, the destructor withdraws it. It must therefore outlive the call that uses the
// instance.
struct CallInstance {
  CallInstance() {
    static bool registered = false;
    if (!registered) {
      // Registration happens once, on first use. The provider reads s_callInstance afresh whenever
      // it is asked, so it never needs to be removed.
      GC_AddEngineRootsProvider(CallInstanceRoots);
      registered = true;
    }
    saved = s_callInstance;
    s_callInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
  }
  ~CallInstance() { s_callInstance = saved; }  // the collector frees it
  CInstance* Get() const { return s_callInstance; }
  CInstance* saved;
};

// Runs "csl_Script_" + name when the game has that compiled script; -1 when
// it has none, else whether it ran.
int32_t RunScriptNamed(const char* name, CInstance* self, CInstance* other, int32_t argc, RValue* args,
                       RValue* result) {
  // A name "setup" becomes "csl_Script_setup"; a null name leaves just the prefix.
  const std::string script = std::string("csl_Script_") + (name ? name : "");
  const int32_t index = Script_FindIndex(script.c_str());
  if (index < 0) return -1;
  return Script_Run(index, self, other, argc, result, ScriptArgList{argc, args}) ? 1 : 0;
}

bool RunFileFunctions(bool initialise) {
  const char* message =
      initialise ? "Could not locate initialization function %s" : "Could not locate finalization function %s";
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // Frees the shared result on every way out, the early error returns included.
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } release{&result};
  // Files run in package order, then file order. The first failure ends the walk, so the files
  // after it are not run.
  for (const auto& package : s_packages) {
    if (!package) continue;
    for (const auto& file : package->files) {
      const ExtText& name = initialise ? file->initName : file->finalName;
      if (name.IsEmpty()) continue;
      CallInstance instance;
      // The three outcomes part here: 0 is a script that exists but failed, 1 is done, and -1
      // means there is no such script, which leads on to the package's declared functions.
      const int32_t ran = RunScriptNamed(name.Get(), instance.Get(), instance.Get(), 0, nullptr, &result);
      if (ran == 0) {
        Runtime_Error("%s script %s failed", initialise ? "Initialization" : "Finalization", name.Get());
        return false;
      }
      if (ran == 1) continue;
      // The search covers the whole package, so the function may be declared by another of its
      // files.
      const CExtensionFunction* fn = package->FindFunction(name.Get());
      if (!fn) {
        char text[1024];
        std::snprintf(text, sizeof text, message, name.Get());
        Runtime_Error("%s", text);
        return false;
      }
      // The id is compared with s_maxId before it indexes the tables, which relies on
      // Extension_PrepareNative having sized them. A function found here that is not native is
      // passed over without an error.
      if (fn->id >= 0 && fn->id <= s_maxId && s_kind[static_cast<size_t>(fn->id)] == kKindNative)
        DLL_Call(instance.Get(), instance.Get(), s_nativeIndex[static_cast<size_t>(fn->id)], 0, nullptr, &result);
    }
  }
  return true;
}

CExtensionPackage* PackageAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_packages.size()) return nullptr;
  return s_packages[static_cast<size_t>(index)].get();
}

}  // namespace

// ===========================================================================
// Loading and preparation

void Extension_Reset() {
  // Packages and id tables go together, since s_byId points into the packages. With s_kind empty,
  // Extension_CallById refuses every id, 0 included.
  s_packages.clear();
  s_maxId = 0;
  s_nativeIndex.clear();
  s_kind.clear();
  s_byId.clear();
}

// Reads everything into locals and hands the packages over only at the end, so a failure at any
// depth leaves the table empty, as the reset left it. The id tables stay empty until
// Extension_PrepareNative runs.
bool Extension_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  Extension_Reset();
  ExtnReader r(image, error);
  uint32_t count = 0;
  if (!r.Count(chunk.dataOffset, &count, "package count")) return false;
  // Count has only checked against the file; this ties the table to its chunk. The count word
  // takes 4 bytes, so a chunk of 20 bytes holds at most 4 package offsets.
  if (static_cast<uint64_t>(count) * 4 + 4 > chunk.size)
    return r.Fail(chunk.dataOffset, "package table of " + std::to_string(count) + " entries does not fit the chunk");
  std::vector<std::unique_ptr<CExtensionPackage>> packages(count);
  std::vector<IdSeen> ids;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    if (!r.U32(chunk.dataOffset + 4 + 4 * uint64_t(i), &offset, "package record offset")) return false;
    // The slot stays null and keeps its index, which is why the walks over s_packages test for
    // null.
    if (offset == 0) continue;
    packages[i] = std::make_unique<CExtensionPackage>();
    if (!ReadPackage(r, offset, packages[i].get(), &ids)) return false;
  }
  // Ids index the id tables: each must name one of the chunk's function records.
  for (const IdSeen& seen : ids) {
    // With 3 function records the ids 0, 1 and 2 pass. This also bounds the size of the id tables
    // built later. Two records sharing an id are not rejected here.
    if (seen.id < 0 || static_cast<size_t>(seen.id) >= ids.size()) {
      return r.Fail(seen.at, "function id " + std::to_string(seen.id) + " lies outside 0.." +
                                 std::to_string(static_cast<long long>(ids.size()) - 1));
    }
  }
  s_packages = std::move(packages);
  return true;
}

// Works in two passes: the first finds the highest id so the tables can be sized, the second fills
// them and defines the native functions. Engine-owned packages are left out of both passes, so
// their ids may lie beyond s_maxId and must not be used as an index unchecked.
void Extension_PrepareNative() {
  s_maxId = 0;
  for (const auto& package : s_packages) {
    if (!package || package->IsEngineOwned()) continue;
    for (const auto& file : package->files)
      for (const auto& fn : file->functions)
        if (fn->id > s_maxId) s_maxId = fn->id;
  }
  // Ids start at 0, so a highest id of 7 needs 8 entries. With no functions at all there is still
  // one entry, of kind none.
  const size_t n = static_cast<size_t>(s_maxId) + 1;
  s_nativeIndex.assign(n, -1);
  s_kind.assign(n, kKindNone);
  s_byId.assign(n, nullptr);

  for (const auto& package : s_packages) {
    if (!package || package->IsEngineOwned()) continue;
    for (const auto& file : package->files) {
      if (file->IsScriptFile()) {
        // Compiled scripts of the game: found by name when called.
        for (const auto& fn : file->functions) {
          // A record left out (no name) names no script; a native id stays native.
          if (fn->id < 0 || !fn->name.Get() || s_kind[static_cast<size_t>(fn->id)] == kKindNative) continue;
          // When an id is shared, the native function wins in either order: the test above skips a
          // later script, and a later native record overwrites the kind. Between two scripts the
          // last one stays.
          s_kind[static_cast<size_t>(fn->id)] = kKindScript;
          s_byId[static_cast<size_t>(fn->id)] = fn.get();
        }
        continue;
      }
      const char* library = file->fileName.Get() ? file->fileName.Get() : "";
      for (const auto& fn : file->functions) {
        bool flags[17] = {};
        // Position 16 is past the stored kinds, where GetArgKind answers number, so the last flag
        // is always false.
        for (int32_t j = 0; j < 17; ++j) flags[j] = fn->GetArgKind(j) == kExtensionArgText;
        // The default argument count is -1, which is passed on as 0.
        const int32_t argc = fn->argCount < 0 ? 0 : fn->argCount;
        // The result is marked as text only for the text return kind; any other value counts as a
        // number.
        const int32_t index = DLL_Define(library, fn->externalName.Get(), fn->callKind != 12 ? 1 : 0, argc, flags,
                                         fn->returnKind == kExtensionArgText);
        if (fn->id < 0) continue;
        s_nativeIndex[static_cast<size_t>(fn->id)] = index;
        s_kind[static_cast<size_t>(fn->id)] = kKindNative;
      }
      // The initialise entry, C++ name first, then the plain C one.
      static const char* const kInitNames[] = {"_Z21TGExtensionInitialisePK17TGRunnerInterfacem",
                                               "TGExtensionInitialise"};
      // At most one entry is called per library file: the first name that can be defined ends the
      // loop, and a library with neither name is simply not initialised this way.
      for (const char* name : kInitNames) {
        const int32_t entry = DLL_Define(library, name, 0, 0, nullptr, false);
        if (entry < 0) continue;
        const DLL_RFunction* f = DLL_GetFunction(entry);
        if (f && f->entry) {
          // The table is a local, so the pointer handed to the library holds only during this
          // call; the size goes along as the second argument.
          TGRunnerInterface table;
          RunnerInterface_Fill(&table);
          using Init = void (*)(const TGRunnerInterface*, unsigned long);
          reinterpret_cast<Init>(f->entry)(&table, sizeof table);
        }
        break;
      }
    }
  }
}

// ===========================================================================
// Calls by id

int32_t Extension_FindFunctionId(const char* name) {
  // Only the first match within a package is looked at; if its id is negative the search moves on
  // to the next package. Engine-owned packages are searched too, so an id found here is not
  // necessarily one that Extension_CallById accepts.
  for (const auto& package : s_packages) {
    if (!package) continue;
    const CExtensionFunction* fn = package->FindFunction(name);
    if (fn && fn->id >= 0) return fn->id;
  }
  return -1;
}

bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  // Both limits are needed: before preparation s_maxId is 0, so id 0 passes the first test while
  // s_kind is still empty.
  if (id < 0 || id > s_maxId || static_cast<size_t>(id) >= s_kind.size()) return false;
  const size_t at = static_cast<size_t>(id);
  // A native call reports true once it has been made, whatever the function returned. A script
  // reports true only if it exists and ran, so here false can also mean that a script failed.
  if (s_kind[at] == kKindNative) {
    DLL_Call(self, other, s_nativeIndex[at], argc, args, result);
    return true;
  }
  if (s_kind[at] == kKindScript && s_byId[at])
    return RunScriptNamed(s_byId[at]->name.Get(), self, other, argc, args, result) == 1;
  return false;
}

bool Extension_CallGlobal(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args,
                          RValue* result) {
  // Index 500003 becomes id 3; an index below 500000 turns negative and is refused.
  return Extension_CallById(self, other, index - 500000, argc, args, result);
}

bool Extension_Initialize() { return RunFileFunctions(true); }
bool Extension_Finalize() { return RunFileFunctions(false); }

// ===========================================================================
// Queries

int32_t Extension_Find(const char* name) {
  // Matches the package's name, not its identifier.
  for (size_t i = 0; i < s_packages.size(); ++i) {
    if (s_packages[i] && s_packages[i]->name.Equals(name)) return static_cast<int32_t>(i);
  }
  return -1;
}

void Extension_GetOptionValue(int32_t index, const char* name, RValue* out) {
  // The output is released and made undefined before any lookup, so each early way out leaves a
  // valid value. It must hold an initialised value on entry, because its old content is freed.
  RValue_FreeChecked(out);
  RValue_InitUndefined(out);
  const CExtensionPackage* package = PackageAt(index);
  const CExtensionOption* option = package ? package->FindOption(name) : nullptr;
  if (!option) return;
  const char* text = option->value.Get() ? option->value.Get() : "";
  // Four Base64 characters give at most three bytes. The 8 characters "VHJ1ZQ==" give a buffer of
  // 3 * 8 / 4 + 4 = 10 bytes for the 4 bytes of "True"; the zero fill ends the text.
  const int32_t size = static_cast<int32_t>(3 * std::strlen(text) / 4 + 4);
  std::vector<char> decoded(static_cast<size_t>(size), 0);
  base64_decode(text, size, decoded.data(), true);
  switch (option->kind) {
    // The comparison is exact, so "true" and "1" both read as false.
    case 0: RValue_InitBool(out, std::strcmp(decoded.data(), "True") == 0); break;
    // strtod stops at the first character that does not fit: "12px" gives 12, and a text without a
    // leading number gives 0.
    case 1: RValue_InitReal(out, std::strtod(decoded.data(), nullptr)); break;
    case 2: RValue_InitString(out, decoded.data()); break;
    // Any other kind leaves the output undefined, just like a missing option.
    default: break;
  }
}

void Extension_GetVersion(int32_t index, RValue* out) {
  RValue_FreeChecked(out);
  RValue_InitUndefined(out);
  const CExtensionPackage* package = PackageAt(index);
  // A package whose version text is null still yields a string, so undefined always means that
  // there is no package.
  if (package) RValue_InitString(out, package->version.Get() ? package->version.Get() : "");
}

int32_t Extension_GetOptionCount(int32_t index) {
  const CExtensionPackage* package = PackageAt(index);
  // -1 keeps a missing package apart from one that has no options, which gives 0.
  if (!package) return -1;
  return static_cast<int32_t>(package->options.size());
}

const char* Extension_GetOptionName(int32_t index, int32_t i) {
  const CExtensionPackage* package = PackageAt(index);
  const CExtensionOption* option = package ? package->OptionAt(i) : nullptr;
  // Null can also mean that the option exists but has no name, so a loop over the options should
  // run to the count and not stop at the first null.
  return option ? option->name.Get() : nullptr;
}

int32_t Extension_GetPackageCount() { return static_cast<int32_t>(s_packages.size()); }
// The table keeps ownership; the pointer holds until the next Extension_Load or Extension_Reset.
CExtensionPackage* Extension_GetPackage(int32_t index) { return PackageAt(index); }
int32_t Extension_GetMaxId() { return s_maxId; }
int32_t Extension_GetKind(int32_t id) {
  // Testing against the table's size, not s_maxId, makes this answer none before preparation.
  return id >= 0 && static_cast<size_t>(id) < s_kind.size() ? s_kind[static_cast<size_t>(id)] : kKindNone;
}
int32_t Extension_GetNativeIndex(int32_t id) {
  return id >= 0 && static_cast<size_t>(id) < s_nativeIndex.size() ? s_nativeIndex[static_cast<size_t>(id)] : -1;
}

// ---------------------------------------------------------------------------
// The extension interface table's queries.

namespace {

// A copy of a text in the frame's scratch memory ("" when it cannot be had).
const char* ScratchCopy(const char* text) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(Nursery_Alloc(n + 1));
  if (!copy) return "";
  // n + 1 bytes take the terminator along.
  std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

void Extension_GetOptionValueByName(RValue* out, const char* package, const char* option) {
  // Cleared here as well because an unknown package never reaches Extension_GetOptionValue, and
  // the caller must still get undefined.
  RValue_FreeChecked(out);
  RValue_InitUndefined(out);
  const int32_t index = Extension_Find(package ? package : "");
  if (index >= 0) Extension_GetOptionValue(index, option ? option : "", out);
}

double Extension_GetOptionReal(const char* package, const char* option) {
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  Extension_GetOptionValueByName(&value, package, option);
  const uint32_t kind = RValue_GetKind(&value);
  // The number is taken out before the value is freed. Strings and undefined give 0 without any
  // conversion, so a text option holding "5" reads as 0.
  const double x = kind == VALUE_REAL || kind == VALUE_BOOL ? value.val : 0.0;
  RValue_Free(&value);
  return x;
}

const char* Extension_GetOptionText(const char* package, const char* option) {
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  Extension_GetOptionValueByName(&value, package, option);
  // The string may belong to the value, so it is copied to scratch memory before the value is
  // freed.
  const char* text = ScratchCopy(Arg_GetString(&value, 0));
  RValue_Free(&value);
  return text;
}

const char* Extension_GetVersionText(const char* package) {
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  const int32_t index = Extension_Find(package ? package : "");
  if (index >= 0) Extension_GetVersion(index, &value);
  // The value is still undefined when no package was found; the kind test keeps it from being read
  // as a string and leads to the empty text.
  const char* version = RValue_GetKind(&value) == VALUE_STRING ? RValue_GetCString(&value) : nullptr;
  const char* text = version ? ScratchCopy(version) : "";
  RValue_Free(&value);
  return text;
}
