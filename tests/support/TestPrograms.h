// Paths of the programs the end-to-end tests start, and of the tests' own
// source folder (for checked-in expected lists). The build gives them to
// TestPrograms.cpp alone, so no other test source depends on where the build
// folder is (a build in another folder is then served from the compiler cache).
#pragma once

namespace testprograms {

extern const char* const kRunner;         // the runner
extern const char* const kDataFileDump;   // datafile-dump
extern const char* const kFixtureRunner;  // the runner with the fixture game's code
extern const char* const kGameProbeRunner;  // the runner with the game's code and a scripted frame hook
extern const char* const kGameData;         // the game's data file the build writes
extern const char* const kTestsDir;       // tests/ in the source tree
extern const char* const kOggEncode;       // ogg-encode ("" when the encoder is not installed)
extern const char* const kTestExtension;   // the native extension library the extension tests load

}  // namespace testprograms
