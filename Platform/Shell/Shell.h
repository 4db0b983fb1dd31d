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
// Back ends: posix/ (posix_spawnp of "xdg-open" with argv {"xdg-open", url})
// and recording/ (demand-only: keeps each argv it would have started, for
// tests). `Shell_Get` makes the posix one on first use unless a test has set
// another with `Shell_SetBackend`.
#pragma once

#include <memory>
#include <string>

class IShellBackend {
 public:
  virtual ~IShellBackend() = default;
  virtual bool OpenURL(const std::string& url) = 0;
  virtual void Reap() {}
};

std::unique_ptr<IShellBackend> Shell_CreatePosix();

// The back end in use (made on first use); Shell_SetBackend replaces it, and
// null goes back to the default on next use.
IShellBackend& Shell_Get();
void Shell_SetBackend(std::unique_ptr<IShellBackend> backend);
