// The text and binary file built-ins over buffered files, and the
// file-system built-ins, run against a scratch save area and bundle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "Base/Base_CommandLine.h"
#include "Base/IniFile.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Function.h"
#include "Function/Function_File.h"
#include "IO/IO_FileSlots.h"
#include "IO/IO_File.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::Value;
using V = std::vector<Value>;

// Tests drive the built-ins by name through `Call` and then look at the files underneath with
// `ReadText`. Two things carry over between calls within a test: the slot tables behind the
// handles, and `said`, which collects every message until a test clears it. Since written data
// reaches the disk at close, a test has to close a file before it checks the bytes.
class FileBuiltinTest : public FileLayerTest {
 protected:
  void SetUp() override {
    FileLayerTest::SetUp();
    // The initialiser of a function-local static runs once in the process, so the built-ins are
    // registered when the first test sets up and not again for later ones.
    static const bool registered = [] {
      File_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  void TearDown() override {
    // Open handles outlive a test unless they are closed here, and many tests count on the first
    // open giving slot 1. Closing also writes back text files that are still open, so it has to
    // come before the base class tears down.
    File_CloseAll();
    FileLayerTest::TearDown();
  }

  // Calls a built-in; its script errors and console lines go to `said`.
  Value Call(const char* name, const V& args = {}) {
    builtintest::CallResult r = builtintest::Call(name, args);
    // Messages are appended, never replaced. A test that looks for one message clears `said`
    // first; a test that ends by comparing it with "" without clearing it proves that no call in
    // it complained.
    said += r.errors;
    return r.result;
  }
  double Number(const char* name, const V& args = {}) { return Call(name, args).Number(); }
  std::string Text(const char* name, const V& args = {}) { return Call(name, args).Text(); }

  // Writes a text file through the built-ins and gives the bytes on disk.
  std::string WrittenBytes(const std::vector<std::pair<const char*, Value>>& steps) {
    // The same name is opened for every case. Opening for writing starts with no content, so a
    // short result such as "1.5 " is not followed by leftovers of a longer earlier one.
    double f = Number("file_text_open_write", {"out.txt"});
    EXPECT_GE(f, 1);
    for (const auto& [name, value] : steps) {
      // A step with an undefined value stands for a built-in that takes only the handle, such as
      // file_text_writeln; passing the placeholder on would give it an extra argument.
      if (value.Kind() == VALUE_UNDEFINED)
        Call(name, {f});
      else
        Call(name, {f, value});
    }
    // The bytes exist only in the buffer until this close, so reading the file any earlier would
    // not show them.
    Call("file_text_close", {f});
    return ReadText(P("save/out.txt"));
  }

  std::string said;
};

// ---------------------------------------------------------------------------
// Text files

TEST_F(FileBuiltinTest, TextWritesGolden) {
  struct Case {
    std::vector<std::pair<const char*, Value>> steps;
    std::string bytes;
  };
  // A lone LF is written as CR LF, while a CR LF already in the text is not doubled. Reals are
  // written with six significant digits and one space after them: 1234567 becomes "1.23457e+06 ",
  // and -2 followed by 0.25 becomes "-2 0.25 ", which keeps the two numbers apart.
  const Case cases[] = {
      {{{"file_text_write_string", "a\nb"}}, "a\r\nb"},
      {{{"file_text_write_string", "a\r\nb"}}, "a\r\nb"},
      {{{"file_text_write_string", "\n\n"}}, "\r\n\r\n"},
      {{{"file_text_write_string", "x"}, {"file_text_writeln", Value()}, {"file_text_write_string", "y"}}, "x\r\ny"},
      {{{"file_text_write_real", 1.5}}, "1.5 "},
      {{{"file_text_write_real", 1234567}}, "1.23457e+06 "},
      {{{"file_text_write_real", -2}, {"file_text_write_real", 0.25}}, "-2 0.25 "},
      {{{"file_text_write_string", ""}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(WrittenBytes(c.steps), c.bytes);
  }
  // Nothing in this test clears `said`, so this covers the calls of all the cases at once.
  EXPECT_EQ(said, "");
}

TEST_F(FileBuiltinTest, TextReadsGolden) {
  // The second line has no line end, so that reading "cd" runs into the end of the data and not
  // into a CR.
  WriteText(P("save/lines.txt"), "ab\r\ncd");
  double f = Number("file_text_open_read", {"lines.txt"});
  ASSERT_EQ(f, 1);
  EXPECT_EQ(Text("file_text_read_string", {f}), "ab");
  // Asking for the line end does not consume it: the next read_string still stands before the CR
  // and gives "", and only readln moves past it, returning the CR LF as part of its text.
  EXPECT_EQ(Number("file_text_eoln", {f}), 1);
  EXPECT_EQ(Text("file_text_read_string", {f}), "");  // the line end stays unread
  EXPECT_EQ(Text("file_text_readln", {f}), "\r\n");
  EXPECT_EQ(Number("file_text_eof", {f}), 0);
  EXPECT_EQ(Text("file_text_read_string", {f}), "cd");
  EXPECT_EQ(Number("file_text_eof", {f}), 1);
  // The end of the data counts as the end of a line too, so a loop that waits for eoln also stops
  // on a last line without a line end.
  EXPECT_EQ(Number("file_text_eoln", {f}), 1);
  // Past the end: readln gives the single byte 0xFF, read_string nothing.
  EXPECT_EQ(Text("file_text_readln", {f}), "\xFF");
  EXPECT_EQ(Text("file_text_read_string", {f}), "");
  Call("file_text_close", {f});

  // Numbers: white space is skipped, a failed parse gives 0 and stays put.
  WriteText(P("save/nums.txt"), "12 x\n  -3.5e1\n");
  // In "12 x\n  -3.5e1\n" the first read takes 12. The second skips the space, fails on x and
  // leaves it for read_string. The next skips the LF and two spaces and gives -35. The last skips
  // the final LF, finds no number and gives 0, but the white space stays consumed, which is why
  // eof is then 1.
  f = Number("file_text_open_read", {"nums.txt"});
  EXPECT_EQ(Number("file_text_read_real", {f}), 12);
  EXPECT_EQ(Number("file_text_read_real", {f}), 0);
  EXPECT_EQ(Text("file_text_read_string", {f}), "x");
  EXPECT_EQ(Number("file_text_read_real", {f}), -35);
  EXPECT_EQ(Number("file_text_read_real", {f}), 0);
  EXPECT_EQ(Number("file_text_eof", {f}), 1);
  Call("file_text_close", {f});
  EXPECT_EQ(said, "");
}

TEST_F(FileBuiltinTest, ByteOrderMarkIsSkippedOnlyForFilesRead) {
  // The literal is split before the A because a hex escape takes as many hex digits as follow it;
  // written in one piece, "\xBFA" would be read as a single escape.
  WriteText(P("save/bom.txt"), "\xEF\xBB\xBF" "A");
  double f = Number("file_text_open_read", {"bom.txt"});
  EXPECT_EQ(Text("file_text_read_string", {f}), "A");
  double g = Number("file_text_open_from_string", {"\xEF\xBB\xBF" "A"});
  // A file made from a string takes its slot from the same table as text files on disk, so with
  // `f` still open it gets the next number.
  EXPECT_EQ(g, f + 1);
  EXPECT_EQ(Text("file_text_read_string", {g}), "\xEF\xBB\xBF" "A");
  // A file made from a string is read-only and never reaches the disk.
  Call("file_text_write_string", {g, "x"});
  EXPECT_NE(said.find("File not opened for writing."), std::string::npos);
  Call("file_text_close", {g});
  Call("file_text_close", {f});

  said.clear();
  // A number is not turned into text here: an argument that is not a string opens nothing and
  // gives -1.
  EXPECT_EQ(Number("file_text_open_from_string", {5}), -1);
  EXPECT_NE(said.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
}

TEST_F(FileBuiltinTest, MissingFilesAndRefusedNamesDoNotOpen) {
  // This file lies beside the save area and the bundle, so it exists and could be read if a name
  // were allowed to lead out of them. Its content is compared at the end of the test.
  WriteText(P("outside/secret.txt"), "s");
  struct Case {
    const char* builtin;
    std::string name;
    const char* line;
  };
  // Both ways out are tried, an absolute path and a relative one that climbs with "..". Reading a
  // missing file and reading a refused one give the same kind of message and the same -1.
  const Case cases[] = {
      {"file_text_open_read", "missing.txt", "ERROR!!! :: Failed to open file: missing.txt\n"},
      {"file_text_open_read", P("outside/secret.txt"), "ERROR!!! :: Failed to open file: "},
      {"file_text_open_read", "../outside/secret.txt", "ERROR!!! :: Failed to open file: "},
      {"file_text_open_write", P("outside/new.txt"), "ERROR!!! :: Failed to open file: "},
      {"file_text_open_write", "../outside/new.txt", "ERROR!!! :: Failed to open file: "},
      {"file_text_open_append", "../outside/secret.txt", "ERROR!!! :: Failed to open file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + c.name);
    said.clear();
    EXPECT_EQ(Number(c.builtin, {c.name}), -1);
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
  }
  for (const char* name : {"missing.bin", "../outside/secret.txt"}) {
    said.clear();
    EXPECT_EQ(Number("file_bin_open", {name, 0}), -1);
    EXPECT_NE(said.find(std::string("Error opening binary file ") + name + "\n"), std::string::npos) << said;
  }
  // Modes 1 and 2 can write, so unlike mode 0 a wrongly accepted name here could change the file
  // outside.
  for (int mode : {1, 2}) {
    said.clear();
    EXPECT_EQ(Number("file_bin_open", {"../outside/secret.txt", mode}), -1);
    EXPECT_NE(said.find("Error opening binary file"), std::string::npos);
  }
  // Writes land on the disk at close, so a file that had been opened by mistake would show its
  // damage only after this call. Checking the outside folder before it would prove nothing.
  File_CloseAll();
  EXPECT_EQ(ReadText(P("outside/secret.txt")), "s");
  EXPECT_FALSE(Exists(P("outside/new.txt")));
}

TEST_F(FileBuiltinTest, AppendToABundleFileWritesASaveAreaCopy) {
  // The file exists only in the bundle, which is never written. Appending therefore has to load
  // these bytes first and write the old and new text together into the save area.
  WriteText(P("bundle/log.txt"), "one\r\n");
  double f = Number("file_text_open_append", {"log.txt"});
  ASSERT_GE(f, 1);
  Call("file_text_write_string", {f, "two\n"});
  Call("file_text_close", {f});
  // The LF in "two\n" becomes CR LF, as with any text written, while the loaded CR LF after "one"
  // is kept as it was.
  EXPECT_EQ(ReadText(P("save/log.txt")), "one\r\ntwo\r\n");
  EXPECT_EQ(ReadText(P("bundle/log.txt")), "one\r\n");

  // Appending again starts from the save-area copy; a new name starts empty
  // in a folder made for it.
  f = Number("file_text_open_append", {"log.txt"});
  Call("file_text_write_string", {f, "3"});
  // Opened while `f` is still open, so the two appended files hold separate slots and separate
  // buffers until both are closed below.
  double g = Number("file_text_open_append", {"sub/new.txt"});
  Call("file_text_write_string", {g, "n"});
  Call("file_text_close", {f});
  Call("file_text_close", {g});
  EXPECT_EQ(ReadText(P("save/log.txt")), "one\r\ntwo\r\n3");
  EXPECT_EQ(ReadText(P("save/sub/new.txt")), "n");
  EXPECT_EQ(said, "");
}

TEST_F(FileBuiltinTest, NothingReachesTheDiskBeforeClose) {
  WriteText(P("save/keep.txt"), "old");
  double f = Number("file_text_open_write", {"keep.txt"});
  Call("file_text_write_string", {f, "new"});
  // Opening for writing empties the buffer, not the file on disk, so the old content can still be
  // read until the close replaces it.
  EXPECT_EQ(ReadText(P("save/keep.txt")), "old");
  Call("file_text_close", {f});
  EXPECT_EQ(ReadText(P("save/keep.txt")), "new");

  // Text files still open at shutdown keep what was written.
  f = Number("file_text_open_write", {"late.txt"});
  Call("file_text_write_string", {f, "late"});
  // This does the same write-back as a close of the single handle, so a game that ends without
  // closing a text file does not lose it.
  File_CloseAll();
  EXPECT_EQ(ReadText(P("save/late.txt")), "late");
}

// ---------------------------------------------------------------------------
// Slots and errors

TEST_F(FileBuiltinTest, ThirtyOneSlotsOfEachKind) {
  // Files that need no write-back keep the test fast.
  WriteText(P("save/r.bin"), "r");
  struct Kind {
    const char* open;
    V args;
  };
  // Each kind is opened with the same arguments again and again: one file may be open in several
  // slots at once, so a single name is enough to fill a table.
  const Kind kinds[] = {{"file_text_open_from_string", {"text"}}, {"file_bin_open", {"r.bin", 0}}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.open);
    said.clear();
    // The lowest free slot is handed out first, so the handles come as 1 to 31 in order; 0 is
    // never a handle. The 32nd open below gives -1 and a message.
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(Number(k.open, k.args), i);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Number(k.open, k.args), -1);
    EXPECT_NE(said.find("Cannot open another file (maximum exceeded)."), std::string::npos) << said;
  }
  // The two tables are independent, and a closed slot is the next one handed out.
  Call("file_text_close", {7});
  // Both tables are full at this point except for the text slot just closed, so 7 is the only
  // answer that can work. That the binary slot 7 is still taken makes no difference.
  EXPECT_EQ(Number("file_text_open_read", {"r.bin"}), 7);
  Call("file_bin_close", {3});
  EXPECT_EQ(Number("file_bin_open", {"r.bin", 0}), 3);
}

TEST_F(FileBuiltinTest, MisusedHandlesRaiseTheirErrors) {
  WriteText(P("save/r.txt"), "r");
  double text = Number("file_text_open_read", {"r.txt"});
  double written = Number("file_text_open_write", {"w.txt"});
  double bin = Number("file_bin_open", {"b.bin", 1});
  // The table below uses fixed numbers and depends on these three handles: text slots 1 and 2 and
  // binary slot 1 are in use, so 9 must be a free text slot and 2 a free binary one.
  ASSERT_EQ(text, 1);
  ASSERT_EQ(written, 2);
  ASSERT_EQ(bin, 1);
  struct Case {
    const char* builtin;
    V args;
    const char* error;  // "" = none
  };
  // Closing a text handle raises only outside 1 to 31: 0, 32 and -1 do, the unused slot 9 does
  // not. Closing a binary handle raises for the unused slot 2 as well as for 99. A handle that is
  // not a number, or is missing, is treated as a file that is not open.
  const Case cases[] = {
      {"file_text_close", {0}, "Trying to close text file that has not been opened."},
      {"file_text_close", {32}, "Trying to close text file that has not been opened."},
      {"file_text_close", {-1}, "Trying to close text file that has not been opened."},
      {"file_text_close", {9}, ""},
      {"file_text_read_string", {written}, "File is not opened for reading."},
      {"file_text_readln", {9}, "File is not opened for reading."},
      {"file_text_eof", {40}, "File is not opened for reading."},
      {"file_text_read_real", {"x"}, "File is not opened for reading."},
      {"file_text_write_string", {text, "x"}, "File not opened for writing."},
      {"file_text_writeln", {0}, "File not opened for writing."},
      {"file_bin_close", {2}, "Trying to close unopened file."},
      {"file_bin_close", {99}, "Trying to close unopened file."},
      {"file_bin_rewrite", {2}, "Trying to rewrite unopened file."},
      {"file_bin_position", {0}, "File is not opened."},
      {"file_bin_size", {31}, "File is not opened."},
      {"file_bin_seek", {-4, 0}, "File is not opened."},
      {"file_bin_write_byte", {5, 1}, "File is not opened."},
      {"file_bin_read_byte", {bin}, "Error reading byte."},  // open for writing only
      {"file_bin_read_byte", {}, "File is not opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    said.clear();
    // The result is dropped, since only the message matters here. `said` was cleared just before,
    // so a message left by an earlier case cannot satisfy the check.
    Call(c.builtin, c.args);
    if (c.error[0])
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
    else
      EXPECT_EQ(said, "");
  }
}

// ---------------------------------------------------------------------------
// Binary files

TEST_F(FileBuiltinTest, BinaryFilesGolden) {
  // Mode 1 makes the file at close, empty when nothing was written.
  double f = Number("file_bin_open", {"empty.bin", 1});
  ASSERT_EQ(f, 1);
  // An open for writing leaves no trace on the disk yet; the close makes the file even though no
  // byte was written.
  EXPECT_FALSE(Exists(P("save/empty.bin")));
  Call("file_bin_close", {f});
  EXPECT_TRUE(Exists(P("save/empty.bin")));
  EXPECT_EQ(ReadText(P("save/empty.bin")), "");

  // Low 8 bits; a seek past the end grows the file with zero bytes.
  f = Number("file_bin_open", {"data/b.bin", 1});
  // 0x142 keeps its low byte 0x42, 'B', and -1 keeps 0xFF. With 0x41, 'A', three bytes are written
  // and the position is 3.
  for (int v : {0x41, 0x142, -1}) Call("file_bin_write_byte", {f, v});
  // The data ends at 3, so position 6 lies past it. The write that follows fills bytes 3, 4 and 5
  // with zeros, puts 7 into byte 6 and leaves both size and position at 7.
  Call("file_bin_seek", {f, 6});
  Call("file_bin_write_byte", {f, 7});
  EXPECT_EQ(Number("file_bin_size", {f}), 7);
  EXPECT_EQ(Number("file_bin_position", {f}), 7);
  Call("file_bin_close", {f});
  // The length is given because the expected data contains zero bytes; without it the string would
  // end at the first of them, after three bytes.
  EXPECT_EQ(ReadText(P("save/data/b.bin")), std::string("AB\xFF\0\0\0\x07", 7));

  // Reading gives every byte, then the error at the end of the data.
  f = Number("file_bin_open", {"data/b.bin", 0});
  std::vector<double> bytes;
  for (int i = 0; i < 7; ++i) bytes.push_back(Number("file_bin_read_byte", {f}));
  EXPECT_EQ(bytes, (std::vector<double>{0x41, 0x42, 0xFF, 0, 0, 0, 7}));
  EXPECT_EQ(said, "");
  Value atEnd = Call("file_bin_read_byte", {f});
  // The result at the end is undefined and not a number, so a script can tell it from a byte that
  // happens to be 0, such as the three read above.
  EXPECT_EQ(atEnd.Kind(), VALUE_UNDEFINED);
  EXPECT_NE(said.find("Error reading byte."), std::string::npos);
  // Mode 0 ignores writes.
  Call("file_bin_seek", {f, 0});
  Call("file_bin_write_byte", {f, 0x5A});
  // Reading 0x41 shows two things: the byte was not replaced by 0x5A, and the ignored write did
  // not move the position, or this read would have given 0x42.
  EXPECT_EQ(Number("file_bin_read_byte", {f}), 0x41);
  Call("file_bin_close", {f});
  EXPECT_EQ(ReadText(P("save/data/b.bin")), std::string("AB\xFF\0\0\0\x07", 7));
}

TEST_F(FileBuiltinTest, UpdateKeepsWhatWasNotOverwritten) {
  WriteText(P("save/u.bin"), "abcdef");
  // Opened for reading and writing and closed unwritten: untouched, down to
  // the modification time.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Both times are set to a moment long past, so any rewrite of the file, even with identical
  // bytes, would show as a newer modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, P("save/u.bin").c_str(), old, 0), 0);
  double f = Number("file_bin_open", {"u.bin", 2});
  EXPECT_EQ(Number("file_bin_read_byte", {f}), 'a');
  Call("file_bin_close", {f});
  // The text append goes through the same check: it too loads the old content, and since nothing
  // is added, its close must leave the file alone as well.
  f = Number("file_text_open_append", {"u.bin"});
  Call("file_text_close", {f});
  struct stat st;
  ASSERT_EQ(::stat(P("save/u.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(ReadText(P("save/u.bin")), "abcdef");

  // Overwriting one byte keeps the rest of the file.
  f = Number("file_bin_open", {"u.bin", 2});
  Call("file_bin_seek", {f, 1});
  Call("file_bin_write_byte", {f, 'X'});
  Call("file_bin_close", {f});
  EXPECT_EQ(ReadText(P("save/u.bin")), "aXcdef");

  // Rewrite writes back what the file held and starts it again, write-only.
  f = Number("file_bin_open", {"u.bin", 2});
  // Mode 2 starts at position 0 with the whole file loaded, so this write replaces the 'a' and the
  // buffer becomes "ZXcdef".
  Call("file_bin_write_byte", {f, 'Z'});
  Call("file_bin_rewrite", {f});
  // The old content is on the disk right after the rewrite, before any close. From then on the
  // slot holds an empty file, so the close further down leaves just "q" and nothing of the longer
  // text.
  EXPECT_EQ(ReadText(P("save/u.bin")), "ZXcdef");
  EXPECT_EQ(Number("file_bin_size", {f}), 0);
  Call("file_bin_write_byte", {f, 'q'});
  Call("file_bin_close", {f});
  EXPECT_EQ(ReadText(P("save/u.bin")), "q");

  // A bundle file opened for update is read there and written to the save area.
  WriteText(P("bundle/only.bin"), "123");
  f = Number("file_bin_open", {"only.bin", 2});
  Call("file_bin_write_byte", {f, '9'});
  Call("file_bin_close", {f});
  EXPECT_EQ(ReadText(P("save/only.bin")), "923");
  EXPECT_EQ(ReadText(P("bundle/only.bin")), "123");
  EXPECT_EQ(said, "");
}

TEST_F(FileBuiltinTest, RewriteOfAFileTheSaveAreaRefusesClosesTheSlot) {
  // An absolute bundle path reads from the bundle but has no save-area name.
  WriteText(P("bundle/x.bin"), "x");
  // Reading accepts an absolute path as long as it lies in the bundle, so the open succeeds. The
  // trouble can only come later, when the rewrite needs a name to write to.
  double f = Number("file_bin_open", {P("bundle/x.bin"), 0});
  ASSERT_EQ(f, 1);
  EXPECT_EQ(Number("file_bin_read_byte", {f}), 'x');
  said.clear();
  Call("file_bin_rewrite", {f});
  EXPECT_NE(said.find("Error opening binary file " + P("bundle/x.bin") + "\n"), std::string::npos) << said;
  // The failed rewrite has already released the slot, so this close finds nothing open and raises.
  // A script must not go on using a handle after that error.
  Call("file_bin_close", {f});
  EXPECT_NE(said.find("Trying to close unopened file."), std::string::npos);
  EXPECT_EQ(ReadText(P("bundle/x.bin")), "x");
  // The same rule one layer down: a mode that writes is refused for a name the save area does not
  // accept, even when the file could be read, and the answer is a null pointer.
  EXPECT_EQ(LoadSave_FOpen(P("bundle/x.bin").c_str(), "rw"), nullptr);
  EXPECT_EQ(LoadSave_FOpen("../outside/y.bin", "wb"), nullptr);
}

// The hook is asked before a step and answers with an errno value to make it fail, or 0 to let it
// go on. Failing only the rename stops a write-back at the point where the new content would take
// the place of the old.
int FailRename(FileSystemStep step) { return step == FileSystemStep::Rename ? EIO : 0; }

TEST_F(FileBuiltinTest, AFailedWriteBackKeepsTheOldFileAndIsReported) {
  WriteText(P("save/s.txt"), "old save");
  double f = Number("file_text_open_write", {"s.txt"});
  Call("file_text_write_string", {f, "new save"});
  // The hook is a global setting, so it is in place only around the close and taken out before
  // anything else touches the disk.
  FileSystem_SetFaultHook(FailRename);
  Call("file_text_close", {f});
  FileSystem_SetFaultHook(nullptr);
  EXPECT_EQ(ReadText(P("save/s.txt")), "old save");
  EXPECT_NE(said.find("was not written"), std::string::npos) << said;

  BufferedFile* file = LoadSave_FOpen("s.txt", "w");
  ASSERT_NE(file, nullptr);
  LoadSave_FWriteText(file, "x");
  FileSystem_SetFaultHook(FailRename);
  // The failure is reported by the return value here, while the built-in above turns it into a
  // message. The pointer is not used again after the close, whether or not it succeeded.
  EXPECT_FALSE(LoadSave_FClose(file));
  FileSystem_SetFaultHook(nullptr);
  EXPECT_EQ(ReadText(P("save/s.txt")), "old save");
}

// ---------------------------------------------------------------------------
// Buffered files directly

TEST_F(FileBuiltinTest, BufferedFileOperations) {
  WriteText(P("bundle/both.txt"), "bundle");
  WriteText(P("save/both.txt"), "save");
  BufferedFile* file = LoadSave_FOpen("both.txt", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file->data), file->size), "save");  // the save area wins
  EXPECT_FALSE(file->writable);

  struct SeekCase {
    int64_t offset;
    int whence;
    int64_t position;
  };
  // Each case starts where the one before ended. Whence 0 counts from the start, 1 from the
  // current position and 2 backwards from the end: with 4 bytes, offset 1 gives 4 - 1 = 3 and -1
  // is held at 4. Nothing goes below 0, but from the current position 100 is reached although the
  // data is shorter. The unknown whence 7 leaves the 4 of the case before.
  const SeekCase seeks[] = {{2, 0, 2}, {-5, 0, 0}, {3, 1, 3}, {-10, 1, 0}, {100, 1, 100}, {1, 2, 3},
                            {9, 2, 0},  {-1, 2, 4}, {2, 7, 4}};
  for (const SeekCase& s : seeks) {
    SCOPED_TRACE(std::to_string(s.offset) + " " + std::to_string(s.whence));
    EXPECT_EQ(LoadSave_FSeek(file, s.offset, s.whence), s.position);
  }
  // At the end: 0xFF, and the position still moves on.
  EXPECT_EQ(LoadSave_FGetc(file), 0xFF);
  // The seeks ended at 4, the size of the data, and the read there moved on to 5. The 0xFF alone
  // cannot tell the end from a real byte of that value; comparing the position with the size can.
  EXPECT_EQ(LoadSave_FTell(file), 5);
  char buffer[8];
  LoadSave_FSeek(file, 1, 0);
  // Position 1 leaves three bytes, while 2 * 4 = 8 are asked for. The answer is the number of
  // bytes copied, 3, and not the number of whole items, which would be 1.
  EXPECT_EQ(LoadSave_FRead(buffer, 2, 4, file), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ave");
  EXPECT_TRUE(LoadSave_FClose(file));

  EXPECT_EQ(LoadSave_FOpen("nowhere.txt", "rt"), nullptr);
  // Written byte by byte, the data grows as needed and stays zero-terminated.
  file = LoadSave_FOpen("grow.bin", "wb");
  for (int i = 0; i < 1000; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    ASSERT_EQ(LoadSave_FWrite(&b, 1, 1, file), 1u);
  }
  EXPECT_EQ(file->size, 1000);
  // The zero sits one byte past the size and is not part of the file, as the 1000 bytes on the
  // disk below show. Growing the buffer has to leave room for it.
  EXPECT_EQ(file->data[1000], 0);
  EXPECT_TRUE(LoadSave_FClose(file));
  EXPECT_EQ(ReadText(P("save/grow.bin")).size(), 1000u);
}

// A file only read is read through a window: a text that crosses the
// windows' edges reads exactly as the same bytes held in memory do. Each
// edge gets one thing across or beside it: a number's text, a CR LF line end
// split between its two bytes, an LF that starts a window, an exponent, an
// LF that ends one; then lines of every length around the rest.
TEST_F(FileBuiltinTest, AFileReadThroughItsWindowReadsAsTheSameBytesInMemory) {
  const size_t w = size_t(kBufferedFile_Window);
  std::string text;
  // A line of filler that ends `before` bytes ahead of `at`, then `rest`.
  auto lineUpTo = [&](size_t at, size_t before, const std::string& rest) {
    // The filler fills the gap between the present end of the text and `at - before`. The sizes
    // are unsigned, so the calls must come in rising order; a target already passed would wrap
    // round to a huge length.
    text += std::string(at - before - text.size(), 'x') + rest;
  };
  // The filler ends at w - 8. CR LF and two spaces take the next four bytes, so the digits start
  // at w - 4: "1234" ends the first window and "56.75" starts the second.
  lineUpTo(w - 4, 4, "\r\n  123456.75\r\n");     // the number's digits cross the first edge
  lineUpTo(2 * w - 1, 0, "\r\n");                  // CR the last byte of a window, LF the first of the next
  lineUpTo(3 * w, 0, "\n");                         // an LF that starts a window
  // "-7" takes the last two bytes of the fourth window and ".5e3" begins the fifth, so a parser
  // that stopped at the edge would read -7 and not -7500.
  lineUpTo(4 * w - 2, 0, "-7.5e3\r\n");            // the exponent after the edge
  lineUpTo(5 * w - 1, 0, "\n");                     // an LF that ends a window
  // Each round adds a filler of varying length, one of three line ends, and a line with two
  // numbers. Round 1 gives 37 times 'b', an LF and "12345.250000 -1"; round 2 gives 74 times 'c',
  // a CR LF with two spaces and "24690.500000 -2".
  for (int i = 0; text.size() < 7 * w; ++i) {
    text += std::string(size_t(i * 37 % 900), char('a' + i % 26));
    text += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r\n  ";
    text += std::to_string(i * 12345.25) + " " + std::to_string(-i) + "\r\n";
  }
  WriteText(P("save/long.txt"), text);
  const double window = Number("file_text_open_read", {"long.txt"});
  // The same bytes held in memory are the reference. The text begins with filler and not with a
  // byte order mark, which would be skipped in the file but kept in the string.
  const double memory = Number("file_text_open_from_string", {text});
  ASSERT_GE(window, 1);
  ASSERT_GE(memory, 1);
  // Steps in a cycle: a line, a number and its line end, a text up to the
  // line end; every answer and the end of the data compared.
  const char* const kSteps[] = {"file_text_readln", "file_text_read_real", "file_text_readln",
                                "file_text_read_string", "file_text_eoln", "file_text_readln"};
  // The copy in memory decides when the loop ends, and the ends of both are compared after every
  // step, so the windowed file may end neither earlier nor later.
  for (int step = 0; Number("file_text_eof", {memory}) == 0; ++step) {
    const char* read = kSteps[step % 6];
    SCOPED_TRACE(std::to_string(step) + " " + read);
    if (std::string(read) == "file_text_readln" || std::string(read) == "file_text_read_string") {
      // A fatal check is used because after one differing read the two positions no longer match
      // and every later comparison would fail as well.
      ASSERT_EQ(Text(read, {window}), Text(read, {memory}));
    } else {
      ASSERT_EQ(Number(read, {window}), Number(read, {memory}));
    }
    ASSERT_EQ(Number("file_text_eof", {window}), Number("file_text_eof", {memory}));
  }
  EXPECT_EQ(Number("file_text_eof", {window}), 1);
  Call("file_text_close", {window});
  Call("file_text_close", {memory});

  // Bytes anywhere, in any order, and a seek past the end.
  const double bin = Number("file_bin_open", {"long.txt", 0});
  ASSERT_GE(bin, 1);
  EXPECT_EQ(Number("file_bin_size", {bin}), double(text.size()));
  // The order jumps on purpose: both sides of the first edge, the last byte, then back to 5, on
  // into the third window and back again. A byte must come from the right window whichever one was
  // loaded before.
  for (int64_t at : {int64_t(0), kBufferedFile_Window - 1, kBufferedFile_Window, int64_t(text.size()) - 1,
                     int64_t(5), 2 * kBufferedFile_Window + 7, kBufferedFile_Window - 2}) {
    SCOPED_TRACE(at);
    Call("file_bin_seek", {bin, double(at)});
    EXPECT_EQ(Number("file_bin_read_byte", {bin}), double(uint8_t(text[size_t(at)])));
    EXPECT_EQ(Number("file_bin_position", {bin}), double(at + 1));
  }
  // The size itself is the first position without a byte, so the read there has to raise and must
  // not return what is left in a window.
  Call("file_bin_seek", {bin, double(text.size())});
  Call("file_bin_read_byte", {bin});
  EXPECT_NE(said.find("Error reading byte."), std::string::npos) << said;
  Call("file_bin_close", {bin});
}

// What a file of 1 GiB (sparse: it takes no disk) costs each reader: the
// bytes read from the disk and the largest block taken. A reader reads what
// it returns (a line, a part, a byte, the start of the file when it opens),
// never the whole file; a loader that returns the whole file (into a buffer,
// to be written back whole) refuses it before reading anything; a line
// longer than a text read from a file may be is refused before any of it is
// kept.
TEST_F(FileBuiltinTest, AGibibyteFileCostsEachReaderOnlyWhatItReturns) {
  int32_t id = -1;
  // The buffer built-ins may already be registered by another test in the same process, so they
  // are registered only when buffer_load cannot be found.
  if (!Function_Find("buffer_load", &id)) Buffer_RegisterFunctions();
  constexpr int64_t kGiB = int64_t(1) << 30;
  // Only `head` is really written; extending the file to 1 GiB leaves a hole that reads as zeros.
  // The assertions in here return from the lambda alone and not from the test.
  auto sparse = [&](const char* name, const std::string& head) {
    const int fd = ::open(P(std::string("save/") + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
    ASSERT_EQ(::ftruncate(fd, kGiB), 0);
    ::close(fd);
  };
  sparse("big.bin", "");
  sparse("lines.txt", "first line\r\nsecond\r\n12.5\r\n");
  const double buffer = Number("buffer_create", {16, 1, 1});

  // `run` does the work and checks its answers. `mostRead` is an upper limit, and 0 demands that
  // the file is turned down by its size before a single byte is read. `said` is a part of the
  // expected message.
  struct Case {
    const char* what;
    std::function<void()> run;
    uint64_t mostRead;     // bytes from the disk
    const char* said;      // what the refusal says, "" when there is none
  };
  const uint64_t kWindow = uint64_t(kBufferedFile_Window);
  const std::vector<Case> cases = {
      {"file_text_open_read, then three lines and a number",
       [&] {
         // The head is 12 + 8 + 6 = 26 bytes, so all of these reads are served from the first
         // window. The zeros after it keep eof at 0.
         const double f = Number("file_text_open_read", {"lines.txt"});
         EXPECT_EQ(Text("file_text_readln", {f}), "first line\r\n");
         EXPECT_EQ(Text("file_text_read_string", {f}), "second");
         EXPECT_EQ(Text("file_text_readln", {f}), "\r\n");
         EXPECT_EQ(Number("file_text_read_real", {f}), 12.5);
         EXPECT_EQ(Number("file_text_eof", {f}), 0);
         Call("file_text_close", {f});
       },
       kWindow, ""},
      {"file_bin_open to read, its size and its last byte",
       [&] {
         // The size comes without reading the data. One window is allowed for the open and one for
         // the last byte after the seek, and nothing for the gigabyte between them.
         const double f = Number("file_bin_open", {"big.bin", 0});
         EXPECT_EQ(Number("file_bin_size", {f}), double(kGiB));
         Call("file_bin_seek", {f, double(kGiB - 1)});
         EXPECT_EQ(Number("file_bin_read_byte", {f}), 0);
         Call("file_bin_close", {f});
       },
       2 * kWindow, ""},
      {"buffer_load_partial of ten bytes",
       [&] {
         // The limit is ten bytes and not a window: a partial load may read only the range it was
         // asked for. Those ten bytes are "first line" without its line end.
         Call("buffer_load_partial", {buffer, "lines.txt", 0, 10, 0});
         EXPECT_EQ(Text("buffer_peek", {buffer, 0, 11}), "first line");
       },
       10, ""},
      {"buffer_load", [&] { EXPECT_EQ(Number("buffer_load", {"big.bin"}), -1); }, 0,
       "bytes of '"},
      {"buffer_load_ext", [&] { Call("buffer_load_ext", {buffer, "big.bin", 0}); }, 0, "bytes of '"},
      {"file_text_open_append", [&] { EXPECT_EQ(Number("file_text_open_append", {"big.bin"}), -1); }, 0,
       "file too large to load"},
      {"file_bin_open to read and write", [&] { EXPECT_EQ(Number("file_bin_open", {"big.bin", 2}), -1); }, 0,
       "file too large to load"},
      {"load_csv", [&] { EXPECT_EQ(Number("load_csv", {"big.bin"}), -1); }, 0, "file too large to load"},
      {"ini_open", [&] { Call("ini_open", {"big.bin"}); }, 0, "file too large to load"},
      // Looking through a line of 1 GiB for its end is the cost of the
      // refusal; the limit is lowered here so that the case looks through 1
      // MiB of it.
      {"file_text_readln of a line longer than a line may be",
       [&] {
         // The file is zeros without a line end, one line of 1 GiB. Both reads search up to the
         // lowered limit before they refuse, hence twice 1 MiB plus a few windows. The limit is
         // global and not tied to the handle, so the case sets it back to 0 when it is done.
         File_SetLongestLine(1 << 20);
         const double f = Number("file_text_open_read", {"big.bin"});
         EXPECT_EQ(Text("file_text_readln", {f}), "");
         EXPECT_EQ(Text("file_text_read_string", {f}), "");
         // A refused line must not move the position, otherwise the next read would start in the
         // middle of it. The position is taken straight from the slot's buffered file.
         EXPECT_EQ(LoadSave_FTell(g_FileSlots.text[int(f)].file), 0);  // the line was refused, not read past
         Call("file_text_close", {f});
         File_SetLongestLine(0);
       },
       2 * (1 << 20) + 3 * kWindow, "file_text_readln: the line is longer than a text read from a file may be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    said.clear();
    // Some refusals are script errors and others go to the debug output, so both are emptied here
    // and searched together below.
    debug.text.clear();
    int64_t inUse = 0, peak = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    // The counter runs on through the whole process, so the cost of a case is the difference
    // between its values before and after.
    const uint64_t read = FileSystem_GetBytesRead();
    c.run();
    const uint64_t readNow = FileSystem_GetBytesRead() - read;
    MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
    EXPECT_LE(readNow, c.mostRead);
    // The peak is a high-water mark, so only a rise tells anything about this case. With 100 in
    // use, a peak of 300 before and 500 after, the case took 500 - 100 = 400; when the peak stays
    // where it was, the case counts as 0.
    EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, 1 << 20) << "the largest block taken";
    const std::string all = said + debug.text;
    if (c.said[0]) {
      EXPECT_NE(all.find(c.said), std::string::npos) << all;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  // The current ini is shared state, so it is put away here and does not reach into the next test.
  Call("ini_close");
}

// ---------------------------------------------------------------------------
// Files and folders

TEST_F(FileBuiltinTest, ExistsDeleteRenameCopy) {
  WriteText(P("bundle/b.txt"), "bundle");
  WriteText(P("save/s.txt"), "save");
  ASSERT_EQ(::mkdir(P("save/folder").c_str(), 0755), 0);
  // A pipe exists but is no regular file, and the answer for it must be 0. Opening one to find out
  // would wait for a writer at the other end.
  ASSERT_EQ(::mkfifo(P("save/pipe").c_str(), 0644), 0);
  WriteText(P("outside/o.txt"), "outside");

  struct ExistsCase {
    std::string name;
    double exists;
  };
  const ExistsCase existsCases[] = {
      {"b.txt", 1}, {"s.txt", 1}, {"folder", 0}, {"pipe", 0}, {"missing", 0}, {P("outside/o.txt"), 0},
      {"../outside/o.txt", 0}, {"", 0},
  };
  for (const ExistsCase& c : existsCases) EXPECT_EQ(Number("file_exists", {c.name}), c.exists) << c.name;

  // Only save-area files are deleted; nothing outside is reached.
  EXPECT_EQ(Number("file_delete", {"b.txt"}), 0);
  EXPECT_TRUE(Exists(P("bundle/b.txt")));
  EXPECT_EQ(Number("file_delete", {"../outside/o.txt"}), 0);
  EXPECT_TRUE(Exists(P("outside/o.txt")));
  // A folder is not removed by file_delete, just as file_exists does not report it; folders have
  // their own built-in.
  EXPECT_EQ(Number("file_delete", {"folder"}), 0);

  EXPECT_EQ(Number("file_rename", {"s.txt", "t.txt"}), 1);
  EXPECT_EQ(ReadText(P("save/t.txt")), "save");
  // The earlier rename has moved the file away, so its old name is now simply missing, and a
  // missing source gives 0.
  EXPECT_EQ(Number("file_rename", {"s.txt", "u.txt"}), 0);
  EXPECT_EQ(Number("file_rename", {"b.txt", "u.txt"}), 0);  // bundle files stay
  EXPECT_EQ(Number("file_rename", {"t.txt", "../outside/t.txt"}), 0);
  EXPECT_TRUE(Exists(P("save/t.txt")));

  // A copy of a bundle file into a folder that does not exist yet.
  said.clear();
  // Mind the results: file_copy gives 0 for success and -1 for failure, while file_delete and
  // file_rename give 1 for success and 0 for failure.
  EXPECT_EQ(Number("file_copy", {"b.txt", "new/dir/c.txt"}), 0);
  EXPECT_EQ(ReadText(P("save/new/dir/c.txt")), "bundle");
  EXPECT_EQ(Number("file_copy", {"t.txt", "c2.txt"}), 0);
  EXPECT_EQ(ReadText(P("save/c2.txt")), "save");
  EXPECT_EQ(said, "");
  EXPECT_EQ(Number("file_copy", {"missing", "x.txt"}), -1);
  EXPECT_NE(said.find("Unable to open source file missing\n"), std::string::npos);
  EXPECT_EQ(Number("file_copy", {P("outside/o.txt"), "x.txt"}), -1);
  // The source is turned down before the destination is made, so no empty file is left behind.
  EXPECT_FALSE(Exists(P("save/x.txt")));
  said.clear();
  EXPECT_EQ(Number("file_copy", {"t.txt", "../outside/o.txt"}), -1);
  EXPECT_NE(said.find("Unable to open destination file ../outside/o.txt\n"), std::string::npos);
  EXPECT_EQ(ReadText(P("outside/o.txt")), "outside");
  // A copy that cannot be written leaves the destination as it was.
  WriteText(P("save/dest.txt"), "dest");
  FileSystem_SetFaultHook(FailRename);
  EXPECT_EQ(Number("file_copy", {"t.txt", "dest.txt"}), -1);
  FileSystem_SetFaultHook(nullptr);
  EXPECT_EQ(ReadText(P("save/dest.txt")), "dest");
}

TEST_F(FileBuiltinTest, DirectoriesAndAttributes) {
  ASSERT_EQ(::mkdir(P("bundle/bdir").c_str(), 0755), 0);
  EXPECT_EQ(Number("directory_exists", {"bdir"}), 1);
  EXPECT_EQ(Number("directory_exists", {"a"}), 0);
  // The missing parents are made along the way: neither `a` nor `a/b` exists before this call.
  EXPECT_EQ(Number("directory_create", {"a/b/c"}), 1);
  EXPECT_TRUE(File_DirectoryExists(P("save/a/b/c").c_str()));
  EXPECT_EQ(Number("directory_exists", {"a/b"}), 1);
  EXPECT_EQ(Number("directory_create", {"../outside/made"}), 0);
  EXPECT_FALSE(Exists(P("outside/made")));

  // Removal takes the tree but never follows a link out of it.
  WriteText(P("outside/keep.txt"), "keep");
  WriteText(P("save/a/b/c/f.txt"), "f");
  // The link sits inside the tree that is about to be removed and points at a folder with a file
  // in it. Removal has to take away the link itself; walking through it would delete keep.txt.
  ASSERT_EQ(::symlink(P("outside").c_str(), P("save/a/b/link").c_str()), 0);
  Call("directory_destroy", {"a"});
  EXPECT_FALSE(Exists(P("save/a")));
  EXPECT_EQ(ReadText(P("outside/keep.txt")), "keep");
  Call("directory_destroy", {"../outside"});
  EXPECT_TRUE(Exists(P("outside/keep.txt")));

  WriteText(P("save/ro.txt"), "r");
  ASSERT_EQ(::chmod(P("save/ro.txt").c_str(), 0444), 0);
  WriteText(P("bundle/.hidden"), "h");
  struct AttributeCase {
    const char* name;
    int asked;
    double got;
  };
  // The result is the bits asked for that the file has. ro.txt answers 1 for read-only and 0 for
  // hidden; asked with 0x37, which is 1 + 2 + 4 + 16 + 32, it gives 33, that is 32 + 1. A leading
  // dot counts as hidden, a folder has 16, and missing or refused names give 0 without an error.
  const AttributeCase cases[] = {
      {"ro.txt", 1, 1}, {"ro.txt", 2, 0}, {"ro.txt", 0x37, 33}, {"bdir", 16, 16}, {".hidden", 2, 2},
      {"missing", 0x37, 0}, {"../outside/keep.txt", 0x37, 0},
  };
  for (const AttributeCase& c : cases)
    EXPECT_EQ(Number("file_attributes", {c.name, c.asked}), c.got) << c.name << " " << c.asked;
}

TEST_F(FileBuiltinTest, FindListsEachMatchingNameOnce) {
  WriteText(P("save/a.txt"), "");
  WriteText(P("save/ro.txt"), "");
  ASSERT_EQ(::chmod(P("save/ro.txt").c_str(), 0444), 0);
  WriteText(P("save/b.dat"), "");
  // A folder whose name fits the mask, so that only the attributes decide whether it is listed.
  ASSERT_EQ(::mkdir(P("save/dir.txt").c_str(), 0755), 0);
  WriteText(P("bundle/A.TXT"), "");
  WriteText(P("bundle/a.txt"), "");
  WriteText(P("bundle/c.txt"), "");
  using Names = std::vector<std::string>;
  auto find = [&](const char* mask, int attributes) {
    Names names;
    // An empty text ends the listing, so the loop needs no count and ends at once when the mask
    // matches nothing.
    for (std::string n = Text("file_find_first", {mask, attributes}); !n.empty(); n = Text("file_find_next"))
      names.push_back(n);
    // The order in which a folder gives its names is not fixed, so both sides are compared sorted;
    // capitals come first in byte order, which puts "A.TXT" ahead of "a.txt".
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    const char* mask;
    int attributes;
    Names names;
  };
  // The mask ignores case, but names that differ in case stay separate entries, while a.txt,
  // present in both areas, appears once. Attribute 0 lists files, read-only ones included; 16 adds
  // folders to them; 1 narrows the list to read-only files.
  const Case cases[] = {
      {"*.txt", 0, {"A.TXT", "a.txt", "c.txt", "ro.txt"}},
      {"*.txt", 16, {"A.TXT", "a.txt", "c.txt", "dir.txt", "ro.txt"}},
      {"*.txt", 1, {"ro.txt"}},
      {"*.*", 0, {"A.TXT", "a.txt", "b.dat", "c.txt", "ro.txt"}},
      {"?.dat", 0, {"b.dat"}},
      {"nothing*", 0, {}},
      {"../outside/*", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.mask, c.attributes), c.names) << c.mask << " " << c.attributes;

  // After the last name, and after closing, file_find_next gives empty texts.
  EXPECT_EQ(Text("file_find_first", {"b.*", 0}), "b.dat");
  EXPECT_EQ(Text("file_find_next"), "");
  EXPECT_EQ(Text("file_find_next"), "");
  // Several names match "*", so more would follow here. The empty text after the close therefore
  // comes from closing and not from running out of names.
  EXPECT_NE(Text("file_find_first", {"*", 0}), "");
  Call("file_find_close");
  EXPECT_EQ(Text("file_find_next"), "");
}

// ---------------------------------------------------------------------------
// File names, parameters, environment

TEST_F(FileBuiltinTest, FileNames) {
  // The bare names below are looked up on disk, so one file is placed in each area to show which
  // folder is reported.
  WriteText(P("save/save.dat"), "");
  WriteText(P("bundle/only.dat"), "");
  struct Case {
    const char* builtin;
    V args;
    std::string expected;
  };
  // The extension starts at the last dot of the whole text, even when that dot is in a folder
  // name. A new extension replaces the old one together with its dot, so "png" gives "apng"; a dot
  // is added only when the name had no extension. filename_path cuts a name that has a separator,
  // but for a bare name gives the folder where the file is found, or "".
  const Case cases[] = {
      {"filename_name", {"C:\\Games\\save.dat"}, "save.dat"},
      {"filename_name", {"dir/sub/x.png"}, "x.png"},
      {"filename_name", {"plain"}, "plain"},
      {"filename_ext", {"C:\\x.y\\file"}, ".y\\file"},
      {"filename_ext", {"a.tar.gz"}, ".gz"},
      {"filename_ext", {"none"}, ""},
      {"filename_drive", {"C:\\x\\y.txt"}, "C:"},
      {"filename_drive", {"/x/y.txt"}, ""},
      {"filename_change_ext", {"a.txt", ".png"}, "a.png"},
      {"filename_change_ext", {"a.txt", "png"}, "apng"},
      {"filename_change_ext", {"a", "png"}, "a.png"},
      {"filename_change_ext", {"a", ".png"}, "a.png"},
      {"filename_change_ext", {"a", ""}, "a"},
      {"filename_path", {"C:\\Games\\save.dat"}, "C:\\Games\\"},
      {"filename_path", {"dir/x"}, "dir/"},
      {"filename_path", {"save.dat"}, P("save") + "/"},
      {"filename_path", {"only.dat"}, P("bundle") + "/"},
      {"filename_path", {"nowhere.dat"}, ""},
      {"filename_path", {""}, ""},
      {"filename_dir", {"C:\\Games\\save.dat"}, "C:\\Games"},
      {"filename_dir", {"save.dat"}, P("save")},
      {"filename_dir", {"nowhere.dat"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.builtin, c.args), c.expected) << c.builtin << " " << c.args[0].Text();
  said.clear();
  Call("filename_path");
  EXPECT_NE(said.find("null string passed to filename_path"), std::string::npos);
}

TEST_F(FileBuiltinTest, ParametersAndEnvironment) {
  // The program name counts as parameter 0, so three entries give a count of 3 and the last valid
  // index is 2. Indexes outside that range give an empty text and no error.
  const char* argv[] = {"runner", "-game", "my game.win"};
  ParseCommandLineArgs(3, argv);
  EXPECT_EQ(Number("parameter_count"), 3);
  EXPECT_EQ(Text("parameter_string", {0}), "runner");
  EXPECT_EQ(Text("parameter_string", {2}), "my game.win");
  EXPECT_EQ(Text("parameter_string", {3}), "");
  EXPECT_EQ(Text("parameter_string", {-1}), "");

  setenv("CORVID_FILE_TEST", "value", 1);
  EXPECT_EQ(Text("environment_get_variable", {"CORVID_FILE_TEST"}), "value");
  unsetenv("CORVID_FILE_TEST");
  EXPECT_EQ(Text("environment_get_variable", {"CORVID_FILE_TEST"}), "");
  // A variable that is not set gives a real empty string and not undefined, so scripts can go on
  // using the result as a text.
  EXPECT_EQ(Call("environment_get_variable", {"CORVID_FILE_TEST"}).Kind(), VALUE_STRING);
}

// ---------------------------------------------------------------------------
// CSV

TEST_F(FileBuiltinTest, LoadCsvFillsAGridWithTexts) {
  // One text holds the hard cases: CR LF, LF and CR as line ends, an empty line between two CRs
  // that makes no row, a comma inside quotes and doubled quotes that stand for one. The first line
  // sets the width to 3, so "extra" in the second is dropped.
  WriteText(P("bundle/t.csv"), "a,b,c\r\n1,\"x,\"\"y\"\"\",3,extra\n\"q\"\r\rlast");
  Value grid = Call("load_csv", {"t.csv"});
  ASSERT_EQ(grid.Kind(), VALUE_REAL);
  CDS_Grid* g = DsGrid_Get(int32_t(grid.Number()));
  ASSERT_NE(g, nullptr);
  // Cells that are not strings are shown in angle brackets, so a cell that was never filled, a
  // real 0, cannot pass for the text "0", and a null pointer means the place lies outside the
  // grid.
  auto cell = [&](int x, int y) -> std::string {
    RValue* v = g->Get(x, y);
    if (!v) return "<outside>";
    if (RValue_GetKind(v) != VALUE_STRING) return "<" + std::to_string(v->val) + ">";
    return RValue_GetCString(v);
  };
  const std::vector<std::vector<std::string>> expected = {
      {"a", "b", "c"},
      {"1", "x,\"y\"", "3"},
      {"q", "<0.000000>", "<0.000000>"},
      {"last", "<0.000000>", "<0.000000>"},
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(cell(x, y), expected[y][x]) << x << "," << y;
  // One column and one row past the expected data are outside, which fixes the size of the grid at
  // exactly 3 by 4.
  EXPECT_EQ(cell(3, 0), "<outside>");
  EXPECT_EQ(cell(0, 4), "<outside>");
  DsGrid_Destroy(int32_t(grid.Number()));

  EXPECT_EQ(Number("load_csv", {"missing.csv"}), -1);
  WriteText(P("save/empty.csv"), "");
  // An empty file gives -1 like a missing one, so no grid is made that would have to be destroyed.
  EXPECT_EQ(Number("load_csv", {"empty.csv"}), -1);
  said.clear();
  EXPECT_EQ(Number("load_csv", {5}), -1);
  EXPECT_NE(said.find("load_csv - parameter should be a filename"), std::string::npos);
}

TEST_F(FileBuiltinTest, IniBuiltinsWorkOnOneCurrentIni) {
  // The value ends before the semicolon and loses the spaces around it, so k reads as the number
  // 2.5.
  Call("ini_open_from_string", {"[s]\nk = 2.5 ; note\n"});
  EXPECT_EQ(Number("ini_read_real", {"s", "k", 0}), 2.5);
  EXPECT_EQ(Number("ini_read_real", {"s", "missing", 7}), 7);
  struct Default {
    Value value;
    const char* text;
  };
  // A default that is a number comes back as its shortest text, 2 as "2". A number written with
  // ini_write_real is stored with six decimals instead, as the "1.500000" below shows.
  for (const Default& d : {Default{2, "2"}, Default{2.25, "2.25"}, Default{"dflt", "dflt"}}) {
    EXPECT_EQ(Text("ini_read_string", {"s", "missing", d.value}), d.text);
  }
  Call("ini_write_real", {"s", "r", 1.5});
  Call("ini_write_string", {"t", "w", "x y"});
  EXPECT_EQ(Text("ini_read_string", {"s", "r", ""}), "1.500000");
  EXPECT_EQ(Number("ini_key_exists", {"s", "r"}), 1);
  EXPECT_EQ(Number("ini_key_exists", {"s", "none"}), 0);
  EXPECT_EQ(Number("ini_section_exists", {"t"}), 1);
  Call("ini_key_delete", {"s", "k"});
  Call("ini_section_delete", {"t"});
  EXPECT_EQ(Number("ini_section_exists", {"t"}), 0);
  // Closing gives the whole ini as text in the form it is written in, with quoted values and CR
  // LF. The deleted key and section are gone. A second close has no current ini and quietly gives
  // "".
  EXPECT_EQ(Text("ini_close"), "[s]\r\nr=\"1.500000\"\r\n");
  EXPECT_EQ(Text("ini_close"), "");
  EXPECT_EQ(said, "");
}

TEST_F(FileBuiltinTest, IniWritesBackOnlyWhatChanged) {
  WriteText(P("save/opts.ini"), "[a]\nk=1\n");
  Call("ini_open", {"opts.ini"});
  EXPECT_EQ(Number("ini_read_real", {"a", "k", 0}), 1);
  // Deleting a key that does not exist changes nothing, so it must not mark the ini as changed. A
  // write-back would show below, because it would turn the LFs into CR LF and put the value in
  // quotes.
  Call("ini_key_delete", {"a", "missing"});
  Call("ini_close");
  EXPECT_EQ(ReadText(P("save/opts.ini")), "[a]\nk=1\n");  // reads alone write nothing

  Call("ini_open", {"opts.ini"});
  Call("ini_write_string", {"a", "k", "2"});
  // There is only one current ini, so opening the next one has to finish the previous one first.
  // other.ini does not exist yet, and opening it is still allowed.
  Call("ini_open", {"other.ini"});  // opening another writes the changed one back
  EXPECT_EQ(ReadText(P("save/opts.ini")), "[a]\r\nk=\"2\"\r\n");
  Call("ini_write_string", {"b", "x", "y"});
  // At shutdown a current ini with changes is written back too.
  IniFile_Close();
  EXPECT_EQ(ReadText(P("save/other.ini")), "[b]\r\nx=\"y\"\r\n");
}

TEST_F(FileBuiltinTest, IniBuiltinsWithoutACurrentIniRaise) {
  struct Case {
    const char* name;
    V args;
    const char* error;
  };
  // No ini is opened in this test. The message depends on what the call wanted to do: read, write
  // or change.
  const Case cases[] = {
      {"ini_read_string", {"s", "k", "d"}, "Trying to read from undefined INI file"},
      {"ini_key_exists", {"s", "k"}, "Trying to read from undefined INI file"},
      {"ini_section_exists", {"s"}, "Trying to read from undefined INI file"},
      {"ini_write_real", {"s", "k", 1}, "Trying to write to undefined INI file"},
      {"ini_section_delete", {"s"}, "Trying to change undefined INI file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    // The result is undefined even for ini_read_string, which was given a default: the default
    // covers a missing key, not a missing ini.
    EXPECT_EQ(Call(c.name, c.args).Kind(), VALUE_UNDEFINED);
    EXPECT_NE(said.find(c.error), std::string::npos) << said;
  }
}

}  // namespace
