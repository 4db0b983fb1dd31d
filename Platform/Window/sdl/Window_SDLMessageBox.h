// SDL's message boxes, shown so that they never outlive the program. On X11
// SDL shows a box in a process of its own (forked, so that the box's locale
// and Xlib state stay out of the program) and waits for it; were the program
// killed meanwhile (a second SIGTERM, a logout), that process would stay
// behind with its box on the screen. Every message box of the engine goes
// through here.
#pragma once

#include <SDL.h>

// SDL_ShowMessageBox, with any process forked while it runs ended when this
// one ends (the parent-death signal, SIGKILL), and the default actions of
// SIGINT and SIGTERM in it. A quit signal (Window_QuitSignal.h) closes the
// box, as its close box would: 0 with the button id -1; with a quit already
// waiting no box opens and the answer is the same.
int Window_SDLShowMessageBox(const SDL_MessageBoxData* data, int* buttonId);
