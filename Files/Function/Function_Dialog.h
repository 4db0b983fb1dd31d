// The dialog built-ins: message boxes, questions, text and number input, the
// login form and the file pickers, in blocking and asynchronous forms, and
// show_error, show_info and load_info (Files/Debug/InputQuery underneath).
#pragma once

// Registers the family's built-ins; the interaction registrar calls it.
void Dialog_RegisterFunctions();
