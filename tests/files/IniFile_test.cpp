// Ini files: parsing, lookups, changes, write-back and the current ini of
// the ini_* built-ins.
#include "Base/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "FileTestSupport.h"

namespace {

// Checks ini handling at two levels: IniFile objects used directly, and the IniFile_ functions,
// which share one current ini across the process. Parse tests go through Parsed, which parses a
// text and serialises the result, so each expectation is written as normalised text: CR LF line
// ends and double-quoted values. A changed flag links the other tests: SetValue or a delete that
// finds its target sets it, and a successful Serialise clears it. For an ini opened by file name,
// that flag also decides whether Serialise or IniFile_Close writes to the save area. File tests
// therefore compare file contents before and after those calls.
std::string Parsed(const std::string& text) {
  IniFile ini;
  ini.ParseText(text.c_str());
  return ini.Serialise();
}

// The text is a std::string, not a char pointer, so that a case can carry bytes past a NUL. The
// last case is 11 bytes long, but ParseText receives c_str() and so sees only the 7 before the
// NUL.
struct ParseCase {
  const char* what;
  std::string text;
  std::string written;  // the text form of what was kept
};

// The rows fix some rules that are easy to break. A key with nothing after its equals sign is
// dropped when a line end or comment follows, but kept with an empty value when the text itself
// ends there. A header lacking its closing bracket ends the parse and keeps what came before, yet
// a bracket on a later line still closes it, line breaks included. Of duplicate keys the first
// wins, even across a repeated section header, unlike SetValue, which replaces.
TEST(IniParse, TextsParseIntoSectionsAndKeys) {
  const ParseCase cases[] = {
      {"plain", "[s]\r\na=1\r\n", "[s]\r\na=\"1\"\r\n"},
      {"empty text", "", ""},
      {"no section at all", "a=1\nb=2\n", ""},
      {"blanks around the equals sign", "[s]\n  key \t=  value  \n", "[s]\r\nkey=\"value\"\r\n"},
      {"blanks inside a name and value", "[s]\nmy key = two words\n", "[s]\r\nmy key=\"two words\"\r\n"},
      {"section names are not trimmed", "[ s ]\nk=1", "[ s ]\r\nk=\"1\"\r\n"},
      {"quoted value then a comment", "[s]\nk = \"a b \" ; note\n", "[s]\r\nk=\"a b \"\r\n"},
      {"apostrophes and text after them", "[s]\nk='x y' more\n", "[s]\r\nk=\"x y\"\r\n"},
      {"unquoted value then a # comment", "[s]\nk=v #c\n", "[s]\r\nk=\"v\"\r\n"},
      {"unquoted value then a ; comment", "[s]\nk=v\t;c\r\nj=2", "[s]\r\nk=\"v\"\r\nj=\"2\"\r\n"},
      {"unterminated quote ends at the line", "[s]\nk=\"abc\nj=1", "[s]\r\nk=\"abc\"\r\nj=\"1\"\r\n"},
      {"keys before the first section", "k=1\n[s]\nj=2\n", "[s]\r\nj=\"2\"\r\n"},
      {"text before the first section", "junk here\n[s]\nj=2\n", "[s]\r\nj=\"2\"\r\n"},
      {"no value on the line: dropped", "[s]\na=   \nb=2\n", "[s]\r\nb=\"2\"\r\n"},
      {"comment after equals: dropped", "[s]\nk= ; c\nj=1", "[s]\r\nj=\"1\"\r\n"},
      {"empty value at the end of the text", "[s]\nk=  ", "[s]\r\nk=\"\"\r\n"},
      {"empty quoted value", "[s]\nk=\"\"\n", "[s]\r\nk=\"\"\r\n"},
      {"empty key name", "[s]\n=v\n", "[s]\r\n=\"v\"\r\n"},
      {"duplicate keys: first wins", "[s]\na=1\na=2\nb=3\n", "[s]\r\na=\"1\"\r\nb=\"3\"\r\n"},
      {"comment lines with LF", "[s]\n# c\nkey=1\n; d\nk2=2\n", "[s]\r\nkey=\"1\"\r\nk2=\"2\"\r\n"},
      {"comment lines with CR LF", "[s]\r\n# c\r\nkey=1\r\n", "[s]\r\nkey=\"1\"\r\n"},
      {"blank lines", "\n\n[s]\n\n\r\n\ta=1\n\n", "[s]\r\na=\"1\"\r\n"},
      {"CR-only line ends", "[s]\ra=1\rb=\rc=3\r", "[s]\r\na=\"1\"\r\nc=\"3\"\r\n"},
      {"line without equals sign", "[s]\njunk\nk=1\n[t]\nx=2\n", "[s]\r\nk=\"1\"\r\n[t]\r\nx=\"2\"\r\n"},
      {"[ without ] ends the parse", "[s]\na=1\n[broken\nb=2\n", "[s]\r\na=\"1\"\r\n"},
      {"] on a later line", "[a\nk=1\n]\nj=2\n", "[a\nk=1\n]\r\nj=\"2\"\r\n"},
      {"sections keep first-seen order", "[b]\nx=1\n[a]\ny=2\n", "[b]\r\nx=\"1\"\r\n[a]\r\ny=\"2\"\r\n"},
      {"repeated section header joins the first",
       "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=9\n",
       "[a]\r\nx=\"1\"\r\nz=\"3\"\r\n[b]\r\ny=\"2\"\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\na=1\n", "[s]\r\na=\"1\"\r\n"},
      {"EF BB without BF", "\xEF\xBBX[s]\na=1\n", "[s]\r\na=\"1\"\r\n"},
      {"UTF-8 passes through", "[\xC3\xA9t\xC3\xA9]\nn\xC3\xA9=\xE2\x82\xAC\n", "[\xC3\xA9t\xC3\xA9]\r\nn\xC3\xA9=\"\xE2\x82\xAC\"\r\n"},
      {"text stops at a NUL", std::string("[s]\na=1\0b=2", 11), "[s]\r\na=\"1\"\r\n"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parsed(c.text), c.written) << c.what;
}

TEST(IniParse, WrittenFormReadsBackTheSame) {
  IniFile ini;
  // The values hold what an unquoted value would lose on reading: blanks at the ends, and a ; or #
  // after a blank. The double quotes that Serialise adds are what preserve them, and empty names
  // and values must survive too.
  ini.SetValue("Video", "width", "1280");
  ini.SetValue("Video", "title", "My 'quoted' game; with # marks");
  ini.SetValue("Audio", "volume", "");
  ini.SetValue("Video", "height", "  padded  ");
  ini.SetValue("", "", "empty names");
  std::string text = ini.Serialise();
  EXPECT_EQ(Parsed(text), text);
  // A value holding its own closing quote reads back only up to it.
  IniFile quoted;
  // Inner quotes are written without an escape, giving k="say "hi"". The reader closes the value
  // at the second quote and ignores the rest of the line, so "say " with its trailing blank is
  // left.
  quoted.SetValue("s", "k", "say \"hi\"");
  EXPECT_EQ(Parsed(quoted.Serialise()), "[s]\r\nk=\"say \"\r\n");
}

TEST(IniParse, SectionsAreFoundInNameOrder) {
  IniFile ini;
  ini.ParseText("[b]\n[a]\n[B]\n[ab]\n");
  std::string names;
  // Sections() iterates in byte order, so "B" (0x42) comes before "a" (0x61), and "a" before the
  // longer "ab". This is separate from the order Serialise writes, which is first-seen order.
  for (const auto& s : ini.Sections()) names += s.first + ",";
  EXPECT_EQ(names, "B,a,ab,b,");
}

TEST(IniChanges, LookupsAndChanges) {
  IniFile ini;
  ini.ParseText("[s]\nk=1\n");
  // Parsing alone does not count as a change; otherwise an ini that was only read would be written
  // back.
  EXPECT_FALSE(ini.IsDirty());
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_NE(ini.GetValue("s", "k"), nullptr);
  EXPECT_EQ(ini.GetValue("s", "k")->value, "1");
  EXPECT_EQ(ini.GetValue("S", "k"), nullptr);  // case-sensitive
  EXPECT_EQ(ini.GetValue("s", "K"), nullptr);
  EXPECT_EQ(ini.GetValue(nullptr, "k"), nullptr);
  EXPECT_EQ(ini.GetValue("s", nullptr), nullptr);

  EXPECT_TRUE(ini.SetValue("s", "k", "2"));  // replaced in place
  EXPECT_TRUE(ini.SetValue("t", "b", "x"));
  EXPECT_TRUE(ini.SetValue("s", "a", nullptr));  // no value: the empty text
  EXPECT_TRUE(ini.IsDirty());
  // k keeps its place ahead of a because its value was replaced rather than removed and added
  // again. Serialising clears the changed flag even though this ini has no file.
  EXPECT_EQ(ini.Serialise(), "[s]\r\nk=\"2\"\r\na=\"\"\r\n[t]\r\nb=\"x\"\r\n");
  EXPECT_FALSE(ini.IsDirty());

  EXPECT_FALSE(ini.SetValue(nullptr, "k", "v"));
  EXPECT_TRUE(ini.IsDirty());  // any SetValue marks the ini changed
  // Called only to clear the flag that the rejected SetValue set, so that the failed deletes below
  // can be seen to leave it clear.
  ini.Serialise();

  EXPECT_FALSE(ini.DeleteKey("s", "missing"));
  EXPECT_FALSE(ini.DeleteKey("missing", "k"));
  EXPECT_FALSE(ini.DeleteSection("missing"));
  EXPECT_FALSE(ini.IsDirty());
  EXPECT_TRUE(ini.DeleteKey("s", "k"));
  EXPECT_TRUE(ini.IsDirty());
  EXPECT_TRUE(ini.DeleteSection("t"));
  EXPECT_EQ(ini.FindSection("t"), nullptr);
  // A key added after a delete goes after the keys that were there.
  ini.SetValue("s", "k", "3");
  EXPECT_EQ(ini.Serialise(), "[s]\r\na=\"\"\r\nk=\"3\"\r\n");
  // A section made again after a delete goes last.
  ini.SetValue("t", "b", "y");
  ini.SetValue("r", "c", "z");
  // t comes before r, so sections follow the order they were made in, not name order.
  EXPECT_EQ(ini.Serialise(), "[s]\r\na=\"\"\r\nk=\"3\"\r\n[t]\r\nb=\"y\"\r\n[r]\r\nc=\"z\"\r\n");
}

TEST(IniChanges, SystemCommandSectionIsNeverStored) {
  IniFile ini;
  EXPECT_TRUE(ini.SetValue("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
  // The flag is clear although SetValue normally sets it: the command is carried out inside the
  // call.
  EXPECT_FALSE(ini.IsDirty());  // flushed
  EXPECT_TRUE(ini.SetValue("SYSTEM_COMMAND", "OTHER", "x"));
  EXPECT_TRUE(ini.SetValue("SYSTEM_COMMAND", "INI_FILE_FLUSH", "now"));
  // Had the lower-case "now" been taken as a flush, the flag would be clear here as it was above.
  // The command's value is therefore matched by case.
  EXPECT_TRUE(ini.IsDirty());
  EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
  EXPECT_EQ(ini.Serialise(), "");
}

// ---------------------------------------------------------------------------
// Files

class IniFileTest : public FileLayerTest {
 protected:
  // The current ini outlives a test, so one left open would reach the next test, and the one that
  // needs no current ini would fail. It is closed before the base fixture is torn down because
  // closing a changed ini writes its file.
  void TearDown() override {
    IniFile_Close();
    FileLayerTest::TearDown();
  }
};

TEST_F(IniFileTest, ReadsSaveAreaFirstThenBundleAndWritesToTheSaveArea) {
  WriteText(P("bundle/options.ini"), "[DEFAULT]\nname=bundle\n");
  {
    IniFile ini("options.ini");
    ASSERT_NE(ini.GetValue("DEFAULT", "name"), nullptr);
    EXPECT_EQ(ini.GetValue("DEFAULT", "name")->value, "bundle");
    EXPECT_STREQ(ini.FileName(), "options.ini");
    ini.SetValue("DEFAULT", "name", "changed");
    // Starts as false so that a true result can only have come from Serialise.
    bool ok = false;
    ini.Serialise(&ok);
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(ReadText(P("bundle/options.ini")), "[DEFAULT]\nname=bundle\n");
  EXPECT_EQ(ReadText(P("save/options.ini")), "[DEFAULT]\r\nname=\"changed\"\r\n");
  // A new object has to load the file afresh. Both files exist by now, so reading "changed" shows
  // that the save area is tried before the bundle.
  IniFile again("options.ini");
  EXPECT_EQ(again.GetValue("DEFAULT", "name")->value, "changed");

  IniFile missing("none.ini");
  EXPECT_TRUE(missing.Sections().empty());
  EXPECT_STREQ(missing.FileName(), "none.ini");
  missing.Serialise();
  EXPECT_FALSE(Exists(P("save/none.ini")));  // unchanged: nothing written
}

TEST_F(IniFileTest, BuiltInsWriteBackOnlyAfterChanges) {
  WriteText(P("save/game.ini"), "[s]\nk=1\n");
  // The original has LF line ends and an unquoted value, a form Serialise does not produce. Any
  // write-back therefore changes the bytes, even when the same value is stored: k=1 becomes k="1".
  const std::string original = ReadText(P("save/game.ini"));
  struct {
    const char* what;
    void (*act)();
    bool writes;
  } cases[] = {
      {"reads only", [] { IniFile_ReadString("s", "k", "d"); IniFile_ReadReal("s", "k", 0); IniFile_KeyExists("s", "k"); IniFile_SectionExists("s"); }, false},
      {"delete of a missing key", [] { IniFile_KeyDelete("s", "missing"); }, false},
      {"delete of a missing section", [] { IniFile_SectionDelete("missing"); }, false},
      {"write of the same value", [] { IniFile_WriteString("s", "k", "1"); }, true},
      {"write real", [] { IniFile_WriteReal("s", "r", 2); }, true},
      {"delete of a key", [] { IniFile_KeyDelete("s", "k"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the file back for each case, since an earlier one may have rewritten it.
    WriteText(P("save/game.ini"), original);
    IniFile_Open("game.ini");
    c.act();
    std::string text = IniFile_Close();
    EXPECT_EQ(ReadText(P("save/game.ini")) != original, c.writes);
    if (c.writes) {
      EXPECT_EQ(ReadText(P("save/game.ini")), text);
    }
  }
}

TEST_F(IniFileTest, FlushCommandWritesAtOnce) {
  IniFile_Open("flush.ini");
  IniFile_WriteString("s", "k", "v");
  EXPECT_FALSE(Exists(P("save/flush.ini")));
  IniFile_WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
  EXPECT_EQ(ReadText(P("save/flush.ini")), "[s]\r\nk=\"v\"\r\n");
  EXPECT_EQ(IniFile_SectionExists("SYSTEM_COMMAND"), std::optional<bool>(false));
  ::unlink(P("save/flush.ini").c_str());
  IniFile_Close();  // written already: nothing left to write
  // The file was unlinked after the flush, so a second write by IniFile_Close would show up as the
  // file existing again.
  EXPECT_FALSE(Exists(P("save/flush.ini")));
}

TEST_F(IniFileTest, BuiltInValues) {
  IniFile_OpenFromString("[s]\nnum=1.25e1\nword=abc\n");
  EXPECT_EQ(IniFile_ReadReal("s", "num", 0), 12.5);
  // The default of 7 stands in only for a missing key. A value that is there but is not a number
  // reads as 0.
  EXPECT_EQ(IniFile_ReadReal("s", "word", 7), 0.0);  // not a number
  EXPECT_EQ(IniFile_ReadReal("s", "none", 7), 7.0);
  EXPECT_TRUE(IniFile_WriteReal("s", "r", 1.5));
  // WriteReal stores six decimals, so 1.5 becomes "1.500000" and still reads back as 1.5.
  EXPECT_EQ(IniFile_ReadString("s", "r", ""), std::optional<std::string>("1.500000"));
  EXPECT_EQ(IniFile_ReadReal("s", "r", 0), 1.5);
  // A numeric default comes back as text: a whole number without decimals, the fractions here with
  // two, so -0.5 gives "-0.50".
  EXPECT_EQ(IniFile_ReadString("s", "none", 2.0), std::optional<std::string>("2"));
  EXPECT_EQ(IniFile_ReadString("s", "none", 2.25), std::optional<std::string>("2.25"));
  EXPECT_EQ(IniFile_ReadString("s", "none", -0.5), std::optional<std::string>("-0.50"));
  EXPECT_EQ(IniFile_ReadString("s", "none", "text"), std::optional<std::string>("text"));
  EXPECT_EQ(IniFile_KeyExists("s", "word"), std::optional<bool>(true));
  EXPECT_EQ(IniFile_KeyExists("s", "none"), std::optional<bool>(false));
  IniFile_SectionDelete("s");
  EXPECT_EQ(IniFile_SectionExists("s"), std::optional<bool>(false));
  IniFile_WriteString("t", "k", "v");
  // From a text: the written form comes back and no file is written.
  EXPECT_EQ(IniFile_Close(), "[t]\r\nk=\"v\"\r\n");
  EXPECT_EQ(IniFile_GetCurrent(), nullptr);
  // Closing with no current ini is allowed and gives an empty text.
  EXPECT_EQ(IniFile_Close(), "");
}

TEST_F(IniFileTest, OpeningReplacesTheCurrentIniAfterWritingIt) {
  IniFile_Open("first.ini");
  IniFile_WriteString("s", "k", "1");
  IniFile_Open("");  // an empty name does nothing
  EXPECT_EQ(IniFile_KeyExists("s", "k"), std::optional<bool>(true));
  IniFile_Open("second.ini");
  EXPECT_EQ(ReadText(P("save/first.ini")), "[s]\r\nk=\"1\"\r\n");
  // The key written to first.ini is not found, so nothing carries over from the replaced ini.
  EXPECT_EQ(IniFile_KeyExists("s", "k"), std::optional<bool>(false));
  IniFile_WriteString("s", "k", "2");
  IniFile_OpenFromString("[x]\ny=1\n");
  EXPECT_EQ(ReadText(P("save/second.ini")), "[s]\r\nk=\"2\"\r\n");
  EXPECT_EQ(IniFile_ReadString("x", "y", ""), std::optional<std::string>("1"));
}

TEST_F(IniFileTest, BuiltInsWithoutACurrentIniRaiseErrors) {
  // Each act checks its own return value and the loop checks the message. Without a current ini,
  // ReadReal gives back its default (4.5 here), the other reads give nullopt, and the writes give
  // false.
  struct {
    void (*act)();
    const char* message;
  } cases[] = {
      {[] { EXPECT_EQ(IniFile_ReadString("s", "k", "d"), std::nullopt); }, "Trying to read from undefined INI file"},
      {[] { EXPECT_EQ(IniFile_ReadReal("s", "k", 4.5), 4.5); }, "Trying to read from undefined INI file"},
      {[] { EXPECT_EQ(IniFile_KeyExists("s", "k"), std::nullopt); }, "Trying to read from undefined INI file"},
      {[] { EXPECT_EQ(IniFile_SectionExists("s"), std::nullopt); }, "Trying to read from undefined INI file"},
      {[] { EXPECT_FALSE(IniFile_WriteString("s", "k", "v")); }, "Trying to write to undefined INI file"},
      {[] { EXPECT_FALSE(IniFile_WriteReal("s", "k", 1)); }, "Trying to write to undefined INI file"},
      {[] { IniFile_KeyDelete("s", "k"); }, "Trying to change undefined INI file"},
      {[] { IniFile_SectionDelete("s"); }, "Trying to change undefined INI file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Several cases share a message, so text left from the case before could satisfy the check.
    output.text.clear();
    c.act();
    EXPECT_NE(output.text.find(c.message), std::string::npos) << output.text;
  }
}

// Fault hook for the file layer: 0 lets a step go ahead and an errno value makes it fail. Only the
// write step fails here.
int FailWrites(FileSystemStep step) { return step == FileSystemStep::Write ? EIO : 0; }

TEST_F(IniFileTest, FailedWriteBackIsReportedAndKeepsTheOldFile) {
  WriteText(P("save/prefs.ini"), "[s]\r\nk=\"old\"\r\n");
  IniFile ini("prefs.ini");
  ini.SetValue("s", "k", "new");
  // Set after the ini has been loaded and changed, so the failure falls on the write-back alone.
  FileSystem_SetFaultHook(FailWrites);
  bool ok = true;
  std::string text = ini.Serialise(&ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ini.IsDirty());  // still to be written
  EXPECT_EQ(ReadText(P("save/prefs.ini")), "[s]\r\nk=\"old\"\r\n");
  EXPECT_NE(debug.text.find("Error! unable to write file"), std::string::npos) << debug.text;

  FileSystem_SetFaultHook(nullptr);
  // The flag stayed set after the failure, so the same call tries again. The file must then equal
  // the text that the failed call returned.
  ini.Serialise(&ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ini.IsDirty());
  EXPECT_EQ(ReadText(P("save/prefs.ini")), text);
}

TEST_F(IniFileTest, NamesOutsideTheSaveAreaAreNotRead) {
  WriteText(P("outside/evil.ini"), "[s]\nk=secret\n");
  IniFile ini("../outside/evil.ini");
  // The file exists and holds this key, so a null result shows that the name leading out of the
  // save area was not followed. The write-back below must fail for the same name and leave that
  // file as it was.
  EXPECT_EQ(ini.GetValue("s", "k"), nullptr);
  ini.SetValue("s", "k", "x");
  bool ok = true;
  ini.Serialise(&ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadText(P("outside/evil.ini")), "[s]\nk=secret\n");
}

}  // namespace
