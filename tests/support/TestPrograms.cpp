/*
 * Binds each path macro from the build to a pointer constant; the header's extern declarations
 * give these const objects the external linkage they would otherwise lack.
 */
#include "support/TestPrograms.h"

namespace testprograms {

const char* const kRunner = CORVID_RUNNER_PATH;
const char* const kDataFileDump = CORVID_DUMP_PATH;
const char* const kOggEncode = CORVID_OGG_ENCODE_PATH;
const char* const kFixtureRunner = CORVID_FIXTURE_RUNNER_PATH;
const char* const kGameProbeRunner = CORVID_GAME_PROBE_RUNNER_PATH;
const char* const kGameData = CORVID_GAME_DATA_PATH;
const char* const kTestsDir = CORVID_TESTS_DIR;
const char* const kTestExtension = CORVID_TEST_EXTENSION_PATH;

}  // namespace testprograms
