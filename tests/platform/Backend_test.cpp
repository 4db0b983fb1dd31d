// The shared back-end walk (Platform/Backend.h) on a table of test back ends,
// then the walk as the graphics device and the window use it: which back end
// the environment variable picks, lists, names that are no back end,
// demand-only back ends, and the reasons that come back when nothing starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "GPU/GPU.h"
#include "Window/Window.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"

namespace {

using testsupport::EnvGuard;

// Runs the back-end walk twice over: first on small fake devices whose outcome is fixed, then
// through the graphics device and window factories that use it. A case sets an environment
// variable, captures the console output, asks for a back end, and compares the name that came
// back, the reported lines and the error text. The guard and the capture have to be in place
// before the factory is called, because the choice is made and reported during that call. This
// helper does the text comparisons as a substring search, so an empty expected part matches
// whatever was printed.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// A table of test back ends: "fast" does not start (with a reason), "absent"
// cannot be made, "slow" and "null" start, "probe" is demand-only.
class ITestDevice {
 public:
  // The walk hands devices around as unique_ptr to this interface and deletes them through it, so
  // the destructor must stay virtual.
  virtual ~ITestDevice() = default;
  virtual const char* Name() const = 0;
  virtual const char* LastError() const = 0;
  virtual bool Start() = 0;
};

// The outcome is a template argument, so a table entry fixes it by the type it makes and the
// factories need no captured state.
template <bool kStarts>
class TestDevice final : public ITestDevice {
 public:
  explicit TestDevice(const char* name) : m_name(name) {}
  const char* Name() const override { return m_name; }
  const char* LastError() const override { return m_error; }
  // The reason is written on each call: a failing start leaves "no such hardware", a successful
  // one leaves the empty string. The walk's reports and error text quote that reason, as in "fast:
  // no such hardware".
  bool Start() override {
    m_error = kStarts ? "" : "no such hardware";
    return kStarts;
  }

 private:
  // Not owned: the pointer must outlive the device, which holds here because the table passes
  // string literals.
  const char* m_name;
  const char* m_error = "";
};

// The order of the entries is the order of the default walk, and the last field marks a
// demand-only back end. The "absent" factory spells out its return type because a bare nullptr
// would not deduce to a unique_ptr. A later test picks entries by position, 0 for "fast" and 2 for
// "probe", so reordering the table changes what that test means.
const BackendEntry<ITestDevice> kTestDevices[] = {
    {"fast", [] { return std::unique_ptr<ITestDevice>(new TestDevice<false>("fast")); }, false},
    {"absent", []() -> std::unique_ptr<ITestDevice> { return nullptr; }, false},
    {"probe", [] { return std::unique_ptr<ITestDevice>(new TestDevice<true>("probe")); }, true},
    {"slow", [] { return std::unique_ptr<ITestDevice>(new TestDevice<true>("slow")); }, false},
    {"null", [] { return std::unique_ptr<ITestDevice>(new TestDevice<true>("null")); }, false},
};
// The variable's name and the noun "test device" both appear word for word in the messages the
// cases below expect.
const BackendTable<ITestDevice> kTestTable = {"CORVID_TESTDEVICE", "test device", kTestDevices};

// Works in two steps: Backend_Order turns the request, the variable and the defaults into a list
// of candidates, then Backend_Choose makes and starts them until one succeeds. A null request or
// null defaults means the caller has no wish of its own.
std::unique_ptr<ITestDevice> Choose(std::string* error, const char* requested = nullptr,
                                    const char* defaults = nullptr) {
  return Backend_Choose(kTestTable, Backend_Order(kTestTable, requested, defaults),
                        [](ITestDevice& d) { return d.Start(); }, error);
}

TEST(BackendWalk, TheVariableListsTheBackEndsToTryInOrder) {
  struct Case {
    const char* env;        // null: unset
    const char* chosen;     // null: nothing starts
    const char* reported;   // on the debug console ("" for nothing in particular)
    const char* error;      // part of the reasons when nothing starts
  };
  // Two rows traced: " absent , null " is trimmed to two names, "absent" cannot be made and is
  // reported, and "null" starts. "Null" matches no entry, so nothing known is left and the default
  // walk runs: "fast" fails, "absent" fails, "slow" starts. The two rows for "vulkan" check two
  // different lines printed by the same choice.
  const Case cases[] = {
      // The default walk: table order, demand-only skipped; the failures on
      // the way are reported with their reasons.
      {nullptr, "slow", "test device fast does not start (no such hardware); trying absent", ""},
      {"", "slow", "absent does not start (not available here); trying slow", ""},
      {"null", "null", "", ""},
      {"probe", "probe", "", ""},  // a demand-only back end when named
      {"null,slow", "null", "", ""},
      {" absent , null ", "null", "test device absent does not start (not available here); trying null", ""},
      {",,slow,", "slow", "", ""},
      // Names that are no back end: reported and skipped, or the default walk
      // when nothing known is left.
      {"vulkan", "slow", "CORVID_TESTDEVICE=vulkan: 'vulkan' is not a test device (fast, absent, probe, slow, null)",
       ""},
      {"vulkan", "slow", "CORVID_TESTDEVICE=vulkan names no test device; choosing by itself", ""},
      {"vulkan,null", "null", "'vulkan' is not a test device", ""},
      {"Null", "slow", "'Null' is not a test device", ""},  // names are matched exactly
      // Only the named back ends are tried: when they fail, nothing starts.
      {"fast", nullptr, "", "fast: no such hardware"},
      {"fast,absent", nullptr, "trying absent", "fast: no such hardware; absent: not available here"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each row gets its own setting and its own empty capture.
    EnvGuard env("CORVID_TESTDEVICE", c.env);
    CaptureConsoles consoles;
    // Starts out non-empty so that the check for "" after a success proves the walk clears the
    // string, rather than merely leaving it alone.
    std::string error = "stale";
    std::unique_ptr<ITestDevice> device = Choose(&error);
    // The null test is needed because appending a null char pointer to a std::string is undefined.
    const std::string what = std::string("CORVID_TESTDEVICE=") + (c.env ? c.env : "(unset)");
    if (c.chosen) {
      // An assertion rather than an expectation, since the next line dereferences the device.
      ASSERT_TRUE(device) << what << ": " << error;
      EXPECT_STREQ(device->Name(), c.chosen) << what;
      EXPECT_EQ(error, "") << what;
    } else {
      EXPECT_FALSE(device) << what;
      // For "fast,absent" the reasons are joined in the order tried: "fast: no such hardware;
      // absent: not available here".
      EXPECT_TRUE(Has(error, c.error)) << what << ": " << error;
    }
    EXPECT_TRUE(Has(consoles.text, c.reported)) << what << ":\n" << consoles.text;
  }
}

TEST(BackendWalk, TheCallersRequestComesFirstAndItsDefaultsReplaceTheTableOrder) {
  // The variable stays at "slow" for the first two checks, so the result shows which source won:
  // "null" can only come from the request, "slow" only from the variable.
  EnvGuard env("CORVID_TESTDEVICE", "slow");
  CaptureConsoles consoles;
  std::string error;
  EXPECT_STREQ(Choose(&error, "null")->Name(), "null") << "a request overrides the variable";
  EXPECT_STREQ(Choose(&error, nullptr, "null")->Name(), "slow") << "the variable overrides the defaults";
  {
    // With the variable out of the way, the defaults get their turn. The unknown request is then
    // given without defaults, so it ends on the table order, where "slow" is the first that
    // starts.
    EnvGuard unset("CORVID_TESTDEVICE", nullptr);
    EXPECT_STREQ(Choose(&error, nullptr, "null")->Name(), "null") << "the defaults replace the table order";
    EXPECT_STREQ(Choose(&error, "nothing-known")->Name(), "slow") << "an unknown request falls through";
  }
  // Demand-only back ends stay out of the default walk even when every other
  // one fails.
  const BackendEntry<ITestDevice> onlyProbe[] = {kTestDevices[0], kTestDevices[2]};
  // Uses a variable name of its own, because CORVID_TESTDEVICE is still set to "slow" here and
  // would otherwise steer the walk.
  const BackendTable<ITestDevice> table = {"CORVID_TESTDEVICE_UNSET", "test device", onlyProbe};
  EXPECT_FALSE(Backend_Choose(table, Backend_Order(table), [](ITestDevice& d) { return d.Start(); }, &error));
  // The reasons mention "fast" alone: "probe" would have started, but it was not tried, so it has
  // no entry in the text.
  EXPECT_EQ(error, "fast: no such hardware");
  // A table without entries still gives a reason, built from its noun, instead of an empty error.
  const BackendTable<ITestDevice> empty = {"CORVID_TESTDEVICE_UNSET", "test device", {}};
  EXPECT_FALSE(Backend_Choose(empty, nullptr, &error));
  EXPECT_EQ(error, "no test device to try");
}

// ---------------------------------------------------------------------------
// The graphics device.
TEST(GPUBackends, CorvidGpuPicksTheDevice) {
  GPUDeviceDesc desc;
  // A small valid size, so that Init succeeds and the device returned is ready for use.
  desc.width = desc.height = 8;
  struct Case {
    const char* env;
    const char* chosen;
    const char* reported;
  };
  // The rows name devices other than "gl", so their outcome does not hang on the machine's
  // graphics driver.
  const Case cases[] = {
      {"null", "null", ""},
      {"recording", "recording", ""},  // demand-only, named
      {"recording,null", "recording", ""},
      {"vulkan,null", "null", "CORVID_GPU=vulkan,null: 'vulkan' is not a graphics back end (gl, null, recording)"},
  };
  for (const Case& c : cases) {
    EnvGuard env("CORVID_GPU", c.env);
    CaptureConsoles consoles;
    std::string error;
    std::unique_ptr<IGPUDevice> device = GPU_CreateDevice(GPUBackendKind::Auto, desc, &error);
    ASSERT_TRUE(device) << c.env << ": " << error;
    EXPECT_STREQ(device->GetCaps().name, c.chosen) << c.env;
    EXPECT_TRUE(device->IsReady()) << c.env;
    // A success leaves the stored reason empty, also in the last row, where a name had to be
    // skipped first.
    EXPECT_STREQ(GPU_LastCreateError(), "") << c.env;
    EXPECT_TRUE(Has(consoles.text, c.reported)) << c.env << ":\n" << consoles.text;
  }
  // A nonsense value: reported, and the device is chosen as without it.
  std::string nameWithout;
  {
    EnvGuard env("CORVID_GPU", nullptr);
    nameWithout = GPU_CreateDevice(GPUBackendKind::Auto, desc)->GetCaps().name;
  }
  EnvGuard env("CORVID_GPU", "no-such-device");
  CaptureConsoles consoles;
  EXPECT_EQ(GPU_CreateDevice(GPUBackendKind::Auto, desc)->GetCaps().name, nameWithout);
  EXPECT_TRUE(Has(consoles.text, "CORVID_GPU=no-such-device names no graphics back end; choosing by itself"))
      << consoles.text;
  // A kind asked for in the code is not overridden by the variable.
  EXPECT_STREQ(GPU_CreateDevice(GPUBackendKind::Recording, desc)->GetCaps().name, "recording");
}

TEST(GPUBackends, TheRecordingDeviceIsNeverChosenUnlessNamed) {
  EnvGuard env("CORVID_GPU", nullptr);
  GPUDeviceDesc desc;
  desc.width = desc.height = 8;
  EXPECT_STRNE(GPU_CreateDevice(GPUBackendKind::Auto, desc)->GetCaps().name, "recording");
  // The same holds when no description is passed.
  EXPECT_STRNE(GPU_CreateDevice(GPUBackendKind::Auto)->GetCaps().name, "recording");
}

TEST(GPUBackends, AWindowThatShowsNothingGetsTheNullDeviceUnlessOneIsNamed) {
  // The description stores a plain pointer to this window, so the window is declared first and
  // outlives the devices made from it.
  std::unique_ptr<IWindowBackend> window = Window_CreateNullBackend();
  GPUDeviceDesc desc;
  desc.window = window.get();
  desc.width = desc.height = 8;
  {
    EnvGuard env("CORVID_GPU", nullptr);
    EXPECT_STREQ(GPU_CreateDevice(GPUBackendKind::Auto, desc)->GetCaps().name, "null");
  }
  // Naming a device in the variable outranks the choice made from the window.
  EnvGuard env("CORVID_GPU", "recording");
  EXPECT_STREQ(GPU_CreateDevice(GPUBackendKind::Auto, desc)->GetCaps().name, "recording");
}

TEST(GPUBackends, WhyNothingStartedComesBackFromTheDevices) {
  GPUDeviceDesc tooLarge;
  // One past the limit, with a valid height, so the width alone causes the refusal.
  tooLarge.width = GPU_MAX_TEXTURE_SIZE + 1;
  tooLarge.height = 8;
  // In the second row both devices refuse the size; the check looks for the null device's part
  // within the joined reasons.
  for (const char* env : {"null", "recording,null"}) {
    EnvGuard choice("CORVID_GPU", env);
    CaptureConsoles consoles;
    std::string error;
    EXPECT_FALSE(GPU_CreateDevice(GPUBackendKind::Auto, tooLarge, &error)) << env;
    EXPECT_TRUE(Has(error, "null: the back buffer size is out of range")) << env << ": " << error;
    // The caller's string and the stored reason must be the same text.
    EXPECT_EQ(error, GPU_LastCreateError()) << env;
  }
  // A later success clears the reason.
  GPUDeviceDesc fine;
  fine.width = fine.height = 8;
  EXPECT_TRUE(GPU_CreateDevice(GPUBackendKind::Null, fine));
  EXPECT_STREQ(GPU_LastCreateError(), "");

  // Every device says why its Init failed.
  for (GPUBackendKind kind : {GPUBackendKind::Null, GPUBackendKind::Recording}) {
    // Made without a description, the device comes back not yet running, which is what lets the
    // test call Init itself.
    std::unique_ptr<IGPUDevice> device = GPU_CreateDevice(kind);
    EXPECT_FALSE(device->Init(tooLarge));
    EXPECT_STREQ(device->LastError(), "the back buffer size is out of range");
    // A refused Init leaves the device usable: the same object accepts a valid size next and
    // clears its reason. The third call then fails because the second one succeeded.
    EXPECT_TRUE(device->Init(fine));
    EXPECT_STREQ(device->LastError(), "");
    EXPECT_FALSE(device->Init(fine));
    EXPECT_STREQ(device->LastError(), "the device is already running");
  }
}

// ---------------------------------------------------------------------------
// The window.
TEST(WindowBackends, CorvidWindowPicksTheBackEnd) {
  // SDL's dummy video driver needs no display, so the "sdl" rows can start on a machine without a
  // screen.
  EnvGuard driver("SDL_VIDEODRIVER", "dummy");
  struct Case {
    const char* env;
    const char* chosen;
    const char* reported;
  };
  // In the last row no known name is left, so the default order decides, and there "sdl" is chosen
  // rather than "null".
  const Case cases[] = {
      {"null", "null", ""},
      {"sdl", "sdl", ""},
      {"null,sdl", "null", ""},
      {"metal,null", "null", "CORVID_WINDOW=metal,null: 'metal' is not a window back end (sdl, null)"},
      {"metal", "sdl", "CORVID_WINDOW=metal names no window back end; choosing by itself"},
  };
  for (const Case& c : cases) {
    EnvGuard env("CORVID_WINDOW", c.env);
    CaptureConsoles consoles;
    std::unique_ptr<IWindowBackend> window = Window_CreateBackend(WindowBackendKind::Auto);
    ASSERT_TRUE(window) << c.env;
    EXPECT_STREQ(window->Name(), c.chosen) << c.env;
    EXPECT_TRUE(Has(consoles.text, c.reported)) << c.env << ":\n" << consoles.text;
  }
}

TEST(WindowBackends, ANamedBackEndThatCannotStartGivesNothing) {
  // SDL refuses to initialise its video with a driver name it does not know, which makes the "sdl"
  // back end fail on purpose.
  EnvGuard broken("SDL_VIDEODRIVER", "no-such-driver");
  CaptureConsoles consoles;
  {
    EnvGuard env("CORVID_WINDOW", "sdl");
    // Only "sdl" was named, so there is no fallback to the null window; adding "null" to the list
    // below is what allows one.
    EXPECT_FALSE(Window_CreateBackend(WindowBackendKind::Auto));
  }
  EnvGuard env("CORVID_WINDOW", "sdl,null");
  EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "null");
  EXPECT_TRUE(Has(consoles.text, "window back end sdl does not start (not available here); trying null"))
      << consoles.text;
}

TEST(WindowBackends, EveryBackEndSaysWhyCreateFailed) {
  EnvGuard driver("SDL_VIDEODRIVER", "dummy");
  CaptureConsoles consoles;
  for (WindowBackendKind kind : {WindowBackendKind::Null, WindowBackendKind::SDL}) {
    std::unique_ptr<IWindowBackend> window = Window_CreateBackend(kind);
    WindowDesc desc;
    // Only the width is changed, so the 480 in the expected message is the description's default
    // height.
    desc.clientWidth = 0;
    EXPECT_FALSE(window->Create(desc)) << window->Name();
    EXPECT_STREQ(window->LastError(), "cannot create a window of 0 x 480") << window->Name();
    // The same window object is used again: after a refusal Create may be retried, and after a
    // success it is refused until the window is destroyed.
    desc.clientWidth = 64;
    ASSERT_TRUE(window->Create(desc)) << window->Name() << ": " << window->LastError();
    EXPECT_STREQ(window->LastError(), "") << window->Name();
    EXPECT_FALSE(window->Create(desc)) << window->Name();
    EXPECT_STREQ(window->LastError(), "a window already exists") << window->Name();
    window->Destroy();
  }
}

}  // namespace
