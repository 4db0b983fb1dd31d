/*
 * Keeps one block of window state in memory that a parent and the process it starts can share.
 * SharedRunnerBlock_Open either maps the descriptor named in the environment or creates a new one;
 * if creating fails, s_block stays on s_static, so SharedRunnerBlock_Get never returns null. s_fd,
 * s_inherited and s_presented describe the current mapping, and SharedRunnerBlock_Close resets
 * them together.
 */
#include "Base/Base_SharedRunnerBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/Base_Console.h"

namespace {

SharedRunnerBlock Defaults() {
  SharedRunnerBlock b{};
  b.clientWidth = 640;
  b.clientHeight = 480;
  b.outerWidth = 640;
  b.outerHeight = 480;
  b.savedWindowedWidth = -1;
  b.savedWindowedHeight = -1;
  b.minWidth = b.maxWidth = b.minHeight = b.maxHeight = -1;
  b.hasFocus = 1;
  return b;
}

SharedRunnerBlock s_static = Defaults();
SharedRunnerBlock* s_block = &s_static;
int s_fd = -1;
bool s_inherited = false;
bool s_presented = false;

// The mapping must be MAP_SHARED, or a child's writes to the counter would stay private to it.
// Failure becomes null, with errno left for the caller's message.
void* Map(int fd) {
  void* p = mmap(nullptr, sizeof(SharedRunnerBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void SharedRunnerBlock_Open() {
  // Releases an earlier mapping first, so opening again leaks neither memory nor descriptor.
  SharedRunnerBlock_Close();
  if (const char* handle = std::getenv(kSharedRunnerBlockVariable)) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", handle);  // at most 31 characters
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 16);
    void* p = nullptr;
    int error = EBADF;
    if (end != text && *end == '\0' && value <= 0x7fffffffULL) {
      p = Map(static_cast<int>(value));
      // Taken at once, before another call can change errno; text that is not a valid descriptor
      // number keeps EBADF.
      error = errno;
    }
    if (!p) {
      g_pDebugConsole->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n", static_cast<unsigned>(error));
      std::fflush(nullptr);
      std::_Exit(1);
    }
    s_fd = static_cast<int>(value);
    // Not handed on by accident: only game_change gives it to a child.
    fcntl(s_fd, F_SETFD, FD_CLOEXEC);
    s_block = static_cast<SharedRunnerBlock*>(p);
    s_inherited = true;
    // Removed so that processes started later do not inherit a stale handle number.
    unsetenv(kSharedRunnerBlockVariable);
    return;
  }
  const int fd = memfd_create("SharedRunnerBlock", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, sizeof(SharedRunnerBlock)) != 0) {
    g_pDebugConsole->Output(
        "Unable to create file mapping for SharedRunnerBlock (error %u), game_change() will be unavailable\n",
        static_cast<unsigned>(errno));
    if (fd >= 0) close(fd);
    return;
  }
  void* p = Map(fd);
  if (!p) {
    g_pDebugConsole->Output("Unable to map SharedRunnerBlock (error %u), game_change() will be unavailable\n",
                            static_cast<unsigned>(errno));
    close(fd);
    return;
  }
  s_fd = fd;
  s_block = static_cast<SharedRunnerBlock*>(p);
  *s_block = Defaults();
}

void SharedRunnerBlock_Close() {
  if (s_block != &s_static) munmap(s_block, sizeof(SharedRunnerBlock));
  if (s_fd >= 0) close(s_fd);
  // Resetting the static copy too drops values written to it while no mapping existed.
  s_static = Defaults();
  s_block = &s_static;
  s_fd = -1;
  s_inherited = false;
  s_presented = false;
}

SharedRunnerBlock* SharedRunnerBlock_Get() { return s_block; }
bool SharedRunnerBlock_IsInherited() { return s_inherited; }
bool SharedRunnerBlock_IsMapped() { return s_fd >= 0; }
int SharedRunnerBlock_Descriptor() { return s_fd; }

void SharedRunnerBlock_NotePresented() {
  // A process that created its own block returns here, so the counter moves only for a child.
  if (s_presented || !s_inherited) return;
  s_presented = true;
  __atomic_add_fetch(&s_block->presentCount, 1, __ATOMIC_SEQ_CST);
}

int32_t SharedRunnerBlock_PresentCount() { return __atomic_load_n(&s_block->presentCount, __ATOMIC_SEQ_CST); }
