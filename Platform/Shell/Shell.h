// Hands things to the desktop: today, opening a URL in the user's browser.
//
// Conventions shared by every back end:
// - OpenURL takes the URL as one piece of text and never passes it through a
//   shell or splits it: whatever it holds, it stays one argument.
// - OpenURL returns once the request has been handed on (it does not wait for
//   the browser); true when it was, false when the helper could not start.
// - Reap collects finished helper processes without blocking; the engine calls
//   it once per frame and at shutdown.
// - All calls belong to the main thread.
//
// Back ends: posix/ (posix_spawnp of "xdg-open" with argv {"xdg-open", url}),
// null/ (hands nothing on: every OpenURL fails) and recording/ (demand-only:
// keeps each argv it would have started, for tests). `Shell_Get` picks one on
// first use by the shared walk of Platform/Backend.h over "posix", "null",
// "recording" (CORVID_SHELL names the ones to try), unless a test has set one
// with `Shell_SetBackend`.
#pragma once

#include <memory>
#include <string>

class IShellBackend {
 public:
  virtual ~IShellBackend() = default;
  virtual bool OpenURL(const std::string& url) = 0;
  virtual void Reap() {}
  // Why the back end could not start (the shared walk asks); every shell
  // back end starts, so there is never a reason.
  const char* LastError() const { return ""; }
};

std::unique_ptr<IShellBackend> Shell_CreatePosix();
std::unique_ptr<IShellBackend> Shell_CreateNull();
std::unique_ptr<IShellBackend> Shell_CreateRecording();

// The back end in use (made on first use); Shell_SetBackend replaces it, and
// null goes back to the default on next use.
IShellBackend& Shell_Get();
void Shell_SetBackend(std::unique_ptr<IShellBackend> backend);
