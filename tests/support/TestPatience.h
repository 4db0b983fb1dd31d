// How long a test may wait for something that should come by itself (a
// runner's end, a worker's result, a frame on a screen): until just before the
// test program's own time limit, the one CTest kills it at. A wait that is only
// slow, on a machine loaded far past its cores or under the sanitizers, then
// never fails a test that would have passed; a wait that is stuck ends with the
// test's own clear failure a minute before CTest would kill the program
// without one.
//
// The limit comes from CORVID_TEST_TIMEOUT (seconds, set beside each CTest
// entry's TIMEOUT in tests/CMakeLists.txt); a program run by hand without it
// gets kDefaultLimit. The time counts from the program's start, so every wait
// of a program shares one deadline: a test never stops a wait earlier than
// CTest would stop the program.
//
// Short negative windows ("nothing arrives within 200 ms") are not waits of
// this kind and keep their own bounds.
#pragma once

#include <chrono>

namespace testpatience {

using Clock = std::chrono::steady_clock;

// The limit of a program run without CORVID_TEST_TIMEOUT: CTest's in the
// normal build.
constexpr std::chrono::seconds kDefaultLimit{900};
// Left before the limit for the failing test to report and the program to end.
constexpr std::chrono::seconds kMargin{60};

// The program's start, its limit (CORVID_TEST_TIMEOUT, or kDefaultLimit when
// unset or not a positive number of seconds) and the deadline they give.
Clock::time_point ProgramStart();
std::chrono::seconds Limit();
Clock::time_point Deadline();
// True once the deadline has passed.
bool Expired();
// Seconds left until the deadline (0 once it has passed), for a wait given
// in seconds.
int SecondsLeft();
// The same in milliseconds, for a wait given in milliseconds (poll).
int MillisecondsLeft();

// True where the tests that play the game long play shorter stretches that
// reach the same code instead: under the sanitizers, where a frame costs many
// times more, or with CORVID_TEST_SHORT=1 in the environment (to compare what
// the stretches reach with what the long runs reach, in a coverage build).
bool ShortRuns();

}  // namespace testpatience
