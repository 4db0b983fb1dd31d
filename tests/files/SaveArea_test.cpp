// The save area, the bundle, name resolution, the sandbox and the
// whole-file operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "MemoryManager/MemoryManager.h"
#include "support/TestPatience.h"

namespace {

// Replaces each '$' in the text with the scratch folder. The search resumes after the inserted
// base, so a '$' inside the base itself is not expanded again and the loop ends. With base
// "/tmp/a", "$/cwd/x" becomes "/tmp/a/cwd/x" and the next search starts at index 6.
std::string Expand(const std::string& text, const std::string& base) {
  std::string out = text;
  for (size_t at = out.find('$'); at != std::string::npos; at = out.find('$', at + base.size()))
    out.replace(at, 1, base);
  return out;
}

// Expects a return of 0 for refused names too: a refusal shows up only as an empty path, while -1
// is kept for a missing name. Callers therefore compare the text and use "" for refused.
std::string ResolveSave(const std::string& name) {
  char out[kLoadSave_PathSize];
  EXPECT_EQ(LoadSave_ResolveSavePath(out, sizeof out, name.c_str()), 0);
  return out;
}

// Same contract as ResolveSave, for the bundle: 0 is expected and an empty string means refused.
std::string ResolveBundle(const std::string& name) {
  char out[kLoadSave_PathSize];
  EXPECT_EQ(LoadSave_ResolveBundlePath(out, sizeof out, name.c_str()), 0);
  return out;
}

enum class Area { Save, Bundle };

struct ResolveCase {
  Area area;
  const char* name;      // '$' stands for the scratch folder
  const char* expected;  // "" = refused
  // Copied to the global FileSandbox_Disabled before the name is resolved.
  bool sandboxOff;
};

// Adds links, allow-list entries and a working folder to the scratch tree, so that one table can
// cover each way a name may stay in, leave or be redirected into an area.
class ResolveTest : public FileLayerTest {
 protected:
  // The base SetUp has to run first: mkdir makes a single level, so "save/real" needs the save
  // folder to be there already.
  void SetUp() override {
    FileLayerTest::SetUp();
    for (const char* sub : {"save/real", "allowed", "allowedfoo", "wd"}) {
      ASSERT_EQ(::mkdir(P(sub).c_str(), 0755), 0);
    }
    // A relative link target is read from the folder holding the link, so save/inner leads to
    // save/real and stays inside the area.
    ASSERT_EQ(::symlink("real", P("save/inner").c_str()), 0);
    ASSERT_EQ(::symlink(P("outside").c_str(), P("save/out").c_str()), 0);
    // The target is never created. Following this link for a write would make a new file outside
    // the area, so a link must be judged by where it points even when nothing is there.
    ASSERT_EQ(::symlink(P("outside/new.txt").c_str(), P("save/dangle").c_str()), 0);
    ASSERT_EQ(::symlink(P("outside").c_str(), P("bundle/blink").c_str()), 0);
    // A link that leaves the area but ends in an allowed folder. Names through it are accepted and
    // resolve to the allowed folder's own path.
    ASSERT_EQ(::symlink(P("allowed").c_str(), P("save/toallowed").c_str()), 0);
    ASSERT_EQ(::symlink(P("allowed").c_str(), P("bundle/toallowed").c_str()), 0);
    WriteText(P("outside/single.bin"), "x");
    // The same folder goes on the save list without a trailing slash and on the bundle list with
    // one; the cases expect both spellings to work. "allowedfoo" is on neither list and shows that
    // a shared prefix is not enough.
    FileSandbox_AddPath(&FileSandbox_SaveList, P("allowed").c_str(), true);
    FileSandbox_AddPath(&FileSandbox_BundleList, (P("allowed") + "/").c_str(), true);
    // Passing false adds a single file, not a folder, and only to the save list, so the bundle has
    // to refuse the same path.
    FileSandbox_AddPath(&FileSandbox_SaveList, P("outside/single.bin").c_str(), false);
    LoadSave_SetWorkingDirectory((P("wd") + "/").c_str());
  }
};

// Runs each row through the resolver of its area and checks both the resulting path and the exact
// set of messages. The sandbox-off rows repeat names that are refused or redirected when it is on,
// to show that only the checks go away and not the following of links.
TEST_F(ResolveTest, NamesResolveInsideTheirAreaOrAreRefused) {
  const ResolveCase cases[] = {
      // Save area: relative names, separators, folding.
      {Area::Save, "game1.dat", "$/save/game1.dat", false},
      {Area::Save, "save\\game1.dat", "$/save/save/game1.dat", false},
      {Area::Save, "a/./b/../c.txt", "$/save/a/c.txt", false},
      {Area::Save, "a//b", "$/save/a/b", false},
      // ".." and absolute paths that leave the save area.
      {Area::Save, "../x.txt", "", false},
      {Area::Save, "..\\outside\\x", "", false},
      {Area::Save, "../../../../../../../../nonexistent-corvid/x", "", false},
      {Area::Save, "/nonexistent-corvid/x", "", false},
      {Area::Save, "$/allowed/../outside/x.txt", "", false},
      // Absolute paths under the current or working folder are redirected.
      {Area::Save, "$/cwd/data/x.txt", "$/save/data/x.txt", false},
      {Area::Save, "$/cwd", "$/save", false},
      {Area::Save, "$/cwdfoo/x", "", false},
      {Area::Save, "$/wd/a.txt", "$/save/a.txt", false},
      // Paths already in the save area stay.
      {Area::Save, "$/save/abs.txt", "$/save/abs.txt", false},
      // Allow-lists: folders by whole components, files exactly.
      {Area::Save, "$/allowed/x.txt", "$/allowed/x.txt", false},
      {Area::Save, "$/allowed", "$/allowed", false},
      {Area::Save, "$/allowedfoo/x.txt", "", false},
      {Area::Save, "$/outside/single.bin", "$/outside/single.bin", false},
      {Area::Save, "$/outside/SINGLE.BIN", "", false},
      // Links: inside the area they are followed; out of it they are refused,
      // also when the name only reaches them after being redirected.
      {Area::Save, "inner/x.txt", "$/save/real/x.txt", false},
      {Area::Save, "out/x.txt", "", false},
      {Area::Save, "out", "", false},
      {Area::Save, "dangle", "", false},
      {Area::Save, "$/cwd/out/x.txt", "", false},
      {Area::Save, "toallowed/x.txt", "$/allowed/x.txt", false},
      {Area::Save, "$/cwd/toallowed/x.txt", "$/allowed/x.txt", false},
      // Sandbox off: the plain full path, computed against the save area.
      {Area::Save, "/nonexistent-corvid/x", "/nonexistent-corvid/x", true},
      {Area::Save, "out/x.txt", "$/outside/x.txt", true},
      {Area::Save, "$/cwd/data/x.txt", "$/cwd/data/x.txt", true},
      {Area::Save, "rel.txt", "$/save/rel.txt", true},

      // Bundle: names relative to the current folder are taken in the bundle.
      {Area::Bundle, "data.txt", "$/bundle/data.txt", false},
      {Area::Bundle, "sub\\data.txt", "$/bundle/sub/data.txt", false},
      {Area::Bundle, "$/cwd/a/b", "$/bundle/a/b", false},
      {Area::Bundle, "$/wd/y", "$/bundle/y", false},
      {Area::Bundle, "$/bundle/x", "$/bundle/x", false},
      {Area::Bundle, "$/bundlefoo/x", "", false},
      {Area::Bundle, "/nonexistent-corvid/x", "", false},
      {Area::Bundle, "../outside/x", "", false},
      {Area::Bundle, "blink/x", "", false},
      {Area::Bundle, "toallowed/x", "$/allowed/x", false},
      {Area::Bundle, "blink/x", "$/outside/x", true},
      {Area::Bundle, "$/outside/x", "$/outside/x", true},
      {Area::Bundle, "$/allowed/x", "$/allowed/x", false},
      {Area::Bundle, "$/outside/single.bin", "", false},  // on the save list only
      {Area::Bundle, "/nonexistent-corvid/x", "/nonexistent-corvid/x", true},
      {Area::Bundle, "data.txt", "$/bundle/data.txt", true},
  };
  for (const ResolveCase& c : cases) {
    std::string name = Expand(c.name, base);
    SCOPED_TRACE(std::string(c.area == Area::Save ? "save " : "bundle ") + name + (c.sandboxOff ? " (sandbox off)" : ""));
    // Set for each row, so rows with the sandbox on and off can stand in any order.
    FileSandbox_Disabled = c.sandboxOff;
    // The checks below compare the whole log, so it may hold only what this row prints.
    debug.text.clear();
    std::string got = c.area == Area::Save ? ResolveSave(name) : ResolveBundle(name);
    // An expected "" stays "" after expansion, so refused rows need no branch of their own.
    EXPECT_EQ(got, Expand(c.expected, base));
    bool refusalLine = debug.text.find("Error! not allowing file operation with filename '") != std::string::npos;
    // Only the save resolution says when it refuses a name, and when it
    // takes a name under the current or working folder into the save area.
    EXPECT_EQ(refusalLine, c.area == Area::Save && got.empty()) << debug.text;
    // The unexpanded name is kept because the prefixes tested next are written with '$'.
    const std::string named = c.name;
    // Works out from the name alone whether a redirect must be reported. rfind with position 0 is
    // a starts-with test, and the slash in the prefix keeps "$/cwdfoo/x" out. "$/cwd/out/x.txt"
    // matches the prefix but is refused, so the empty result rules it out.
    const bool redirected = c.area == Area::Save && !c.sandboxOff && !got.empty() &&
                            (named == "$/cwd" || named.rfind("$/cwd/", 0) == 0 || named.rfind("$/wd/", 0) == 0);
    // A redirect names the final path, after links: "$/cwd/toallowed/x.txt" reports
    // "$/allowed/x.txt". A refused row compares the log with itself, since its message was looked
    // for above, and the remaining rows must print nothing.
    EXPECT_EQ(debug.text, redirected ? "Warning! Save location - redirected to: '" + got + "'\n" : refusalLine ? debug.text : "");
  }
  // The flag is global and the last row leaves it set, so it is cleared before anything else runs.
  // The checks in the loop are EXPECTs, which do not return early, so this line is reached even
  // when a row fails.
  FileSandbox_Disabled = false;
}

// The buffer is filled with "junk" before each call to prove that it is emptied even when -1 is
// returned, so a caller that ignores the result does not go on with an old path.
TEST_F(FileLayerTest, MissingNamesGiveMinusOne) {
  char out[64] = "junk";
  EXPECT_EQ(LoadSave_ResolveSavePath(out, sizeof out, nullptr), -1);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(LoadSave_ResolveSavePath(out, sizeof out, ""), -1);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(LoadSave_ResolveBundlePath(out, sizeof out, nullptr), -1);
  EXPECT_STREQ(out, "");
  // The bundle does not count an empty name as missing, but gives no path.
  std::strcpy(out, "junk");
  EXPECT_EQ(LoadSave_ResolveBundlePath(out, sizeof out, ""), 0);
  EXPECT_STREQ(out, "");
}

// A path cut short would name a different file, so one that is too long gives an empty string,
// with the same return of 0 as a refusal.
TEST_F(FileLayerTest, PathThatDoesNotFitIsRefusedNotCut) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // Only 4 of the 8 bytes are offered, which leaves out[4] as the first byte that must keep its
  // 'x'.
  EXPECT_EQ(LoadSave_ResolveSavePath(out, 4, "game1.dat"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[4], 'x');  // nothing written past the given size
}

// Here the folder to be redirected from and the bundle are the same, so the redirect must not add
// or drop a component.
TEST_F(FileLayerTest, CurrentFolderEqualToTheBundleResolvesToTheBundle) {
  ASSERT_EQ(::chdir(P("bundle").c_str()), 0);
  EXPECT_EQ(ResolveBundle("data.txt"), P("bundle/data.txt"));
}

TEST_F(FileLayerTest, CurrentFolderAtTheRootStillKeepsSavePathsAndTheTempFolder) {
  // With the current folder at "/" every absolute path is "under" it; paths
  // in the save area and in allowed folders must still stay where they are.
  ASSERT_EQ(::chdir("/"), 0);
  // The temporary folder is made after the move to "/", and making it puts it on both allow-lists;
  // that is what lets the two temp paths below stay unchanged.
  File_CreateTempDirectory();
  ASSERT_NE(File_GetTempDirectory(), nullptr);
  std::string temp = File_GetTempDirectory();
  EXPECT_EQ(ResolveSave(P("save/x.sav")), P("save/x.sav"));
  EXPECT_EQ(ResolveSave(temp + "t.png"), temp + "t.png");
  EXPECT_EQ(ResolveBundle(temp + "t.png"), temp + "t.png");
  // In ResolveTest this name is refused, but with the current folder at "/" it lies under that
  // folder. It is redirected like any other such name: the part after "/" is appended to the save
  // folder.
  EXPECT_EQ(ResolveSave("/nonexistent-corvid/x"), P("save/nonexistent-corvid/x"));
}

// Without a save prefix there is no area to check a name against, so names are refused instead of
// falling back to the current folder. The last check looks for a file that such a fallback would
// have left in cwd.
TEST_F(FileLayerTest, NoSaveAreaRefusesEverySaveName) {
  LoadSave_SetSavePrePend(nullptr);  // and no project name: no prefix yet
  EXPECT_STREQ(GetSavePrePend(), "");
  EXPECT_EQ(ResolveSave("x.txt"), "");
  EXPECT_FALSE(LoadSave_WriteSaveFile("x.txt", "a", 1));
  EXPECT_FALSE(Exists(P("cwd/x.txt")));
}

// ---------------------------------------------------------------------------
// The allow-lists on their own

TEST_F(FileLayerTest, AllowListRules) {
  // The list is a head pointer owned by this test. It is passed by address because new entries go
  // in at the front, and it has to be released with FileSandbox_FreeList.
  FileSandboxEntry* list = nullptr;
  const char* copy = FileSandbox_AddPath(&list, (P("Temp/G.5") + "/").c_str(), true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), P("Temp/G.5") + "/");
  // The backslash counts as a separator, so this entry matches "$/cwd/Data/x.bin" in the table
  // below.
  FileSandbox_AddPath(&list, "Data\\x.bin", false);  // relative: taken in the current folder
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->is_directory);  // newest first

  // The two flags differ for file entries: a listed file is allowed, but hasDirectory is true only
  // when a folder entry covers the path. Names are folded before the comparison, so
  // "G.5/../G.6/a.png" counts as being in G.6 and is rejected.
  struct {
    const char* path;
    bool allowed;
    bool hasDirectory;
  } cases[] = {
      {"$/Temp/G.5/a.png", true, true},
      {"$/Temp/G.5", true, true},
      {"$/Temp/G.5/deep/er/a.png", true, true},
      {"$/temp/G.5/a.png", false, false},      // folders compare case-sensitively
      {"$/Temp/G.50/a.png", false, false},     // whole components only
      {"$/Temp/G.5/../G.6/a.png", false, false},
      {"$/Temp\\G.5\\b.png", true, true},
      {"$/cwd/Data/x.bin", true, false},       // the file entry
      {"Data/x.bin", true, false},
      {"$/cwd/data/X.BIN", false, false},      // files are case-sensitive here
      {"$/cwd/Data/x.bin.bak", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    std::string path = Expand(c.path, base);
    SCOPED_TRACE(path);
    EXPECT_EQ(FileSandbox_IsAllowed(list, path.c_str()), c.allowed);
    EXPECT_EQ(FileSandbox_HasDirectory(list, path.c_str()), c.hasDirectory);
  }
  // An empty list allows nothing.
  EXPECT_FALSE(FileSandbox_IsAllowed(nullptr, P("Temp/G.5/a.png").c_str()));
  FileSandbox_FreeList(&list);
  // Freeing also clears the caller's head pointer, so no dangling list remains.
  EXPECT_EQ(list, nullptr);
}

// The entry is added under the link's name, while checked paths may arrive with links already
// resolved, so both spellings have to match. The parent of the link's target gains nothing:
// outside/f stays refused.
TEST_F(FileLayerTest, AllowedFolderReachedThroughALinkIsStillAllowed) {
  ASSERT_EQ(::mkdir(P("outside/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(P("outside/real").c_str(), P("linked").c_str()), 0);
  FileSandboxEntry* list = nullptr;
  FileSandbox_AddPath(&list, P("linked").c_str(), true);
  EXPECT_TRUE(FileSandbox_IsAllowed(list, P("outside/real/f").c_str()));
  EXPECT_TRUE(FileSandbox_IsAllowed(list, P("linked/f").c_str()));
  EXPECT_FALSE(FileSandbox_IsAllowed(list, P("outside/f").c_str()));
  FileSandbox_FreeList(&list);
}

// ---------------------------------------------------------------------------
// Where the areas are

TEST_F(FileLayerTest, SavePrefixFollowsXdgDataHomeAndTheProjectName) {
  // The old values are copied into strings because a later setenv may invalidate the pointers
  // getenv returned. The separate flag tells a variable that was unset from one that was empty, so
  // it can be put back the same way.
  std::string oldData = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  bool hadData = getenv("XDG_DATA_HOME") != nullptr;
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  // Moves the fallback location into the scratch folder, so the rows without a usable
  // XDG_DATA_HOME do not depend on the real home folder.
  setenv("HOME", P("home").c_str(), 1);

  // The project name must end up as exactly one folder below the data folder. Separators become
  // '_', so "../evil" gives ".._evil", and a bare ".." gets a '_' in front so that it cannot
  // climb. A relative XDG_DATA_HOME is ignored and ".local/share" under HOME is used.
  struct {
    const char* xdg;  // null: unset
    const char* project;
    bool roaming;
    const char* expected;
  } cases[] = {
      {"$/xdg", "My Game", false, "$/xdg/My Game/"},
      {"$/xdg/", "My Game", true, "$/xdg/My Game/"},  // roaming: the same folder
      {nullptr, "Corvid", false, "$/home/.local/share/Corvid/"},
      {"relative/xdg", "Corvid", false, "$/home/.local/share/Corvid/"},  // invalid: ignored
      {"$/xdg", "../evil", false, "$/xdg/.._evil/"},
      {"$/xdg", "..", false, "$/xdg/_../"},
      {"$/xdg", "a\\b", false, "$/xdg/a_b/"},
      {"$/xdg", "", false, ""},  // not known yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    if (c.xdg)
      setenv("XDG_DATA_HOME", Expand(c.xdg, base).c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    // Drops the prefix built for the previous row. It is built once and then kept, so without this
    // the new environment and project name would have no effect.
    LoadSave_SetSavePrePend(nullptr);
    LoadSave_SetProjectName(c.project, c.roaming);
    EXPECT_EQ(std::string(GetSavePrePend()), Expand(c.expected, base));
  }
  // Built once: a later change of the folder does not move it.
  LoadSave_SetSavePrePend(nullptr);
  LoadSave_SetProjectName("Once", false);
  // Copied into a string so that the second call is compared with the earlier text and not with
  // the same storage.
  std::string first = GetSavePrePend();
  setenv("XDG_DATA_HOME", P("other").c_str(), 1);
  EXPECT_EQ(std::string(GetSavePrePend()), first);

  if (hadData)
    setenv("XDG_DATA_HOME", oldData.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(FileLayerTest, BundleFolderComesFromTheGameFileName) {
  // The folder is the game file's path up to its last separator, made absolute against the current
  // folder and folded: "../g/data.win" seen from "$/cwd" gives "$/g/". The trailing slash is kept,
  // and a game file at the root gives "/" alone.
  struct {
    const char* game;
    const char* expected;
  } cases[] = {
      {"/games/x/data.win", "/games/x/"},
      {"data.win", "$/cwd/"},
      {"sub\\data.win", "$/cwd/sub/"},
      {"../g/data.win", "$/g/"},
      {"/data.win", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    LoadSave_SetGameFileName(c.game);
    EXPECT_EQ(std::string(Runner_GetBundleFolder()), Expand(c.expected, base));
  }
  // Without a game file the bundle is the executable's folder.
  LoadSave_SetGameFileName(nullptr);
  std::string exe = FileSystem_GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  // Taking rfind + 1 characters keeps the final slash: "/opt/run" has its last slash at index 4,
  // and the first 5 characters are "/opt/".
  EXPECT_EQ(std::string(Runner_GetBundleFolder()), exe.substr(0, exe.rfind('/') + 1));
  EXPECT_EQ(std::string(LoadSave_GetProgramDirectory()), exe.substr(0, exe.rfind('/') + 1));
}

// ---------------------------------------------------------------------------
// Whole files

TEST_F(FileLayerTest, WriteReadDeleteThroughTheSaveArea) {
  // The zero byte in the middle shows that the length decides what is stored, not a terminator.
  // sizeof counts 24 bytes, including the literal's own closing zero; handling the data as text
  // would stop after 17.
  const char data[] = "line one\nline two\0after";
  // Neither "deep" nor "deep/er" exists yet, so the write has to make the folders, and the mixed
  // separators must name the same file as the plain slashes used afterwards.
  ASSERT_TRUE(LoadSave_WriteSaveFile("deep\\er/save.dat", data, sizeof data));
  EXPECT_TRUE(Exists(P("save/deep/er/save.dat")));
  EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/save.dat"));
  EXPECT_FALSE(LoadSave_BundleFileExists("deep/er/save.dat"));

  int size = -1;
  char* block = static_cast<char*>(LoadSave_ReadSaveFile("deep/er/save.dat", &size));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(size, static_cast<int>(sizeof data));
  EXPECT_EQ(std::memcmp(block, data, sizeof data), 0);
  // A zero byte follows the data without being counted in size, so text files can be used directly
  // as C strings. The caller owns the block and releases it with MemoryManager_Free.
  EXPECT_EQ(block[size], '\0');
  MemoryManager_Free(block);

  EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/er/save.dat"));
  EXPECT_FALSE(LoadSave_SaveFileExists("deep/er/save.dat"));
  // Deleting a file that is already gone reports failure, not success.
  EXPECT_FALSE(LoadSave_DeleteSaveFile("deep/er/save.dat"));
  EXPECT_EQ(LoadSave_ReadSaveFile("deep/er/save.dat", &size), nullptr);
}

TEST_F(FileLayerTest, BundleFilesAreReadByRelativeName) {
  WriteText(P("bundle/level.txt"), "abc");
  EXPECT_TRUE(LoadSave_BundleFileExists("level.txt"));
  EXPECT_FALSE(LoadSave_SaveFileExists("level.txt"));
  int size = 0;
  char* block = static_cast<char*>(LoadSave_ReadBundleFile("level.txt", &size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 3);
  // Comparing as a string relies on the uncounted zero after the 3 bytes read.
  EXPECT_STREQ(block, "abc");
  MemoryManager_Free(block);
}

TEST_F(FileLayerTest, ReadFileEdgeCases) {
  WriteText(P("save/empty"), "");
  int size = -1;
  char* block = static_cast<char*>(LoadSave_ReadFile(P("save/empty").c_str(), &size));
  // An empty file still gives a block, holding just the terminator, so a null result means failure
  // and nothing else.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(block[0], '\0');
  MemoryManager_Free(block);
  // The size may be left out.
  block = static_cast<char*>(LoadSave_ReadFile(P("save/empty").c_str(), nullptr));
  EXPECT_NE(block, nullptr);
  MemoryManager_Free(block);

  // Folders, missing files, empty paths and pipes are not files.
  EXPECT_EQ(LoadSave_ReadFile(P("save").c_str(), &size), nullptr);
  EXPECT_FALSE(LoadSave_FileExists(P("save").c_str()));
  EXPECT_EQ(LoadSave_ReadFile(P("save/none").c_str(), &size), nullptr);
  EXPECT_EQ(LoadSave_ReadFile("", &size), nullptr);
  EXPECT_EQ(LoadSave_ReadFile(nullptr, &size), nullptr);
  // A plain open of a pipe for reading waits until somebody opens it for writing. Nobody does
  // here, so the reader must turn the pipe down without waiting on it, or this test would hang.
  ASSERT_EQ(::mkfifo(P("save/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(LoadSave_FileExists(P("save/pipe").c_str()));
  EXPECT_EQ(LoadSave_ReadFile(P("save/pipe").c_str(), &size), nullptr);
}

TEST_F(FileLayerTest, RefusedNamesFailEveryOperation) {
  WriteText(P("outside/secret"), "s");
  // An absolute path outside the areas and the allow-lists, so each save operation must fail and
  // leave the file's content alone.
  std::string name = P("outside/secret");
  int size = 0;
  EXPECT_FALSE(LoadSave_SaveFileExists(name.c_str()));
  EXPECT_EQ(LoadSave_ReadSaveFile(name.c_str(), &size), nullptr);
  EXPECT_FALSE(LoadSave_WriteSaveFile(name.c_str(), "x", 1));
  EXPECT_FALSE(LoadSave_DeleteSaveFile(name.c_str()));
  EXPECT_EQ(ReadText(name), "s");
  // Writing through a link in the save area does not reach the target either.
  ASSERT_EQ(::symlink(P("outside/secret").c_str(), P("save/link").c_str()), 0);
  EXPECT_FALSE(LoadSave_WriteSaveFile("link", "x", 1));
  EXPECT_EQ(ReadText(name), "s");
  // The name is fine in these two calls; a null block with a non-zero length and a negative length
  // are refused on their own account.
  EXPECT_FALSE(LoadSave_WriteSaveFile("ok", nullptr, 3));
  EXPECT_FALSE(LoadSave_WriteSaveFile("ok", "x", -1));
}

// A write puts a new file in place of the old one through a temporary file and a rename, so the
// old mode does not survive by itself and has to be carried over. Here 0640 must still be there
// after the content changes.
TEST_F(FileLayerTest, WriteReplacesAndKeepsPermissions) {
  ASSERT_TRUE(LoadSave_WriteSaveFile("opts.txt", "old", 3));
  ASSERT_EQ(::chmod(P("save/opts.txt").c_str(), 0640), 0);
  ASSERT_TRUE(LoadSave_WriteSaveFile("opts.txt", "new!", 4));
  EXPECT_EQ(ReadText(P("save/opts.txt")), "new!");
  struct stat st;
  ASSERT_EQ(::stat(P("save/opts.txt").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A length of 0 is a valid write that empties the file, unlike the negative length refused
  // above.
  ASSERT_TRUE(LoadSave_WriteSaveFile("opts.txt", "", 0));
  EXPECT_EQ(ReadText(P("save/opts.txt")), "");
}

// Lists a folder through the shell. "ls -A" also shows names that start with a dot, so a hidden
// temporary file would be noticed, and it leaves out "." and "..". The folder is put in single
// quotes and so must not contain one. If the command cannot be started the list is empty, which
// fails the comparison made with it.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::string command = "ls -A '" + folder + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[1024];
  while (pipe && std::fgets(line, sizeof line, pipe)) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  if (pipe) ::pclose(pipe);
  return names;
}

// A file-level variable because the hook is a plain function that receives only the step, so the
// chosen step cannot be passed in.
FileSystemStep s_failStep;
// A non-zero return makes that step fail with this error number; 0 lets the step go on.
int FailAtStep(FileSystemStep step) { return step == s_failStep ? ENOSPC : 0; }

// Fails each stage of a replacing write in turn. As the new content goes to a temporary file first
// and takes the name only at the rename, a failure at any of the four stages must leave the old
// content complete.
TEST_F(FileLayerTest, FailedWriteLeavesTheOldFileWhole) {
  for (FileSystemStep step :
       {FileSystemStep::CreateTemp, FileSystemStep::Write, FileSystemStep::Sync, FileSystemStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    // Takes out the hook left by the previous round; otherwise the write that prepares the old
    // file would fail as well.
    FileSystem_SetFaultHook(nullptr);
    ASSERT_TRUE(LoadSave_WriteSaveFile("keep.sav", "precious", 8));
    s_failStep = step;
    FileSystem_SetFaultHook(FailAtStep);
    debug.text.clear();
    EXPECT_FALSE(LoadSave_WriteSaveFile("keep.sav", "replacement", 11));
    EXPECT_NE(debug.text.find("Error! unable to write file '" + P("save/keep.sav")), std::string::npos) << debug.text;
    EXPECT_EQ(ReadText(P("save/keep.sav")), "precious");
    // No half-written file is left behind.
    EXPECT_EQ(FolderEntries(P("save")), std::vector<std::string>{"keep.sav"});
  }
}

TEST_F(FileLayerTest, WriteIntoReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(LoadSave_WriteSaveFile("ro/keep.sav", "precious", 8));
  // Replacing the file means creating and renaming an entry in its folder, which needs write
  // permission on the folder. The write must therefore fail although keep.sav itself is still
  // writable, and must not fall back to overwriting it in place.
  ASSERT_EQ(::chmod(P("save/ro").c_str(), 0555), 0);
  EXPECT_FALSE(LoadSave_WriteSaveFile("ro/keep.sav", "replacement", 11));
  EXPECT_EQ(ReadText(P("save/ro/keep.sav")), "precious");
}

namespace {
// Carries the outcome from the read's callback to the waiting test. The lock guards the plain
// fields, and "called" is the condition being waited for.
struct AsyncResult {
  std::mutex lock;
  std::condition_variable done;
  bool called = false;
  std::string data;
  // Starts at a value that neither a successful read nor a failed one reports, so a callback that
  // passes no proper size is noticed.
  int size = -2;
  bool gotNull = false;
};

// The callback takes over the block and frees it, also on the path where the block is null. It
// notifies while still holding the lock: the result lives on the test's stack, and if the lock
// were released first, the test could see "called", return and destroy the condition variable
// before notify_all runs.
void OnRead(void* block, int size, void* user) {
  AsyncResult* r = static_cast<AsyncResult*>(user);
  std::lock_guard<std::mutex> hold(r->lock);
  r->called = true;
  r->size = size;
  r->gotNull = block == nullptr;
  if (block) r->data.assign(static_cast<char*>(block), static_cast<size_t>(size));
  MemoryManager_Free(block);
  r->done.notify_all();
}

// Stands in for a job queue that accepts nothing, so the asynchronous read has to report that it
// could not start.
bool RefuseJobs(void (*)(void*), void*) { return false; }
}  // namespace

TEST_F(FileLayerTest, AsynchronousBundleRead) {
  WriteText(P("bundle/async.bin"), "payload");
  for (const char* name : {"async.bin", "missing.bin"}) {
    SCOPED_TRACE(name);
    AsyncResult result;
    // Starting succeeds for the missing file too. Whether the file could be read is learned only
    // in the callback, which gets a null block and size 0.
    ASSERT_TRUE(LoadSave_ReadBundleFileAsync(name, OnRead, &result));
    std::unique_lock<std::mutex> hold(result.lock);
    // The predicate covers a callback that finished before the wait began as well as spurious
    // wake-ups. The deadline turns a callback that never comes into a failure instead of a hang.
    ASSERT_TRUE(result.done.wait_until(hold, testpatience::Deadline(), [&] { return result.called; }));
    if (std::string(name) == "async.bin") {
      EXPECT_EQ(result.data, "payload");
      EXPECT_EQ(result.size, 7);
    } else {
      EXPECT_TRUE(result.gotNull);
      EXPECT_EQ(result.size, 0);
    }
  }
  // Without a name or a callback the call fails at once and starts no job.
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync(nullptr, OnRead, nullptr));
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("async.bin", nullptr, nullptr));
  LoadSave_SetJobSubmitter(RefuseJobs);
  // The user pointer is null and OnRead would dereference it, so this also depends on a refused
  // read never calling back.
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("async.bin", OnRead, nullptr));
}

// ---------------------------------------------------------------------------
// Folders

TEST_F(FileLayerTest, CreateDirectoryMakesEveryMissingLevel) {
  ASSERT_EQ(::mkdir(P("a").c_str(), 0755), 0);
  // Two levels are missing here, b and c, and both have to be made.
  EXPECT_TRUE(File_CreateDirectory(P("a/b/c").c_str()));
  EXPECT_TRUE(File_DirectoryExists(P("a/b").c_str()));
  EXPECT_TRUE(File_DirectoryExists(P("a/b/c").c_str()));
  EXPECT_TRUE(File_CreateDirectory(P("a/b/c").c_str()));  // already there
  EXPECT_FALSE(File_CreateDirectory(""));
  EXPECT_FALSE(File_CreateDirectory(nullptr));
  // A file in the way: the level that cannot be made is named.
  WriteText(P("a/file"), "x");
  debug.text.clear();
  EXPECT_FALSE(File_CreateDirectory(P("a/file/sub").c_str()));
  // The message names the level that failed, "a/file", and not the whole path asked for. Comparing
  // the full log also shows that it is reported once.
  EXPECT_EQ(debug.text, "Error creating directory " + P("a/file") + "\n");
  EXPECT_FALSE(File_MakeDirectory(P("x/y/z").c_str()));  // one level only
  // The last component is taken as a file name: p and q are made, file.txt is not.
  File_CreatePathDirectories(P("p/q/file.txt").c_str());
  EXPECT_TRUE(File_DirectoryExists(P("p/q").c_str()));
  EXPECT_FALSE(Exists(P("p/q/file.txt")));
}

// Removal has to get through read-only entries and delete links as links. The files behind the
// links lie outside the tree and must survive.
TEST_F(FileLayerTest, RemoveTreeDeletesContentsButNeverFollowsLinks) {
  ASSERT_TRUE(File_CreateDirectory(P("tree/sub/ro").c_str()));
  WriteText(P("tree/a.txt"), "a");
  WriteText(P("tree/sub/ro/b.txt"), "b");
  ASSERT_EQ(::chmod(P("tree/sub/ro/b.txt").c_str(), 0444), 0);
  // Deleting b.txt needs write permission on the folder holding it, so for an ordinary user the
  // removal must first change this folder's mode. The mode is set last because b.txt could not be
  // written into the folder afterwards.
  ASSERT_EQ(::chmod(P("tree/sub/ro").c_str(), 0555), 0);
  WriteText(P("outside/victim.txt"), "v");
  ASSERT_EQ(::symlink(P("outside").c_str(), P("tree/sub/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(P("outside/victim.txt").c_str(), P("tree/filelink").c_str()), 0);

  EXPECT_TRUE(File_RemoveDirectoryTree(P("tree").c_str()));
  EXPECT_FALSE(Exists(P("tree")));
  EXPECT_EQ(ReadText(P("outside/victim.txt")), "v");
  EXPECT_FALSE(File_RemoveDirectoryTree(P("tree").c_str()));
  // A link given as the tree itself is not followed.
  ASSERT_EQ(::symlink(P("outside").c_str(), P("toplink").c_str()), 0);
  EXPECT_FALSE(File_RemoveDirectoryTree(P("toplink").c_str()));
  EXPECT_TRUE(Exists(P("outside/victim.txt")));
}

TEST_F(FileLayerTest, TemporaryFolderPerRun) {
  // Saved in the same way as in the prefix test, with a flag that keeps unset apart from empty,
  // and put back at the end.
  std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  bool hadTmp = getenv("TMPDIR") != nullptr;
  ASSERT_EQ(::mkdir(P("tmp").c_str(), 0755), 0);
  setenv("TMPDIR", P("tmp").c_str(), 1);

  // Asking for the folder does not make it; the pointer is null until File_CreateTempDirectory has
  // run.
  EXPECT_EQ(File_GetTempDirectory(), nullptr);
  File_CreateTempDirectory();
  ASSERT_NE(File_GetTempDirectory(), nullptr);
  std::string first = File_GetTempDirectory();
  // With no project name set the folder's name starts with "Corvid."; further down it starts with
  // the project's name. The part after the dot is different for each run.
  EXPECT_EQ(first.rfind(P("tmp/Corvid."), 0), 0u) << first;
  EXPECT_EQ(first.back(), '/');
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // Only the owner may enter, because the parent folder can be shared with other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Creating the folder puts it on both allow-lists, which is why the absolute path written below
  // is accepted instead of refused.
  EXPECT_TRUE(FileSandbox_HasDirectory(FileSandbox_BundleList, first.c_str()));
  EXPECT_TRUE(FileSandbox_HasDirectory(FileSandbox_SaveList, first.c_str()));
  // Scripts can write into it through the save resolution.
  ASSERT_TRUE(LoadSave_WriteSaveFile((first + "scratch.bin").c_str(), "t", 1));
  EXPECT_EQ(ReadText(first + "scratch.bin"), "t");

  // A second run gets a fresh folder of its own.
  LoadSave_Reset();
  File_CreateTempDirectory();
  ASSERT_NE(File_GetTempDirectory(), nullptr);
  std::string second = File_GetTempDirectory();
  EXPECT_EQ(second.rfind(P("tmp/Corvid."), 0), 0u) << second;
  EXPECT_NE(second, first);

  // Removes the folder of the current run and clears the stored path, so the getter returns null
  // again.
  File_DeleteTempDirectory();
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(File_GetTempDirectory(), nullptr);
  EXPECT_TRUE(Exists(first));  // forgotten by the reset, not ours to delete now

  // The name is the system's pick (mkdtemp), not counted from the clock, so
  // folders or links put in place beforehand are never taken.
  LoadSave_Reset();
  LoadSave_SetProjectName("Skip", false);
  long long now = static_cast<long long>(::time(nullptr));
  // Puts links where a name made from the clock would fall, for the current second and the two
  // after it. If such a name were picked, the temporary folder would end up being the outside
  // folder.
  for (long long n = now; n < now + 3; ++n) {
    ASSERT_EQ(::symlink(P("outside").c_str(), (P("tmp/Skip.") + std::to_string(n)).c_str()), 0);
  }
  File_CreateTempDirectory();
  ASSERT_NE(File_GetTempDirectory(), nullptr);
  std::string third = File_GetTempDirectory();
  EXPECT_EQ(third.rfind(P("tmp/Skip."), 0), 0u) << third;
  struct stat ls;
  // The trailing slash is cut off first: with it, lstat would follow a link and report the folder
  // behind it, and the check that this is a real folder would prove nothing.
  ASSERT_EQ(::lstat(third.substr(0, third.size() - 1).c_str(), &ls), 0);
  EXPECT_TRUE(S_ISDIR(ls.st_mode));
  EXPECT_EQ(ls.st_mode & 0777, 0700u);

  if (hadTmp)
    setenv("TMPDIR", oldTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(FileLayerTest, CacheFolderIsMadeOnFirstUse) {
  std::string oldCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  bool hadCache = getenv("XDG_CACHE_HOME") != nullptr;
  setenv("XDG_CACHE_HOME", P("cache").c_str(), 1);

  // The project name is part of the path, so without one there is no folder to make yet.
  EXPECT_EQ(File_GetCacheDirectory(), nullptr);  // no project name yet
  LoadSave_SetProjectName("Game", false);
  const char* cache = File_GetCacheDirectory();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(std::string(cache), P("cache/Game/"));
  EXPECT_TRUE(File_DirectoryExists(cache));
  EXPECT_TRUE(FileSandbox_HasDirectory(FileSandbox_SaveList, cache));
  EXPECT_TRUE(FileSandbox_HasDirectory(FileSandbox_BundleList, cache));
  // Compares pointers, not text: a second call hands out the same stored string.
  EXPECT_EQ(File_GetCacheDirectory(), cache);

  // A file in the way: no cache folder, and a message.
  LoadSave_Reset();
  LoadSave_SetProjectName("Blocked", false);
  // The cache folder itself remains from the first half, so this file can be placed exactly where
  // the project's folder would go.
  WriteText(P("cache/Blocked"), "x");
  debug.text.clear();
  EXPECT_EQ(File_GetCacheDirectory(), nullptr);
  EXPECT_NE(debug.text.find("Unable to create cache directory " + P("cache/Blocked/")), std::string::npos) << debug.text;

  if (hadCache)
    setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

// Works on path text alone, so it needs no scratch folder. A ".." at the root stays at the root:
// "..\..\.." from "/x/y" gives "/". An absolute name ignores the base, and an empty name gives the
// base itself.
TEST(FileSystemPaths, NormaliseAndInside) {
  struct {
    const char* name;
    const char* base;
    const char* expected;
  } cases[] = {
      {"a/b", "/x", "/x/a/b"},         {"/a/./b/", "/x", "/a/b"},     {"..\\..\\..", "/x/y", "/"},
      {"a\\b\\..\\c", "/x", "/x/a/c"}, {"/", "/x", "/"},              {"", "/x", "/x"},
      {"//a//b", "/x", "/a/b"},        {"a/../../b", "/x/y", "/x/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSystem_NormalisePath(c.name, c.base), c.expected) << c.name;
  EXPECT_TRUE(FileSystem_IsInside("/a/b", "/a"));
  EXPECT_TRUE(FileSystem_IsInside("/a", "/a"));
  EXPECT_TRUE(FileSystem_IsInside("/a", "/"));
  // Insideness goes by whole components, so "/ab" is not in "/a" although the text begins the same
  // way.
  EXPECT_FALSE(FileSystem_IsInside("/ab", "/a"));
  EXPECT_FALSE(FileSystem_IsInside("/a", "/a/b"));
  // An empty folder name contains nothing, so an area that is not set cannot let every path
  // through.
  EXPECT_FALSE(FileSystem_IsInside("/a", ""));
}

TEST_F(FileLayerTest, ResolveFollowsLinksAndStopsAtLoops) {
  ASSERT_EQ(::mkdir(P("outside/d").c_str(), 0755), 0);
  // The target is relative to cwd, the folder holding the link, so cwd/rel leads to outside/d.
  ASSERT_EQ(::symlink("../outside/d", P("cwd/rel").c_str()), 0);
  // Dots are folded in the text before any link is followed, so "rel/.." cancels out and the
  // answer is cwd/y. Following the link first would give outside/y.
  EXPECT_EQ(FileSystem_ResolvePath("rel/../y", P("cwd")), P("cwd/y"));  // ".." folds first
  EXPECT_EQ(FileSystem_ResolvePath("rel/x/../y", P("cwd")), P("outside/d/y"));
  // Parts that do not exist are kept as written after the resolved part, which is what lets a file
  // about to be created be checked.
  EXPECT_EQ(FileSystem_ResolvePath("rel/new/file", P("cwd")), P("outside/d/new/file"));
  ASSERT_EQ(::symlink("loop2", P("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", P("loop2").c_str()), 0);
  // Two links that point at each other have no end, so the result is an empty path, which callers
  // must treat as a failure.
  EXPECT_EQ(FileSystem_ResolvePath(P("loop1/x").c_str(), "/"), "");
  WriteText(P("plain"), "x");
  // A component below a plain file cannot exist, yet it is kept as text instead of being reported
  // as an error.
  EXPECT_EQ(FileSystem_ResolvePath(P("plain/under").c_str(), "/"), P("plain/under"));
}

// The walk that starts below a resolved base must end where the walk from the
// root ends, whatever links lie below the base, where they point and whether
// the base is there at all.
TEST_F(FileLayerTest, ResolveBelowABaseMatchesTheWalkFromTheRoot) {
  ASSERT_EQ(::mkdir(P("save/real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(P("outside/d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", P("save/inner").c_str()), 0);
  // Links may leave the base in different ways: this one climbs out with a relative target, the
  // next uses an absolute one, and l1 and l2 form a loop.
  ASSERT_EQ(::symlink("../outside/d", P("save/up").c_str()), 0);
  ASSERT_EQ(::symlink(P("outside").c_str(), P("save/abs").c_str()), 0);
  ASSERT_EQ(::symlink("l2", P("save/l1").c_str()), 0);
  ASSERT_EQ(::symlink("l1", P("save/l2").c_str()), 0);
  ASSERT_EQ(::symlink(P("save").c_str(), P("linkedsave").c_str()), 0);
  struct Case {
    const char* name;  // '$' stands for the scratch folder
    const char* base;
  };
  const Case cases[] = {
      {"file", "$/save"},           {"inner/file", "$/save"},    {"up/x/../y", "$/save"},
      {"up/new/file", "$/save"},    {"abs/file", "$/save"},      {"l1/x", "$/save"},
      {"../outside/file", "$/save"}, {"$/outside/file", "$/save"}, {"$/save/inner", "$/save"},
      {"", "$/save"},               {"inner/../../cwd", "$/save"}, {"file", "$/missing/deeper"},
      {"a/b", "$/save/inner"},      {"tmp/x", "/"},              {"file", "$/linkedsave"},
  };
  for (const Case& c : cases) {
    const std::string name = Expand(c.name, base);
    // The walk below a base expects the base to be free of links, so it is resolved first;
    // "$/linkedsave" becomes "$/save" here. "$/missing/deeper" does not exist and passes through
    // as text.
    const std::string resolvedBase = FileSystem_ResolvePath(Expand(c.base, base).c_str(), "/");
    SCOPED_TRACE(name + " below " + resolvedBase);
    // No literal results are listed: the full walk serves as the reference. For "l1/x" both must
    // give the empty path of a loop, and "inner/../../cwd" folds to "../cwd", which must leave the
    // base and end at "$/cwd".
    EXPECT_EQ(FileSystem_ResolvePathBelow(name.c_str(), resolvedBase),
              FileSystem_ResolvePath(name.c_str(), resolvedBase));
  }
}

}  // namespace
