// The bytecode interpreter beside Lua 5.4 on the same loops: integer
// accumulation, a floating multiply-add and a call of a built-in (one that
// gives back its argument) per iteration, each N iterations per run. Each
// loop is written twice for ours: with its state in local variables (as a
// compiler emits it: 12 to 14 instructions an iteration against Lua's 2 to 4)
// and kept on the operand stack (10 to 12). Items per second are loop
// iterations per second.
//
// Beside the normal loop (typed and fused handlers chosen at preparation),
// each loop of ours also runs with the plain handlers only ("Plain") and
// through the debug loop that runs while a debug server exists ("Debug": the
// word dispatched by its handler class, with the debugger's pacing counter).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Code/VM_FastHandlers.h"
#include "support/VMAssembler.h"

namespace vm_bench {
namespace {

constexpr int kIterations = 1000000;

const std::string kIntegerLoop =
    "  pushi.i 0\n"
    "  pushi.i 0\n"
    "top:\n"
    "  dup.i 0\n"
    "  dup.i swap 1 2\n"
    "  add.i.i\n"
    "  dup.i swap 1 1\n"
    "  pushi.i 1\n"
    "  add.i.i\n"
    "  dup.i 0\n"
    "  push.i " + std::to_string(kIterations) + "\n"
    "  set.i.i lt\n"
    "  bt top\n"
    "  popz.i\n";

const std::string kMultiplyAdd =
    "  push.d 0\n"
    "  conv.d.v\n"
    "  push.d 1\n"
    "  conv.d.v\n"
    "top:\n"
    "  push.d 0.999\n"
    "  mul.d.v\n"
    "  push.d 1\n"
    "  add.d.v\n"
    "  dup.v swap 1 1\n"
    "  pushi.i 1\n"
    "  add.i.v\n"
    "  dup.v 0\n"
    "  push.d " + std::to_string(kIterations) + "\n"
    "  set.d.v lt\n"
    "  bf done\n"
    "  dup.v swap 1 1\n"
    "  b top\n"
    "done:\n"
    "  popz.v\n";

// Local variables 100000 (the sum or x) and 100001 (the counter).
const std::string kIntegerLocals =
    "  pushi.i 0\n  conv.i.v\n  popvar.v local 100000\n"
    "  pushi.i 0\n  conv.i.v\n  popvar.v local 100001\n"
    "top:\n"
    "  pushloc 100000\n  pushloc 100001\n  add.v.v\n  popvar.v local 100000\n"
    "  pushloc 100001\n  pushi.i 1\n  add.i.v\n  popvar.v local 100001\n"
    "  pushloc 100001\n  push.i " + std::to_string(kIterations) + "\n  set.i.v lt\n  bt top\n"
    "  pushloc 100000\n";

const std::string kMultiplyAddLocals =
    "  push.d 1\n  conv.d.v\n  popvar.v local 100000\n"
    "  pushi.i 0\n  conv.i.v\n  popvar.v local 100001\n"
    "top:\n"
    "  pushloc 100000\n  push.d 0.999\n  mul.d.v\n  push.d 1\n  add.d.v\n  popvar.v local 100000\n"
    "  pushloc 100001\n  pushi.i 1\n  add.i.v\n  popvar.v local 100001\n"
    "  pushloc 100001\n  push.i " + std::to_string(kIterations) + "\n  set.i.v lt\n  bt top\n"
    "  pushloc 100000\n";

void BuiltinIdentity(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc > 0) *result = args[0];
}

int LuaIdentity(lua_State*) { return 1; }

int32_t IdentityId() {
  static const int32_t id = [] {
    Function_Add("vm_bench_identity", BuiltinIdentity, 1, 0);
    int32_t found = -1;
    Function_Find("vm_bench_identity", &found);
    return found;
  }();
  return id;
}

std::string CallLoopLocals() {
  return "  pushi.i 0\n  conv.i.v\n  popvar.v local 100001\n"
         "top:\n"
         "  pushloc 100001\n  call.i " + std::to_string(IdentityId()) + " 1\n  popvar.v local 100000\n"
         "  pushloc 100001\n  pushi.i 1\n  add.i.v\n  popvar.v local 100001\n"
         "  pushloc 100001\n  push.i " + std::to_string(kIterations) + "\n  set.i.v lt\n  bt top\n"
         "  pushloc 100000\n";
}

std::string CallLoop() {
  const int32_t id = IdentityId();
  return "  pushi.i 0\n"
         "top:\n"
         "  dup.i 0\n"
         "  conv.i.v\n"
         "  call.i " + std::to_string(id) + " 1\n"
         "  popz.v\n"
         "  pushi.i 1\n"
         "  add.i.i\n"
         "  dup.i 0\n"
         "  push.i " + std::to_string(kIterations) + "\n"
         "  set.i.i lt\n"
         "  bt top\n";
}

void RunOurs(benchmark::State& state, const std::string& source) {
  const std::vector<uint8_t> code = VM_Assemble(source);
  VMBuffer buffer(code.data(), int32_t(code.size()));
  RValue result;
  for (auto _ : state) {
    VM_ExecuteBuffer(&buffer, "bench", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}

enum class Loop { kPlain, kDebug };

// The loop through the plain handlers, or through the debug loop as it runs
// while the game's main loop runs with a debug server (pacing counted; the
// debugger's tick does nothing).
void RunOursIn(benchmark::State& state, std::string (*source)(), Loop loop) {
  VMDebugHooks hooks = VM_NeutralDebugHooks();
  if (loop == Loop::kPlain) {
    VM_SetFastHandlers(false);
  } else {
    hooks.ServerExists = [] { return true; };
    hooks.MainLoopRunning = [] { return true; };
    hooks.Tick = [] {};
    VM_SetDebugHooks(&hooks);
  }
  RunOurs(state, source());
  VM_SetFastHandlers(true);
  VM_SetDebugHooks(nullptr);
}

std::string IntegerLoop() { return kIntegerLoop; }
std::string MultiplyAddLoop() { return kMultiplyAdd; }
std::string IntegerLocalsLoop() { return kIntegerLocals; }
std::string MultiplyAddLocalsLoop() { return kMultiplyAddLocals; }

void RunLua(benchmark::State& state, const char* body) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, body) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  lua_setglobal(L, "run");
  lua_register(L, "identity", LuaIdentity);
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, kIterations);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kIterations);
}

void BM_VM_IntegerAccumulate(benchmark::State& state) { RunOurs(state, kIntegerLoop); }
void BM_Lua_IntegerAccumulate(benchmark::State& state) {
  RunLua(state, "local n = ... local s = 0 for i = 0, n - 1 do s = s + i end return s");
}
void BM_VM_MultiplyAdd(benchmark::State& state) { RunOurs(state, kMultiplyAdd); }
void BM_Lua_MultiplyAdd(benchmark::State& state) {
  RunLua(state, "local n = ... local x = 1.0 for i = 1, n do x = x * 0.999 + 1.0 end return x");
}

void BM_VM_BuiltinCall(benchmark::State& state) { RunOurs(state, CallLoop()); }
void BM_Lua_BuiltinCall(benchmark::State& state) {
  RunLua(state, "local n = ... local f = identity local x = 0 for i = 1, n do x = f(i) end return x");
}

void BM_VM_IntegerAccumulateLocals(benchmark::State& state) { RunOurs(state, kIntegerLocals); }
void BM_VM_MultiplyAddLocals(benchmark::State& state) { RunOurs(state, kMultiplyAddLocals); }
void BM_VM_BuiltinCallLocals(benchmark::State& state) { RunOurs(state, CallLoopLocals()); }

BENCHMARK(BM_VM_IntegerAccumulateLocals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_MultiplyAddLocals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_BuiltinCallLocals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_IntegerAccumulate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_IntegerAccumulate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_MultiplyAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_MultiplyAdd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm_bench

namespace vm_bench {
namespace {
BENCHMARK(BM_VM_BuiltinCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_BuiltinCall)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(RunOursIn, IntegerAccumulate_Plain, IntegerLoop, Loop::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, MultiplyAdd_Plain, MultiplyAddLoop, Loop::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, BuiltinCall_Plain, CallLoop, Loop::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, IntegerAccumulateLocals_Plain, IntegerLocalsLoop, Loop::kPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, MultiplyAddLocals_Plain, MultiplyAddLocalsLoop, Loop::kPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, BuiltinCallLocals_Plain, CallLoopLocals, Loop::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, IntegerAccumulate_Debug, IntegerLoop, Loop::kDebug)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, MultiplyAdd_Debug, MultiplyAddLoop, Loop::kDebug)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, BuiltinCall_Debug, CallLoop, Loop::kDebug)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, IntegerAccumulateLocals_Debug, IntegerLocalsLoop, Loop::kDebug)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, MultiplyAddLocals_Debug, MultiplyAddLocalsLoop, Loop::kDebug)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOursIn, BuiltinCallLocals_Debug, CallLoopLocals, Loop::kDebug)->Unit(benchmark::kMillisecond);
}  // namespace
}  // namespace vm_bench
