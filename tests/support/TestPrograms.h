// Paths of the programs the end-to-end tests start. The build gives them to
// TestPrograms.cpp alone, so no other test source depends on where the build
// folder is (a build in another folder is then served from the compiler cache).
#pragma once

namespace testprograms {

extern const char* const kRunner;         // the runner
extern const char* const kDataFileDump;   // datafile-dump
extern const char* const kFixtureRunner;  // the runner with the fixture game's code

}  // namespace testprograms
