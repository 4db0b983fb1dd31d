/*
 * Builds a fresh recording back end, which starts no helper process.
 */
#include "Shell/recording/Shell_Recording.h"

std::unique_ptr<IShellBackend> Shell_CreateRecording() { return std::make_unique<ShellRecording>(); }
