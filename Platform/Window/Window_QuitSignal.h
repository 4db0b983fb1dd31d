// The operating system's requests to end the program (SIGINT, SIGTERM). They
// reach the message pump whatever window back end runs, even the null one,
// which polls nothing: the program entry catches them once, and the pump takes
// each request as a quit. The first request's handler resets itself, so a
// second one ends the program at once.
#pragma once

void Window_CatchQuitSignals();
// True once for each request caught since the last call.
bool Window_TakeQuitSignal();
