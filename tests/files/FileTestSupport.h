// Shared pieces of the file-layer tests: a scratch folder holding a save
// area, a bundle and a current folder, and consoles that keep what they get.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"

struct CapturingConsole final : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    text += line;
  }
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A scratch folder (its real path, links resolved) laid out as
//   base/save/    the save area
//   base/bundle/  the bundle folder
//   base/cwd/     the current folder while a test runs
//   base/outside/ somewhere else
// The file layer is reset before and after every test.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvid-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char* real = ::realpath(pattern, nullptr);
    ASSERT_NE(real, nullptr);
    base = real;
    ::free(real);
    for (const char* sub : {"save", "bundle", "cwd", "outside"}) {
      ASSERT_EQ(::mkdir((base + "/" + sub).c_str(), 0755), 0);
    }
    oldCwd = FileSystem_GetCurrentDirectory();
    ASSERT_EQ(::chdir((base + "/cwd").c_str()), 0);
    LoadSave_Reset();
    LoadSave_SetSavePrePend((base + "/save").c_str());
    LoadSave_SetBundleFolder((base + "/bundle").c_str());
    oldDebug = g_pDebugConsole;
    oldOutput = g_pOutputConsole;
    g_pDebugConsole = &debug;
    g_pOutputConsole = &output;
  }

  void TearDown() override {
    g_pDebugConsole = oldDebug;
    g_pOutputConsole = oldOutput;
    FileSystem_SetFaultHook(nullptr);
    File_DeleteTempDirectory();
    LoadSave_Reset();
    if (!oldCwd.empty()) {
      EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
    }
    if (!base.empty()) {
      // Give every folder its write bit back so that the tree can go; links
      // are neither followed nor changed.
      namespace fs = std::filesystem;
      std::error_code error;
      fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, error);
      for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::recursive_directory_iterator();
           it.increment(error)) {
        std::error_code ignored;
        if (fs::is_directory(it->symlink_status(ignored)))
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
      fs::remove_all(base, error);
      EXPECT_FALSE(error) << error.message();
    }
  }

  std::string P(const std::string& rest) const { return base + "/" + rest; }

  std::string base;
  std::string oldCwd;
  CapturingConsole debug, output;
  tagIConsole* oldDebug = nullptr;
  tagIConsole* oldOutput = nullptr;
};
