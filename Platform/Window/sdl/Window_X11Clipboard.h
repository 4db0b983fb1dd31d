// Handing the clipboard's text over when the process lets go of it. On X11 the
// clipboard is the owner's to serve: once the process that copied a text
// ends, nothing can be pasted unless a clipboard manager (the owner of the
// CLIPBOARD_MANAGER selection, which most desktops run) has taken a copy.
// Compiled on its own: Xlib's macros (None, Bool, Status) would clash with
// the window layer's names in a unity batch.
#pragma once

// Asks the clipboard manager, when one runs on $DISPLAY and the clipboard has
// an owner, to save the clipboard (ConvertSelection of CLIPBOARD_MANAGER to
// SAVE_TARGETS), calling `pump` while it waits so that the owner (SDL, which
// answers the manager's requests as its events are pumped) can serve it.
// Waits for the manager's answer at most `waitMs` milliseconds. True when the
// manager said it saved the text.
bool Window_X11SaveClipboard(void (*pump)(), int waitMs);
