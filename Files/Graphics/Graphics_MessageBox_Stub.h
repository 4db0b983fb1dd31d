// The message box of fatal start-up messages. Stand-in until the window layer
// provides it: the text goes to the output console.
#pragma once

int ShowMessageBox(const char* text);
