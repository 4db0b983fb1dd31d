// The engine's static initialisation: every global container, table and
// constant is put into its start state by one explicit, ordered call at the
// top of the program entry (never by C++ static constructors, whose order
// across files is not fixed). Each step that owns storage has a release;
// Runner_StaticRelease runs the releases in the reverse order of the steps.
#pragma once

#include <cstddef>

struct StaticInitStep {
  const char* name;       // the owner, for diagnostics and tests
  void (*init)();         // puts the owner's globals into their start state; null when they start there
  void (*release)();      // frees what init made; null when nothing is owned
};

// The steps in their order.
const StaticInitStep* Runner_StaticInitSteps(size_t* count);

// Runs every step in order; a second call without a release in between does
// nothing.
void Runner_StaticInit();
// Runs the releases of the steps that ran, last step first.
void Runner_StaticRelease();
bool Runner_StaticInitDone();
