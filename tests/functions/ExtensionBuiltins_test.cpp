// The extension queries and the external calls through the registry, with no
// extension package and no native library loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Extension/Extension_Main.h"
#include "Function/Function_Extension.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::Call;
using builtintest::Value;

// Drives the extension queries and the external_* functions by name and checks the value and the
// captured error text that each call hands back. One test sends every query its right argument
// count, one too many and none; another feeds external_define argument lists that must be refused;
// the last uses call ids with nothing defined behind them. No external function is ever defined
// successfully here, so the tests pass no state to one another.
std::vector<Value> Numbers(std::vector<double> xs) {
  std::vector<Value> out;
  for (double x : xs) out.emplace_back(x);
  return out;
}

// Each query takes exactly its registered count; a package that is not
// loaded gives 0 (extension_exists) or undefined, never an error.
TEST(ExtensionBuiltins, QueriesCheckTheirArgumentCountAndMissingPackagesGiveUndefined) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* countError;
  };
  const std::vector<Case> cases = {
      {"extension_exists", {Value("ext")}, "extension_exists() - requires one argument to be passed in"},
      {"extension_get_version", {Value("ext")}, "extension_get_version() - requires one argument to be passed in"},
      {"extension_get_options", {Value("ext")}, "extension_get_options() - requires one argument to be passed in"},
      {"extension_get_option_count", {Value("ext")},
       "extension_get_option_count() - requires one argument to be passed in"},
      {"extension_get_option_names", {Value("ext")},
       "extension_get_option_names() - requires one argument to be passed in"},
      {"extension_get_option_value", {Value("ext"), Value("opt")},
       "extension_get_option_value() - requires two arguments to be passed in"},
  };
  for (const Case& c : cases) {
    const builtintest::CallResult missing = Call(c.name, c.args);
    EXPECT_EQ(missing.errors, "") << c.name;
    if (std::string(c.name) == "extension_exists") {
      EXPECT_EQ(missing.result.Kind(), uint32_t(VALUE_REAL));
      EXPECT_EQ(missing.result.Number(), 0);
    } else {
      EXPECT_EQ(missing.result.Kind(), uint32_t(VALUE_UNDEFINED)) << c.name;
    }
    // One value past the right count, so the one-argument queries get two and
    // extension_get_option_value gets three. The empty list below covers the other side, and both
    // must give the same message.
    std::vector<Value> wrong = c.args;
    wrong.emplace_back(1);
    EXPECT_NE(Call(c.name, wrong).errors.find(c.countError), std::string::npos) << c.name;
    EXPECT_NE(Call(c.name, {}).errors.find(c.countError), std::string::npos) << c.name;
  }
  // The interface table's forms.
  EXPECT_EQ(Extension_GetOptionReal("ext", "opt"), 0);
  // These forms return plain C types, which have no undefined kind, so a missing option reads as
  // the word "undefined" and a missing version as empty text.
  EXPECT_STREQ(Extension_GetOptionText("ext", "opt"), "undefined");
  EXPECT_STREQ(Extension_GetVersionText("ext"), "");
}

TEST(ExtensionBuiltins, ExternalDefineChecksItsArgumentsBeforeDefining) {
  struct Case {
    std::vector<Value> args;
    const char* error;
  };
  // Builds a list whose count agrees with its types: five leading values, the fifth being the
  // number of types, then the types. define({0, 0}) gives seven values with a count of 2. In the
  // types, 1 stands for a string.
  auto define = [](std::vector<double> types) {
    std::vector<Value> args = {Value("lib.so"), Value("fn"), Value(0), Value(0), Value(double(types.size()))};
    for (double t : types) args.emplace_back(t);
    return args;
  };
  // The count still says 2 but three types follow, so there are eight values where seven are
  // expected.
  std::vector<Value> countSix = define({0, 0});
  countSix.emplace_back(0);
  // The first two lists are consistent in length and break only a limit: five types with one
  // string among them, and 17 types against a maximum of 16. For the large counts, 2147483644 + 5
  // is already past 2147483647.
  const std::vector<Case> cases = {
      {define({0, 0, 1, 0, 0}), "DLL functions with more than 4 arguments cannot have string arguments"},
      {define(std::vector<double>(17, 0)), "DLL functions can have at most 16 arguments"},
      {countSix, "Wrong number of arguments to external_define()"},
      {{Value("lib.so"), Value("fn"), Value(0), Value(0)}, "Wrong number of arguments to external_define()"},
      // Counts for which the argument list's length would pass the integer
      // range.
      {{Value("lib.so"), Value("fn"), Value(0), Value(0), Value(2147483647)},
       "Wrong number of arguments to external_define()"},
      {{Value("lib.so"), Value("fn"), Value(0), Value(0), Value(2147483644)},
       "Wrong number of arguments to external_define()"},
      {{Value("lib.so"), Value("fn"), Value(0), Value(0), Value(-2147483648.0)},
       "Wrong number of arguments to external_define()"},
      // Well formed, but no library can be loaded here.
      {define({1, 0, 1, 0}), "Error defining an external function."},
  };
  for (const Case& c : cases) {
    const builtintest::CallResult r = Call("external_define", c.args);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.error << " / " << r.errors;
    // Each refusal also returns -1, a negative id of the kind the next test passes to
    // external_call.
    EXPECT_EQ(r.result.Number(), -1);
  }
}

TEST(ExtensionBuiltins, ExternalCallWithANegativeIdCallsNothing) {
  const builtintest::CallResult negative = Call("external_call", Numbers({-1, 5}));
  EXPECT_EQ(negative.result.Number(), -1);
  EXPECT_EQ(negative.errors, "");
  // Id 3 is not negative but has no definition behind it; the answer is then 0, not -1.
  const builtintest::CallResult undefinedId = Call("external_call", Numbers({3, 1, 2}));
  EXPECT_EQ(undefinedId.result.Number(), 0);
  EXPECT_EQ(Call("external_free", {Value("lib.so")}).errors, "");
}

}  // namespace
