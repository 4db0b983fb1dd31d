// A folder held for the life of its process (the runner's temporary folder):
// the ways out that skip the normal end remove it with everything a game
// wrote in it (nested folders at any depth, links, a pipe, folders whose
// owner lost read, write or search permission), never what a link inside
// points at, never another process's folder (a forked child leaves its
// parent's alone), and a released one is kept. The sweep removes only
// folders whose process has gone: marked as held, of this user, named as the
// runner names them, not links, their lock free; on a thread of its own
// too. The normal end's removal (FileSystem_RemoveTree) takes the same trees.
//
// The holders are forked children, so this program's own held folders (the
// save-area tests make temporary folders) are not touched. Permissions are
// tried as an ordinary user (nobody, when the tests run as root, who reads
// every folder whatever its mode).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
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
#include "FileSystem/posix/FileSystem_TreeRemoval.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"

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
  // Made level by level from the one above, so that no path grows with the depth.
  int level = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(level, 0) << folder;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0) << "level " << i;
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
    ASSERT_GE(level, 0) << "level " << i;
  }
  const int bottom = ::openat(level, "bottom.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(level);
  ASSERT_GE(bottom, 0);
  ASSERT_EQ(::write(bottom, "b", 1), 1);
  ::close(bottom);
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

// Runs `body` in a forked child as an ordinary user: the tests' own when they
// do not run as root, else nobody, who is then given the scratch folder and
// everything in it. The child's exit code; kNoUser when it could not become
// that user or cannot reach the scratch folder.
constexpr int kNoUser = 77;
template <class Body>
int AsOrdinaryUser(const Scratch& scratch, Body body) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    std::error_code ec;
    if (::lchown(scratch.dir.path().c_str(), kNobody, kNobody) != 0) return kNoUser;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.dir.path(), ec)) {
      if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return kNoUser;
    }
  }
  return InChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(kNoUser);
    if (::access(scratch.base.c_str(), R_OK | W_OK | X_OK) != 0) ::_exit(kNoUser);
    body();
  });
}

// Depths around the walk's open levels (48) and far past them: a folder met
// below them moves up to the top and is emptied there.
TEST(ProcessFolder, EveryWayOutOfItsProcessRemovesTheHeldFolderAndNothingElse) {
  enum class Way { Removal, Exit };
  struct Case {
    Way way;
    int depth;
  };
  const Case cases[] = {
      {Way::Removal, 0},  {Way::Removal, 10}, {Way::Removal, 47},  {Way::Removal, 48},  {Way::Removal, 49},
      {Way::Removal, 60}, {Way::Removal, 97}, {Way::Removal, 200}, {Way::Removal, 1000}, {Way::Exit, 3},
      {Way::Exit, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way == Way::Exit ? "exit()" : "the removal call") + ", " + std::to_string(c.depth) +
                 " levels");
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
    EXPECT_FALSE(Exists(folder));
    scratch.ExpectOutsideAndNeighboursKept();
    EXPECT_EQ(Names(scratch.base), (std::vector<std::string>{"Corvid.other1", "neighbour.txt"}));
  }
}

// The normal end's removal takes the same trees, and a folder given by a link
// is not followed.
TEST(ProcessFolder, TheNormalRemovalTakesTreesOfAnyDepth) {
  for (const int depth : {0, 48, 49, 200}) {
    SCOPED_TRACE(std::to_string(depth) + " levels");
    Scratch scratch;
    const std::string folder = scratch.Make();
    ASSERT_FALSE(folder.empty());
    Fill(folder, scratch, depth);
    ASSERT_EQ(::symlink(folder.c_str(), (scratch.base + "/to-it").c_str()), 0);
    EXPECT_FALSE(FileSystem_RemoveTree((scratch.base + "/to-it").c_str()));
    EXPECT_TRUE(Exists(folder + "/a.txt"));
    EXPECT_TRUE(FileSystem_RemoveTree(folder.c_str()));
    EXPECT_FALSE(Exists(folder));
    scratch.ExpectOutsideAndNeighboursKept();
  }
}

// Folders a helper program made without read, write or search permission
// for their owner (each holding a file and a folder of the same mode), one at
// the bottom of 60 levels, and folders of modes 0000, 0100 and 0300 at the
// depths where the walk runs out of levels (48 to 50), at 60 and at 200:
// every removal takes them, as the user who owns them.
TEST(ProcessFolder, FoldersTheirOwnerCannotReadGoWithTheTree) {
  enum class Way { Removal, NormalRemoval, Sweep };
  struct Case {
    const char* what;
    Way way;
  };
  const Case cases[] = {
      {"the ways out's removal", Way::Removal},
      {"the normal end's removal", Way::NormalRemoval},
      {"the sweep of a folder left by a killed process", Way::Sweep},
  };
  const mode_t modes[] = {0000, 0100, 0200, 0300, 0500, 0600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::string folder = scratch.Make();
    ASSERT_FALSE(folder.empty());
    if (c.way == Way::Sweep) {
      const std::string left = scratch.base + "/Corvid.kiLL3d";
      ASSERT_EQ(::rename(folder.c_str(), left.c_str()), 0);
      folder = left;
      ASSERT_EQ(::chmod(folder.c_str(), S_ISVTX | 0700), 0);  // marked, as its killed holder left it
    }
    Fill(folder, scratch, 60, false);
    std::vector<std::string> shut;  // deepest first, so that each is made before its parent closes
    for (const mode_t mode : modes) {
      const std::string outer = folder + "/mode" + std::to_string(mode);
      ASSERT_EQ(::mkdir(outer.c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((outer + "/inner").c_str(), 0700), 0);
      testfiles::WriteBytes(outer + "/in.txt", {'i'});
      testfiles::WriteBytes(outer + "/inner/in.txt", {'i'});
      shut.push_back(outer + "/inner");
      shut.push_back(outer);
    }
    std::string bottom = folder;
    for (int i = 0; i < 60; ++i) bottom += "/d";
    ASSERT_EQ(::mkdir((bottom + "/shut").c_str(), 0700), 0);
    testfiles::WriteBytes(bottom + "/shut/in.txt", {'s'});
    // Shut folders at the depths where the walk runs out of levels and moves
    // the folder it meets up to the top (the move needs the folder's own
    // write and search permission), and below.
    std::vector<std::pair<std::string, mode_t>> deepShut;
    for (const int depth : {kTreeWalkLevels, kTreeWalkLevels + 1, kTreeWalkLevels + 2, 60, 200}) {
      for (const mode_t mode : {0000, 0100, 0300}) {
        std::string path = folder + "/deep" + std::to_string(depth) + "-" + std::to_string(mode);
        for (int level = 2; level <= depth; ++level) path += "/d";
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::create_directories(path, ec)) << path;
        testfiles::WriteBytes(path + "/in.txt", {'s'});
        deepShut.emplace_back(path, mode);
      }
    }
    const int code = AsOrdinaryUser(scratch, [&] {
      for (size_t i = 0; i < shut.size(); ++i) {
        if (::chmod(shut[i].c_str(), modes[i / 2]) != 0) ::_exit(5);
      }
      if (::chmod((bottom + "/shut").c_str(), 0) != 0) ::_exit(5);
      for (const auto& [path, mode] : deepShut) {
        if (::chmod(path.c_str(), mode) != 0) ::_exit(5);
      }
      switch (c.way) {
        case Way::Removal:
          if (!FileSystem_HoldProcessFolder(folder.c_str())) ::_exit(3);
          FileSystem_RemoveProcessFolders();
          break;
        case Way::NormalRemoval:
          if (!FileSystem_RemoveTree(folder.c_str())) ::_exit(4);
          break;
        case Way::Sweep:
          if (FileSystem_SweepAbandonedFolders(scratch.base.c_str(), "Corvid", 8) != 1) ::_exit(4);
          break;
      }
      ::_exit(0);
    });
    if (code == kNoUser) GTEST_SKIP() << "no ordinary user can use the scratch folder " << scratch.dir.path();
    EXPECT_EQ(code, 0) << "3: not held; 4: the removal failed; 5: the modes were not set";
    EXPECT_FALSE(Exists(folder));
    scratch.ExpectOutsideAndNeighboursKept();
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

// The sweep started beside start-up runs on a thread of its own and removes
// what the sweep removes.
TEST(ProcessFolder, TheSweepOnAThreadOfItsOwnRemovesWhatTheSweepRemoves) {
  Scratch scratch;
  for (const char* name : {"Corvid.thr3d1", "Corvid.thr3d2", "Corvid.thr3d3", "Corvid.unmark"}) {
    const std::string folder = scratch.base + "/" + name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    Fill(folder, scratch, 49, false);
    for (int i = 0; i < 100; ++i) testfiles::WriteBytes(folder + "/f" + std::to_string(i), {'f'});
    if (std::string(name) != "Corvid.unmark") {
      ASSERT_EQ(::chmod(folder.c_str(), S_ISVTX | 0700), 0);
    }
  }
  ASSERT_TRUE(FileSystem_StartSweep(scratch.base.c_str(), "Corvid", 8));
  while (!FileSystem_FinishSweep(100) && !testpatience::Expired()) {
  }
  ASSERT_FALSE(FileSystem_SweepUnderWay()) << "the sweep did not end";
  EXPECT_EQ(Names(scratch.base), (std::vector<std::string>{"Corvid.other1", "Corvid.unmark", "neighbour.txt"}));
  scratch.ExpectOutsideAndNeighboursKept();
}

}  // namespace
}  // namespace processfolder
