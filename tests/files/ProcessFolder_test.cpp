// A folder held for the life of its process (the runner's temporary folder):
// the ways out that skip the normal end remove it with everything a game
// wrote in it (nested folders, links, a pipe, a folder without write
// permission), never what a link inside points at, never another process's
// folder (a forked child leaves its parent's alone), and a released one is
// kept. The start-up sweep removes only folders whose process has gone:
// marked as held, of this user, named as the runner names them, not links,
// their lock free.
//
// The holders are forked children, so this program's own held folders (the
// save-area tests make temporary folders) are not touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSystem/FileSystem.h"
#include "FileSystem/FileSystem_ProcessFolder.h"
#include "shell/TestFiles.h"

namespace processfolder {
namespace {

namespace fs = std::filesystem;

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A scratch folder with the base the folders are made in ("tmp"), and
// outside it a folder and a file that links inside point at.
struct Scratch {
  testfiles::TempDir dir;
  std::string base = dir.file("tmp");
  std::string outside = dir.file("outside");
  Scratch() {
    fs::create_directory(base);
    fs::create_directory(outside);
    testfiles::WriteBytes(outside + "/kept.txt", {'k'});
    // Neighbours in the base that no removal may touch.
    testfiles::WriteBytes(base + "/neighbour.txt", {'n'});
    fs::create_directory(base + "/Corvid.other1");
  }
  // A new folder as the runner makes it.
  std::string Make() const {
    std::string folder = base + "/Corvid.XXXXXX";
    return FileSystem_MakeTempDirectory(folder) == 0 ? folder : std::string();
  }
  void ExpectOutsideAndNeighboursKept() const {
    EXPECT_EQ(testfiles::ReadText(outside + "/kept.txt"), "k");
    EXPECT_EQ(testfiles::ReadText(base + "/neighbour.txt"), "n");
    EXPECT_TRUE(fs::is_directory(base + "/Corvid.other1"));
  }
};

// What a game may leave in its folder: files, a chain of `depth` nested
// folders with a file at the bottom, links to a folder and a file outside, a
// dangling link, a pipe and (`locked`) a folder whose owner lost write
// permission.
void Fill(const std::string& folder, const Scratch& scratch, int depth, bool locked = true) {
  testfiles::WriteBytes(folder + "/a.txt", {'a'});
  std::string path = folder;
  for (int i = 0; i < depth; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  }
  testfiles::WriteBytes(path + "/bottom.bin", {'b'});
  ASSERT_EQ(::symlink(scratch.outside.c_str(), (folder + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((scratch.outside + "/kept.txt").c_str(), (folder + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent-corvid", (folder + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
  if (!locked) return;
  ASSERT_EQ(::mkdir((folder + "/locked").c_str(), 0755), 0);
  testfiles::WriteBytes(folder + "/locked/in.txt", {'l'});
  ASSERT_EQ(::chmod((folder + "/locked").c_str(), 0500), 0);
}

// Runs `body` in a forked child and gives its exit code (-1: a signal).
template <class Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessFolder, EveryWayOutOfItsProcessRemovesTheHeldFolderAndNothingElse) {
  enum class Way { Removal, Exit };
  struct Case {
    const char* what;
    Way way;
    int depth;
    bool gone;  // the folder goes (deeper than the walk goes: it stays)
  };
  const Case cases[] = {
      {"the removal call, a flat folder", Way::Removal, 0, true},
      {"the removal call, 10 levels", Way::Removal, 10, true},
      {"the removal call, 47 levels", Way::Removal, 47, true},
      {"the removal call, 60 levels: past the walk's depth, the folder stays", Way::Removal, 60, false},
      {"exit()", Way::Exit, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const std::string folder = scratch.Make();
    ASSERT_FALSE(folder.empty());
    Fill(folder, scratch, c.depth);
    const int code = InChild([&] {
      if (!FileSystem_HoldProcessFolder(folder.c_str())) ::_exit(3);
      if (c.way == Way::Exit) std::exit(0);
      FileSystem_RemoveProcessFolders();
      // Once: a second way out finds nothing more to do.
      FileSystem_RemoveProcessFolders();
      ::_exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Exists(folder), !c.gone);
    scratch.ExpectOutsideAndNeighboursKept();
    if (!c.gone) {
      // What the walk reached went; the normal end's removal takes the rest.
      EXPECT_FALSE(Exists(folder + "/a.txt"));
      EXPECT_TRUE(FileSystem_RemoveTree(folder.c_str()));
    }
    EXPECT_EQ(Names(scratch.base), (std::vector<std::string>{"Corvid.other1", "neighbour.txt"}));
  }
}

TEST(ProcessFolder, AForkedChildNeverRemovesItsParentsFolder) {
  Scratch scratch;
  const std::string folder = scratch.Make();
  ASSERT_FALSE(folder.empty());
  Fill(folder, scratch, 2);
  const int code = InChild([&] {
    if (!FileSystem_HoldProcessFolder(folder.c_str())) ::_exit(3);
    // The holder's own children (as a message box's process is): one calls
    // the removal, one ends by exit().
    for (int way = 0; way < 2; ++way) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (way == 0) {
          FileSystem_RemoveProcessFolders();
          ::_exit(0);
        }
        std::exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!Exists(folder + "/a.txt")) ::_exit(4 + way);
    }
    FileSystem_RemoveProcessFolders();
    ::_exit(Exists(folder) ? 6 : 0);
  });
  EXPECT_EQ(code, 0) << "4, 5: a child removed it; 6: the holder did not";
  scratch.ExpectOutsideAndNeighboursKept();
}

TEST(ProcessFolder, AReleasedFolderIsKeptAndUnmarked) {
  Scratch scratch;
  const std::string folder = scratch.Make();
  ASSERT_FALSE(folder.empty());
  const int code = InChild([&] {
    if (!FileSystem_HoldProcessFolder((folder + "/").c_str())) ::_exit(3);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 07777) != (S_ISVTX | S_IRWXU)) ::_exit(4);
    FileSystem_ReleaseProcessFolder((folder + "/").c_str());
    std::exit(0);
  });
  EXPECT_EQ(code, 0) << "4: not marked while held";
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
  // Unmarked: no sweep takes it.
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 0);
  EXPECT_TRUE(Exists(folder));
}

// ---------------------------------------------------------------------------
// The start-up sweep

TEST(ProcessFolder, TheSweepRemovesOnlyFoldersWhoseProcessHasGone) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    bool removed;
  };
  const Case cases[] = {
      {"marked and free: its process was killed", "Corvid.aB3dE9", S_ISVTX | 0700, true},
      {"not marked (made by a runner that does not hold its folder)", "Corvid.aB3dE8", 0700, false},
      {"marked, but open to others", "Corvid.aB3dE7", S_ISVTX | 0755, false},
      {"a name of five letters", "Corvid.aB3dE", S_ISVTX | 0700, false},
      {"a name of seven letters", "Corvid.aB3dE9x", S_ISVTX | 0700, false},
      {"a sign among the letters", "Corvid.aB3-E9", S_ISVTX | 0700, false},
      {"another program's name", "Other.aB3dE9", S_ISVTX | 0700, false},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    const std::string folder = scratch.base + "/" + c.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << c.name;
    Fill(folder, scratch, 3, false);  // those kept go with the scratch folder
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
  }
  // A link by a runner's name to a marked folder elsewhere, and a file by one.
  const std::string elsewhere = scratch.dir.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  testfiles::WriteBytes(elsewhere + "/x.txt", {'x'});
  ASSERT_EQ(::chmod(elsewhere.c_str(), S_ISVTX | 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (scratch.base + "/Corvid.link01").c_str()), 0);
  testfiles::WriteBytes(scratch.base + "/Corvid.file01", {'f'});

  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 1);
  for (const Case& c : cases) EXPECT_EQ(Exists(scratch.base + "/" + c.name), !c.removed) << c.what;
  EXPECT_EQ(testfiles::ReadText(elsewhere + "/x.txt"), "x");
  EXPECT_TRUE(Exists(scratch.base + "/Corvid.link01"));
  EXPECT_EQ(testfiles::ReadText(scratch.base + "/Corvid.file01"), "f");
  scratch.ExpectOutsideAndNeighboursKept();
}

TEST(ProcessFolder, TheSweepLeavesFoldersOfLivingProcessesAndOtherUsers) {
  Scratch scratch;
  // A living runner: a child holds its folder until told to end.
  const std::string held = scratch.Make();
  ASSERT_FALSE(held.empty());
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    char byte = FileSystem_HoldProcessFolder(held.c_str()) ? 'h' : 'n';
    if (::write(fromChild[1], &byte, 1) != 1) ::_exit(2);
    if (::read(toChild[0], &byte, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(fromChild[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'h');
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 0);
  EXPECT_TRUE(Exists(held));
  // Killed outright: its folder stays marked, and the next sweep takes it.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(Exists(held));
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 1);
  EXPECT_FALSE(Exists(held));
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);

  // Another user's folder, marked and free (only root can make one).
  if (::geteuid() == 0) {
    const std::string theirs = scratch.base + "/Corvid.th31r5";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), S_ISVTX | 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 0);
    EXPECT_TRUE(Exists(theirs));
  }
  scratch.ExpectOutsideAndNeighboursKept();
}

TEST(ProcessFolder, TheSweepRemovesAtMostItsLimit) {
  Scratch scratch;
  for (const char* name : {"Corvid.abcde1", "Corvid.abcde2", "Corvid.abcde3", "Corvid.abcde4", "Corvid.abcde5"}) {
    const std::string folder = scratch.base + "/" + name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    testfiles::WriteBytes(folder + "/f", {'f'});
    ASSERT_EQ(::chmod(folder.c_str(), S_ISVTX | 0700), 0);
  }
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 2), 2);
  EXPECT_EQ(Names(scratch.base).size(), 2u + 3u);
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8), 3);
  EXPECT_EQ(Names(scratch.base), (std::vector<std::string>{"Corvid.other1", "neighbour.txt"}));
  EXPECT_EQ(FileSystem_SweepAbandonedFolders(scratch.dir.file("none").c_str(), "Corvid", 8), 0);
}

}  // namespace
}  // namespace processfolder
