// The game harness's failures fail the running test case.
#include <gtest/gtest.h>

#include "game/GameHarness.h"

namespace gameharness_gtest {
namespace {

[[maybe_unused]] const bool s_installed = [] {
  gameharness::SetFailureHandler([](const std::string& text) { ADD_FAILURE() << text; });
  return true;
}();

}  // namespace
}  // namespace gameharness_gtest
