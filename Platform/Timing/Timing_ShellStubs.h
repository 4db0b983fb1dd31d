// Calls the clock makes into the application shell.
#pragma once

// Pumps the main thread's pending window messages; nothing on other threads.
void ProcessMessages();
