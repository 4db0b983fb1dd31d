// How the program ends on its own account: the operating system's requests
// (SIGINT, SIGTERM), the end of the display it shows on, and the end of its
// last run.
//
// Requests reach the message pump whatever window back end runs, even the
// null one, which polls nothing: the program entry catches them once, and the
// pump takes the first request as a quit. A second request, or any request
// once the program is ending, ends it at once, as the signal's default action
// does: nothing more runs, and no file is left half written (files are
// replaced whole, Platform/FileSystem).
#pragma once

void Window_CatchQuitSignals();

// The process ends within kQuitBoundMilliseconds of the first request,
// whatever its threads wait on then (a display or a sound server that stopped
// answering, a library's call that neither times out nor returns on a
// signal): a thread of its own, made here and asleep until the request,
// prints one line on standard error, "The runner did not end within 2 s of
// the quit signal: it ends now", removes the process's folders
// (FileSystem_RemoveProcessFolders) and ends the process as the signal's
// default action does, the status a second request gives. Files are replaced
// whole, so nothing saved is lost. Called once, by the program entry (a test
// that raises the signals in its own process does not call it).
constexpr int kQuitBoundMilliseconds = 2000;
void Window_BoundQuitSignals();
// True once for each request caught since the last call.
bool Window_TakeQuitSignal();
// True while a request waits to be taken (a modal loop that cannot take it
// ends, and leaves it for the pump).
bool Window_QuitSignalWaiting();
// A wait that cannot look at the request (a box shown by another process,
// waited for in a call that does not return on a signal) sets a watcher for
// its time: the first request calls it, inside the signal handler (only
// async-signal-safe calls), to end the wait. Null: none.
void Window_SetQuitSignalWatcher(void (*watcher)());

// The program is ending: its run's loop is over and no other run follows in
// this process (or it only waits for the game it changed to). A request then
// ends it at once.
void Window_SetEnding(bool ending);

// No box opens while boxes are held back (the shutdown, and everything after
// an error that ends the run): the message and button boxes print their text
// on the output console and answer as where there is no display, and the
// error box is not shown. A failure while the program ends is then only
// logged, never waiting for an answer nobody may give.
void Window_HoldBackBoxes(bool hold);
bool Window_BoxesHeldBack();

// A broken connection to the display (the X server went away: a logout, a
// remote display dropped) ends the program at once with exit code 1, after
// one line on standard error naming the display. Nothing runs after it that
// could talk to the display or its GL context again: no window or clipboard
// teardown, no static destructor (Xlib's own handler calls exit(), whose
// static destructors ask the dead connection to destroy the window and then
// wait for its answer for ever), no stream flushed half way. Installed once by
// the program entry, for every connection of the process. A write that meets
// the broken connection first (a thread writing while another reads) takes the
// same way: SIGPIPE is caught and does nothing, so the write fails and Xlib
// reports the loss (with SIGPIPE's default action the process was killed,
// without the line).
void Window_CatchDisplayLoss();
