// The sweep catches each kind of fault it guards against: built-ins with a
// fault of that kind (tests/sweep/faults/SweepFaults.cpp) are registered in
// the sweep's game and swept with the table, and each fails the sweep with
// a line that names it and says what went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "shell/TestFiles.h"
#include "sweep/Sweep.h"
#include "sweep/faults/SweepFaults.h"

namespace SweepCatches_test {
namespace {

std::vector<sweep::ExtraBuiltin> Faults() {
  size_t count = 0;
  const BuiltinFunctionEntry* table = sweepfaults::Table(&count);
  std::vector<sweep::ExtraBuiltin> out;
  for (size_t i = 0; i < count; ++i) out.push_back({table[i].name, table[i].fn, table[i].argc});
  return out;
}

// The fault lines about one built-in.
std::string LinesAbout(const std::string& faults, const std::string& name) {
  std::istringstream in(faults);
  std::string line, about;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + "(") == 0) about += line + "\n";
  }
  return about;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Expected {
  const char* name;
  const char* fault;   // a text of its fault line; null: no fault
  const char* report;  // a text of the children's error stream, or null
};

// Each case's fault (or none), and no fault line about anything else.
void ExpectFaults(const sweep::Outcome& out, const std::string& reports, const std::vector<Expected>& cases) {
  std::string about;
  for (const Expected& c : cases) about += LinesAbout(out.faults, c.name);
  EXPECT_EQ(about.size(), out.faults.size()) << out.faults;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lines = LinesAbout(out.faults, c.name);
    if (!c.fault) {
      EXPECT_EQ(lines, "");
      continue;
    }
    EXPECT_NE(lines.find(c.fault), std::string::npos) << out.faults;
    if (c.report) {
      EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    }
  }
}

sweep::Plan PlanOf(std::vector<sweep::ExtraBuiltin> extra, const testfiles::TempDir& dir) {
  sweep::Plan plan;
  plan.extra = std::move(extra);
  std::vector<std::string> names;
  for (const sweep::ExtraBuiltin& e : plan.extra) names.push_back(e.name);
  plan.choose = [names](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  plan.errorLog = dir.file("children.log");
  return plan;
}

sweep::ExtraBuiltin Fault(const char* name) {
  for (const sweep::ExtraBuiltin& e : Faults()) {
    if (std::strcmp(e.name, name) == 0) return e;
  }
  ADD_FAILURE() << "no fault built-in " << name;
  return {name, nullptr, 0};
}

// The bounds of these checks, far below the table's sweep's (Sweep.h), so
// that each fault costs little: 3 processor-seconds, not 30 (the walk's loop
// spends all of it); 3 s of waiting, not 10 (the wait sleeps through all of
// it); 32 MiB of resident size, not 1 GiB (a block takes processor time to
// fill, a second a quarter of a GiB under the sanitizers on a loaded
// machine, which the processor bound would end first). Each fault is as far
// past these as the one it stands for past the table's: a block of twice the
// bound (2 GiB against 1 GiB), a wait of many times it, a loop without end.
sweep::Bounds Small() {
  sweep::Bounds bounds;
  bounds.cpuSeconds = 3;
  bounds.waitSeconds = 3;
  bounds.residentBytes = int64_t(32) << 20;
  // 96 MiB of address space, not 1.5 GiB (the reservation of 128 MiB stands
  // for one of 2 GiB); 16 MiB of growth over a built-in's calls, not 512
  // (the leak of 2 MiB a call stands for one of 64 MiB); a thread watched
  // over 0.3 s of the sweep's time, not 0.5.
  bounds.addressBytes = int64_t(96) << 20;
  bounds.leakBytes = int64_t(16) << 20;
  bounds.spinSeconds = 0.3;
  return bounds;
}

// Faults of five kinds on the null device. The walk's loop is reached only
// through a set-up that gives it somewhere to walk: the same built-in
// without one passes.
TEST(SweepCatches, EachKindOfFaultFailsTheSweepNamingTheCall) {
  testfiles::TempDir dir;
  sweep::ExtraBuiltin bare = Fault("sweep_fault_walk");
  bare.name = "sweep_fault_walk_without_setup";
  sweep::Plan plan = PlanOf({Fault("sweep_fault_repeat"), Fault("sweep_fault_user_event"), Fault("sweep_fault_walk"),
                             bare, Fault("sweep_fault_block"), Fault("sweep_fault_wait")},
                            dir);
  // The repeat's size overflows only for a text longer than one byte.
  plan.setups = {{"sweep_fault_repeat", {"'abc'", "3"}}, {"sweep_fault_walk", {"64", "4"}}};
  plan.bounds = Small();
  const sweep::Outcome out = sweep::Run(plan);
  // Under the sanitizers the overflows end the child with a report; in the
  // normal build a wrapped sum goes unseen, and a wrapped size shows as the
  // block it asks for.
  const bool sanitized = MemoryManager_UnderAddressSanitizer();
  ExpectFaults(out, ReadAll(plan.errorLog),
               {
                   {"sweep_fault_repeat", sanitized ? "the process ended" : "took the memory manager's peak",
                    sanitized ? "signed integer overflow" : nullptr},
                   {"sweep_fault_user_event", sanitized ? "the process ended" : nullptr,
                    sanitized ? "signed integer overflow" : nullptr},
                   {"sweep_fault_walk", "used more than 3 s of the processor", nullptr},
                   {"sweep_fault_walk_without_setup", nullptr, nullptr},
                   {"sweep_fault_block", "raised the resident size", nullptr},
                   {"sweep_fault_wait", "waited 3 s without using the processor", nullptr},
               });
  EXPECT_NE(LinesAbout(out.faults, "sweep_fault_walk").find("sweep_fault_walk(64, "), std::string::npos);
}

// Faults that no one step shows: a leak of a few MiB a call, a reservation
// never touched, a file written outside the run's folders, a thread left
// spinning after the call returned (watched over the calls after it: the
// thread that only waits passes). Each fails naming the call, and the child
// that left the spinning thread goes no further.
TEST(SweepCatches, LeaksReservationsStrayFilesAndLeftThreadsFailTheSweepNamingTheCall) {
  testfiles::TempDir dir;
  sweep::Plan plan = PlanOf({Fault("sweep_fault_leak"), Fault("sweep_fault_reserve"), Fault("sweep_fault_stray_file"),
                             Fault("sweep_fault_idle_thread"), Fault("sweep_fault_spin")},
                            dir);
  plan.bounds = Small();
  const sweep::Outcome out = sweep::Run(plan);
  ExpectFaults(out, "",
               {
                   {"sweep_fault_leak", "over the calls of this built-in since its first, a leak", nullptr},
                   {"sweep_fault_reserve", "raised the address space by", nullptr},
                   {"sweep_fault_stray_file", "wrote outside its folders: ", nullptr},
                   {"sweep_fault_idle_thread", nullptr, nullptr},
                   {"sweep_fault_spin", "left a thread running after it returned", nullptr},
               });
  EXPECT_NE(LinesAbout(out.faults, "sweep_fault_reserve").find("sweep_fault_reserve(inf"), std::string::npos)
      << out.faults;
}

// A fault only a device that really draws shows: scratch targets that hold
// 64 MiB on OpenGL and nothing on the null device (with the bounds above).
TEST(SweepCatches, ADrawingFaultOnlyOpenGLShowsFailsItsPass) {
  for (const char* gpu : {"", "gl"}) {
    SCOPED_TRACE(gpu);
    testfiles::TempDir dir;
    sweep::Plan plan = PlanOf({Fault("sweep_fault_scratch_targets")}, dir);
    plan.gpu = gpu;
    plan.bounds = Small();
    const sweep::Outcome out = sweep::Run(plan);
    ExpectFaults(out, "", {{"sweep_fault_scratch_targets", *gpu ? "raised the resident size" : nullptr, nullptr}});
  }
}

}  // namespace
}  // namespace SweepCatches_test
