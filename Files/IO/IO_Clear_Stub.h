// Clearing of the keyboard and mouse state. Stand-in until the input layer
// lands: there is no state to clear yet.
#pragma once

void IO_Clear();
