// Fuzz target: bytecode as the interpreter's verifier checks it and, when it is
// accepted, a run of it in quiet mode and a run with fatal texts formatted.
// The seeds cover every handler under both rule sets (the bitwise, shift and
// unary instructions with strings, the script-language modes, the errors the
// handlers raise when reached, the stack-swap pop's forms).
// Programs with a backward branch (which may loop for ever) and programs whose
// verified stack need passes 16 MB are only verified. The runs have a string
// table, a global object for variables, the runtime's try and throw built-ins,
// a script to call and, as argument 1, a bound method with bound arguments; a
// script exception that leaves a run is caught here. Each run is made twice,
// with the normal loop's typed and fused handlers and with the plain handlers
// only: the two must report the same fatal texts, fail alike and leave the
// same numbers in the result and the arguments, unless the heap refused an
// allocation in either.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Code/VM_FastHandlers.h"
#include "MemoryManager/MemoryManager.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::vector<std::string> g_fatalTexts;
void RecordFatal(const char* text) {
  if (g_fatalTexts.size() < 64) g_fatalTexts.push_back(text);
}

// Allocations the C heap refused: whether a large one succeeds depends on the
// process's memory at the time, not on the program.
int g_allocationFailures = 0;
void CountAllocationFailure(size_t, const char*) { ++g_allocationFailures; }

// A number that may be an address: a struct or pointer converted to a number
// gives its address, and the two runs allocate in different places. Such
// numbers are integral and lie where user-space heaps do.
bool AddressLike(uint32_t kind, uint64_t bits) {
  constexpr double kLow = 4294967296.0, kHigh = 140737488355328.0;  // 2^32, 2^47
  double d = 0;
  switch (kind & KIND_MASK) {
    case VALUE_REAL:
      std::memcpy(&d, &bits, sizeof d);
      break;
    case VALUE_INT64:
      d = double(int64_t(bits));
      break;
    default:
      return false;
  }
  return d >= kLow && d < kHigh && d == double(int64_t(d));
}

// What one run leaves that the handler choice must not change: the fatal
// texts, the flags, and the kinds (with the bits of numbers, unless both
// runs left an address-like number) of the result and the arguments.
struct Outcome {
  std::vector<std::string> fatals;
  bool failed = false;
  bool threw = false;
  uint32_t kinds[3] = {};
  uint64_t bits[3] = {};
  bool operator==(const Outcome& o) const {
    if (fatals != o.fatals || failed != o.failed || threw != o.threw || !std::equal(kinds, kinds + 3, o.kinds)) {
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (bits[k] != o.bits[k] && !(AddressLike(kinds[k], bits[k]) && AddressLike(o.kinds[k], o.bits[k]))) {
        return false;
      }
    }
    return true;
  }
};

bool NumberKind(uint32_t kind) {
  kind &= KIND_MASK;
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

void Note(const RValue& value, Outcome* out, int k) {
  out->kinds[k] = value.kind;
  if (NumberKind(value.kind)) out->bits[k] = uint64_t(value.v64);
}

bool BranchesBack(const std::vector<uint8_t>& code) {
  for (size_t offset = 0; offset + 4 <= code.size(); offset += 4) {
    uint32_t word;
    std::memcpy(&word, code.data() + offset, 4);
    const uint32_t opcode = word >> 24;
    if ((opcode == 0xB6 || opcode == 0xB7 || opcode == 0xB8) && (int32_t(word << 9) >> 7) <= 0) return true;
  }
  return false;
}

// The built-in behind typeof, which the bound method of argument 1 runs.
TBuiltinFunction TypeOfFunction() {
  int32_t id = -1;
  const char* name = nullptr;
  TBuiltinFunction function = nullptr;
  int32_t argc = 0;
  if (Function_Find("@@typeof@@", &id)) Function_GetInfo(id, &name, &function, &argc);
  return function;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  g_RuntimeSuppressErrors = true;
  // Arrays stay small enough that a store at a huge index is refused well
  // inside the fuzzer's memory limit.
  Array_SetMaxLength(1 << 20);
  // So do texts that repetition and concatenation build.
  VM_SetMaxStringBytes(1 << 20);
  int32_t hook = -1;
  if (!Function_Find("@@try_hook@@", &hook)) Function_RegisterRuntimeHelpers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // A copy the buffer may point into for as long as it lives.
  const std::vector<uint8_t> code(data, data + size);
  static const char* const kStrings[] = {"", "abc", "12", "2.5", "0x10", "true", "\xC3\xA9", nullptr};
  const int32_t stringCount = int32_t(sizeof kStrings / sizeof kStrings[0]);
  int32_t depth = 0;
  std::string error;
  // Verified against the run's string table, so that pushes of its strings
  // get through.
  if (!VM_VerifyCode(code.data(), int32_t(code.size()), &error, &depth, nullptr, stringCount)) return 0;
  if (depth > (16 << 20) || BranchesBack(code)) return 0;
  MemoryManager_SetFailureHandler(CountAllocationFailure);
  for (int quiet = 0; quiet < 2; ++quiet) {
    Outcome outcomes[2];
    g_allocationFailures = 0;
    for (int fast = 0; fast < 2; ++fast) {
      Outcome& out = outcomes[fast];
      VM_SetFastHandlers(fast != 0);
      fuzzsupport::RuntimeWorld world;
      VMBuffer buffer(code.data(), int32_t(code.size()));
      buffer.m_pStrings = kStrings;
      buffer.m_stringCount = stringCount;
      RValue args[2];
      for (RValue& arg : args) {
        arg.v64 = 0;
        arg.flags = 0;
        arg.kind = VALUE_UNDEFINED;
      }
      // Argument 1: a built-in method bound to a struct, with bound arguments.
      CScriptRef* method = RValue_InitEmptyMethod(&args[1]);
      method->m_builtin = TypeOfFunction();
      RValue_InitObject(&method->m_boundSelf, TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
      if (RValue* bound = method->FindOrAllocVarByName("[[BoundArgs]]")) {
        RefArray* array = RValue_InitArray(bound);
        if (array->Resize(2)) RValue_InitString(&array->m_pElements[1], "bound");
      }
      RValue result;
      g_VMQuietMode = quiet != 0;
      g_fatalTexts.clear();
      VM_SetFatalHook(RecordFatal);
      result.v64 = 0;
      result.flags = 0;
      result.kind = VALUE_UNDEFINED;
      try {
        VM_ExecuteBuffer(&buffer, "fuzz", nullptr, nullptr, &result, nullptr, 2, args, 3);
      } catch (TGCSLException& thrown) {
        RValue_Free(&thrown.value);
        out.threw = true;
      }
      out.fatals = g_fatalTexts;
      out.failed = g_VMEvalFailed;
      // The result is a value of ours when the code ends with values and the
      // run was not stopped by a fatal error; otherwise it holds plain numbers
      // or whatever the stopped instruction left. The arguments are values the
      // run stored.
      if (buffer.m_endsWithValue && !g_VMEvalFailed) {
        Note(result, &out, 0);
        RValue_Free(&result);
      }
      for (int k = 0; k < 2; ++k) {
        Note(args[k], &out, k + 1);
        RValue_Free(&args[k]);
      }
      VM_SetFatalHook(nullptr);
      g_VMQuietMode = false;
      g_VMEvalFailed = false;
      // The current exception and any try record a run left go with this
      // world's objects.
      Exception_Reset();
    }
    VM_SetFastHandlers(true);
    // The same program must behave the same whichever handlers run it (when
    // the heap granted every allocation both times).
    if (g_allocationFailures == 0 && !(outcomes[0] == outcomes[1])) __builtin_trap();
  }
  MemoryManager_SetFailureHandler(nullptr);
  return 0;
}
