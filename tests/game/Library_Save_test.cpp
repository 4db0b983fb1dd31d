// The save library: RC4 and the text, list and file scripts; the enciphered
// save file (its bytes, and what safe_load answers for damaged, foreign and
// short files); a full disk; the safe ini store.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "game/LibraryFixture.h"
#include "support/TempSaveArea.h"

namespace library_save_test {
namespace {

using gs::Value;
using Bytes = std::vector<uint8_t>;

// The published cipher, independent of the scripts under test.
Bytes Rc4(const std::string& key, const Bytes& data) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + uint8_t(key[size_t(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  Bytes out;
  for (size_t k = 0, i = 0, j = 0; k < data.size(); ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out.push_back(uint8_t(data[k] ^ s[(s[i] + s[j]) & 255]));
  }
  return out;
}

class SaveTest : public librarytest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    c = Global();
    c.Call(GS_FN("random_set_seed"), 12345);
  }
  void TearDown() override {
    c.Run(csl_Script__safe_ini_end);
    LibraryTest::TearDown();
  }

  Value List(const std::vector<double>& values) const {
    const Value list = c.Call(GS_FN("ds_list_create"));
    for (double v : values) c.Call(GS_FN("ds_list_add"), list, v);
    return list;
  }
  std::vector<double> Elements(const Value& list) const {
    std::vector<double> out;
    const int32_t n = c.Call(GS_FN("ds_list_size"), list).Int();
    for (int32_t i = 0; i < n; ++i) out.push_back(c.Call(GS_FN("ds_list_find_value"), list, i).Real());
    return out;
  }
  Value KeyList(const std::string& text) const { return c.Run(csl_Script_stringToList, text); }
  std::string Path(const char* name) const { return area.base + "/save/" + name; }
  Bytes Read(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const char* name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A map of the entries (all numbers).
  Value Map(std::initializer_list<std::pair<const char*, double>> entries) const {
    const Value map = c.Call(GS_FN("ds_map_create"));
    for (const auto& e : entries) c.Call(GS_FN("ds_map_set"), map, e.first, e.second);
    return map;
  }
  Value Load(const char* key = kKey) const { return c.Run(csl_Script_safe_load, "save", key); }
  Value Find(const Value& map, const char* key) const { return c.Call(GS_FN("ds_map_find_value"), map, key); }

  static constexpr const char* kKey = "testkey0123456789abcdef";
  TempSaveArea area{"corvid-save-test"};
  gs::Ctx c{nullptr, nullptr};
};

TEST_F(SaveTest, Rc4MatchesThePublishedVectorsAndUndoesItself) {
  struct Case {
    const char* key;
    const char* plain;
    Bytes cipher;
  };
  const Case cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret", "Attack at dawn", {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const Case& k : cases) {
    const Value key = KeyList(k.key);
    const Value data = KeyList(k.plain);
    const Value cipher = c.Run(csl_Script_rc4, data, key);
    const std::vector<double> got = Elements(cipher);
    EXPECT_EQ(got, std::vector<double>(k.cipher.begin(), k.cipher.end())) << k.key;
    EXPECT_EQ(Elements(c.Run(csl_Script_rc4, cipher, key)), Elements(data)) << k.key;
  }
  // High bits of the data survive the XOR; an empty list stays empty.
  const Value key = KeyList("Key");
  EXPECT_EQ(Elements(c.Run(csl_Script_rc4, List({0x100 | 'P'}), key)), std::vector<double>{0x1BB});
  EXPECT_TRUE(Elements(c.Run(csl_Script_rc4, List({}), key)).empty());
  EXPECT_EQ(m_errors.Text(), "");
}

// Keys of whole numbers held as reals (what stringToList gives) and the same
// numbers held as 64-bit integers (the runtime's general arithmetic) give
// the same stream: short keys, a key longer than the 256-entry table, and
// elements past a byte (taken whole, not masked).
TEST_F(SaveTest, Rc4GivesOneStreamWhateverKindTheKeyNumbersHave) {
  std::vector<double> longKey;
  for (int i = 0; i < 300; ++i) longKey.push_back((i * 37 + 11) % 256);
  const std::vector<double> keys[] = {{'K', 'e', 'y'}, longKey, {256 + 'K', 512 + 'e', 'y'}, {0}, {70000, 3}};
  const Value data = KeyList("Attack at dawn, and then some more text");
  for (const std::vector<double>& numbers : keys) {
    const Value asReals = List(numbers);
    const Value asIntegers = c.Call(GS_FN("ds_list_create"));
    for (double v : numbers) c.Call(GS_FN("ds_list_add"), asIntegers, Value::Int64(int64_t(v)));
    const Value fromReals = c.Run(csl_Script_rc4, data, asReals);
    EXPECT_EQ(Elements(fromReals), Elements(c.Run(csl_Script_rc4, data, asIntegers))) << numbers.size();
    EXPECT_EQ(c.Call(GS_FN("ds_list_find_value"), fromReals, 0).Kind(), VALUE_INT64);
  }
  // Byte keys match the published cipher.
  const std::string plain = "Attack at dawn, and then some more text";
  std::string text;
  for (double v : longKey) text += char(v);
  const Bytes want = Rc4(text, Bytes(plain.begin(), plain.end()));
  EXPECT_EQ(Elements(c.Run(csl_Script_rc4, data, List(longKey))), std::vector<double>(want.begin(), want.end()));
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SaveTest, TextScriptsJoinSplitAndConvert) {
  EXPECT_EQ(c.Run(csl_Script_strjoin, "_", 1, 2).Text(), "1__2");
  EXPECT_EQ(c.Run(csl_Script_strjoin, "_", "a", "b", "c", "d").Text(), "a_b_c__d");
  EXPECT_EQ(c.Run(csl_Script_strjoin, "_", "a").Text(), "_a");
  struct Split {
    const char* text;
    const char* delim;  // null: the default
    std::vector<std::string> parts;
  };
  const Split splits[] = {
      {"save_isFirstRun", "_", {"save", "isFirstRun"}},
      {"__a__b__", "_", {"a", "b"}},
      {"_abc", "_", {"_abc"}},  // one run: the whole text
      {"", "_", {""}},
      {"___", "_", {"___"}},
      {"a b", nullptr, {"a", "b"}},
      {"a__b", "__", {"a__b"}},  // a long delimiter never matches
  };
  for (const Split& s : splits) {
    const Value parts = s.delim ? c.Run(csl_Script_string_split, s.text, s.delim) : c.Run(csl_Script_string_split, s.text);
    std::vector<std::string> got;
    for (int32_t i = 0; i < c.Call(GS_FN("array_length"), parts).Int(); ++i) got.push_back(parts.At(i).Text());
    EXPECT_EQ(got, s.parts) << s.text;
  }
  for (const char* text : {"", "save_volbgm", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_EQ(c.Run(csl_Script_listToString, c.Run(csl_Script_stringToList, text)).Text(), text);
  }
  const std::string salt = c.Run(csl_Script_random_string, 256).Text();
  EXPECT_EQ(salt.size(), 256u);
  EXPECT_EQ(salt.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  // The letters are irandom(25)'s draws in order, as chr(97 + draw) gives them.
  c.Call(GS_FN("random_set_seed"), 99);
  const std::string drawn = c.Run(csl_Script_random_string, 40).Text();
  c.Call(GS_FN("random_set_seed"), 99);
  std::string byHand;
  for (int k = 0; k < 40; ++k) byHand += c.Call(GS_FN("chr"), Value(97) + c.Call(GS_FN("irandom"), 25)).Text();
  EXPECT_EQ(drawn, byHand);
  EXPECT_EQ(c.Run(csl_Script_random_string, 0).Text(), "");
  EXPECT_EQ(c.Run(csl_Script_random_string, -3).Text(), "");
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SaveTest, ListFilesAndTheMapIterator) {
  ASSERT_FALSE(area.base.empty());
  EXPECT_TRUE(c.Run(csl_Script_list_to_file, "bytes", List({256, -1, 65})).Truth());
  EXPECT_EQ(Read("bytes"), (Bytes{0x00, 0xFF, 0x41}));
  EXPECT_EQ(Elements(c.Run(csl_Script_file_to_list, "bytes")), (std::vector<double>{0, 255, 65}));
  // Each element's byte is the one file_bin_write_byte writes for it, whatever
  // its kind and fraction.
  const Value mixed = List({256, -1, 65, 3.5, 2.5, 0.5, -0.5, 255.75, 511, -129});
  c.Call(GS_FN("ds_list_add"), mixed, Value::Int64(0x100000041));
  c.Call(GS_FN("ds_list_add"), mixed, true);
  EXPECT_TRUE(c.Run(csl_Script_list_to_file, "mixed", mixed).Truth());
  const Value f = c.Call(GS_FN("file_bin_open"), "by_hand", 1);
  for (int32_t k = 0; k < c.Call(GS_FN("ds_list_size"), mixed).Int(); ++k) {
    c.Call(GS_FN("file_bin_write_byte"), f, c.Call(GS_FN("ds_list_find_value"), mixed, k));
  }
  c.Call(GS_FN("file_bin_close"), f);
  EXPECT_EQ(Read("mixed").size(), 12u);
  EXPECT_EQ(Read("mixed"), Read("by_hand"));
  EXPECT_TRUE(Elements(c.Run(csl_Script_file_to_list, "missing")).empty());
  Write("empty", {});
  EXPECT_TRUE(Elements(c.Run(csl_Script_file_to_list, "empty")).empty());

  const Value map = Map({{"a", 1}, {"b", 2}, {"c", 3}});
  const Value it = c.Run(csl_Script_iter, map, true);
  std::string seen;
  while (c.Run(csl_Script_iter, it).Truth()) {
    seen += c.Run(csl_Script_iterkey, it).Text() + "=" + c.Run(csl_Script_iterval, it).Text() + " ";
  }
  EXPECT_EQ(seen.size(), 12u) << seen;
  for (const char* entry : {"a=1 ", "b=2 ", "c=3 "}) EXPECT_NE(seen.find(entry), std::string::npos) << seen;
  const Value none = c.Run(csl_Script_iter, Map({}), true);
  EXPECT_FALSE(c.Run(csl_Script_iter, none).Truth());
  EXPECT_EQ(m_errors.Text(), "");
}

// The file is RC4(J + sha1hex(J)) under the key, J the JSON text of the
// map with the device id and the salt; the caller's map is left as it was.
TEST_F(SaveTest, TheSaveFileIsTheEncipheredJsonAndItsDigest) {
  ASSERT_FALSE(area.base.empty());
  const Value map = Map({{"save_volbgm", 0.5}, {"_safeini_salt", 1}});
  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", map, kKey).Truth());
  EXPECT_EQ(c.Call(GS_FN("ds_map_size"), map).Real(), 1);  // the caller's salt entry is gone, nothing added
  const Bytes file = Read("save");
  const Bytes plain = Rc4(kKey, file);
  ASSERT_GT(plain.size(), 40u);
  const std::string json(plain.begin(), plain.end() - 40);
  const std::string digest(plain.end() - 40, plain.end());
  EXPECT_EQ(c.Call(GS_FN("sha1_string_utf8"), json).Text(), digest);
  EXPECT_NE(json.find("\"save_volbgm\":0.5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"_safeini_devID\":\"" + c.Run(csl_Script_safe_device_id).Text() + "\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"_safeini_salt\":\""), std::string::npos) << json;
  // A second save of the same map: same length, other bytes (a new salt).
  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", map, kKey).Truth());
  const Bytes again = Read("save");
  EXPECT_EQ(again.size(), file.size());
  EXPECT_NE(again, file);
  // Loaded back without the two added entries.
  const Value loaded = Load();
  EXPECT_EQ(Find(loaded, "save_volbgm").Real(), 0.5);
  EXPECT_EQ(c.Call(GS_FN("ds_map_size"), loaded).Real(), 1);
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(SaveTest, LoadAnswersAMapOrAFailureCode) {
  ASSERT_FALSE(area.base.empty());
  // Missing: a new empty map each time.
  const Value first = Load();
  const Value second = Load();
  EXPECT_NE(first, second);
  EXPECT_EQ(c.Call(GS_FN("ds_map_size"), first).Real(), 0);

  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", Map({{"save_volse", 0.25}}), kKey).Truth());
  const Bytes good = Read("save");
  auto loadBytes = [&](const Bytes& bytes, const char* key = kKey) {
    Write("save", bytes);
    return Load(key);
  };
  EXPECT_EQ(loadBytes(Bytes(good.begin(), good.begin() + 39)).Real(), -1);  // shorter than a digest
  EXPECT_EQ(loadBytes(Bytes(good.begin(), good.begin() + 40)).Real(), -2);  // an empty J whose digest fails
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_EQ(loadBytes(flipped).Real(), -2);
  EXPECT_EQ(loadBytes(good, "otherkey0123456789abcde").Real(), -2);
  // Exactly the digest of the empty text: J "" goes to json_decode, whose
  // map has no device entry.
  const std::string emptyDigest = c.Call(GS_FN("sha1_string_utf8"), "").Text();
  EXPECT_EQ(loadBytes(Rc4(kKey, Bytes(emptyDigest.begin(), emptyDigest.end()))).Real(), -3);
  // A well-formed file without a device id is refused.
  const std::string noDevice = "{\"save_volse\":0.25}";
  const std::string noDeviceDigest = c.Call(GS_FN("sha1_string_utf8"), noDevice).Text();
  const std::string payload = noDevice + noDeviceDigest;
  EXPECT_EQ(loadBytes(Rc4(kKey, Bytes(payload.begin(), payload.end()))).Real(), -3);
  // Another device's file (an OS update, a new display) loads, with a line.
  const std::string foreign = "{\"_safeini_devID\":\"-1_0_x__y\",\"save_volse\":0.75,\"_safeini_salt\":\"abc\"}";
  const std::string foreignPayload = foreign + c.Call(GS_FN("sha1_string_utf8"), foreign).Text();
  const Value kept = loadBytes(Rc4(kKey, Bytes(foreignPayload.begin(), foreignPayload.end())));
  ASSERT_FALSE(kept < Value(0));
  EXPECT_EQ(Find(kept, "save_volse").Real(), 0.75);
  EXPECT_TRUE(Find(kept, "_safeini_devID").IsUndefined());
  EXPECT_TRUE(m_errors.Contains("was written on another device id")) << m_errors.Text();
  EXPECT_FALSE(loadBytes(good) < Value(0));  // the good file still loads
  EXPECT_FALSE(m_errors.Contains("ERROR")) << m_errors.Text();
}

// The text mode writes the enciphered values as one ds_list_write line and
// reads them back the same way.
TEST_F(SaveTest, TheTextModeKeepsTheValuesAsOneLine) {
  ASSERT_FALSE(area.base.empty());
  EXPECT_FALSE(c.Run(csl_Script_safe_save_get_htmlmode).Truth());
  c.Run(csl_Script_safe_save_get_htmlmode, 1);
  EXPECT_TRUE(c.Run(csl_Script_safe_save_get_htmlmode).Truth());
  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", Map({{"save_volse", 0.25}}), kKey).Truth());
  const Bytes file = Read("save");
  EXPECT_EQ(std::string(file.begin(), file.end()).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(Find(Load(), "save_volse").Real(), 0.25);
  c.Run(csl_Script_safe_save_get_htmlmode, false);
  EXPECT_EQ(Load().Real(), -2);  // text read as bytes: no digest matches
  EXPECT_EQ(m_errors.Text(), "");
}

// Damaged files of every kind: the load answers a map or a code, never more.
TEST_F(SaveTest, LoadSurvivesRandomDamage) {
  ASSERT_FALSE(area.base.empty());
  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", Map({{"save_a", 1}, {"save_b", 2}}), kKey).Truth());
  const Bytes good = Read("save");
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    Bytes bytes = good;
    switch (round % 4) {
      case 0: bytes.resize(random() % (good.size() + 1)); break;
      case 1:
        for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = uint8_t(random());
        break;
      case 2: bytes.insert(bytes.begin() + long(random() % bytes.size()), uint8_t(random())); break;
      default:
        for (uint8_t& b : bytes) b = uint8_t(random());
        break;
    }
    Write("save", bytes);
    const Value result = Load();
    if (result < Value(0)) continue;
    c.Call(GS_FN("ds_map_destroy"), result);
  }
}

// A write that fails (the file-size limit of a full disk) answers false and
// leaves the old file byte for byte.
TEST_F(SaveTest, AFailedWriteKeepsTheOldFile) {
  ASSERT_FALSE(area.base.empty());
  ASSERT_TRUE(c.Run(csl_Script_safe_save, "save", Map({{"save_a", 1}}), kKey).Truth());
  const Bytes old = Read("save");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Value map = Map({{"save_a", 2}, {"save_b", 3}});
    const bool saved = c.Run(csl_Script_safe_save, "save", map, kKey).Truth();
    _exit(saved ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "safe_save answered true on a failed write";
  EXPECT_EQ(Read("save"), old);
  EXPECT_EQ(Find(Load(), "save_a").Real(), 1);
}

// The store: reads and writes on the open map, the file written at the close.
TEST_F(SaveTest, TheStoreReadsWritesAndSaves) {
  ASSERT_FALSE(area.base.empty());
  auto open = [&] { return c.Run(csl_Script_safe_ini_open, "save", kKey); };
  auto close = [&] { return c.Run(csl_Script_safe_ini_close); };
  auto readReal = [&](const char* s, const char* k, const Value& d) { return c.Run(csl_Script_safe_ini_read_real, s, k, d); };
  EXPECT_TRUE(open().Truth());
  EXPECT_EQ(readReal("save", "volbgm", 0.8).Real(), 0.8);
  EXPECT_EQ(readReal("save", "x", "12").Real(), 12);  // the default is converted too
  c.Run(csl_Script_safe_ini_write_real, "save", "volbgm", 0.5);
  c.Run(csl_Script_safe_ini_write_string, "save", "name", "Ren");
  c.Run(csl_Script_safe_ini_write_string, "save", "count", "12");
  c.Run(csl_Script_safe_ini_write_real, "other", "k", 1);
  EXPECT_TRUE(close().IsUndefined());
  EXPECT_TRUE(open().Truth());
  EXPECT_EQ(readReal("save", "volbgm", 0.8).Real(), 0.5);
  EXPECT_EQ(c.Run(csl_Script_safe_ini_read_string, "save", "name", "").Text(), "Ren");
  EXPECT_EQ(readReal("save", "count", 0).Real(), 12);
  EXPECT_TRUE(c.Run(csl_Script_safe_ini_section_exists, "save").Truth());
  c.Run(csl_Script_safe_ini_section_delete, "save");
  EXPECT_FALSE(c.Run(csl_Script_safe_ini_section_exists, "save").Truth());
  EXPECT_TRUE(c.Run(csl_Script_safe_ini_key_exists, "other", "k").Truth());
  c.Run(csl_Script_safe_ini_key_delete, "other", "missing");
  c.Run(csl_Script_safe_ini_key_delete, "other", "k");
  EXPECT_FALSE(c.Run(csl_Script_safe_ini_key_exists, "other", "k").Truth());
  // Opening again discards the unsaved store.
  EXPECT_TRUE(open().Truth());
  EXPECT_TRUE(c.Run(csl_Script_safe_ini_key_exists, "other", "k").Truth());
  close();
  EXPECT_EQ(m_errors.Text(), "");

  // Names holding the separator are refused for writes, accepted for reads.
  open();
  EXPECT_FALSE(c.Run(csl_Script_safe_ini_write_real, "save", "a_b", 1).Truth());
  EXPECT_TRUE(m_errors.Contains("Safe Save INI: This character is not allowed in Section or Key names: _"))
      << m_errors.Text();
  EXPECT_EQ(readReal("sa_ve", "ab", 3).Real(), 3);
  close();
  m_errors.Clear();
  // With no store open every operation reports and answers false.
  EXPECT_FALSE(readReal("save", "volbgm", 0.8).Truth());
  EXPECT_FALSE(close().Truth());
  EXPECT_TRUE(m_errors.Contains("Safe INI file not loaded")) << m_errors.Text();
}

// An entry that is no number reads as the default; a refused file is kept as
// "save.bad" before the next close replaces it.
TEST_F(SaveTest, BadEntriesAndRefusedFilesAreKept) {
  ASSERT_FALSE(area.base.empty());
  c.Run(csl_Script_safe_ini_open, "save", kKey);
  c.Run(csl_Script_safe_ini_write_string, "save", "volbgm", "abc");
  c.Run(csl_Script_safe_ini_close);
  c.Run(csl_Script_safe_ini_open, "save", kKey);
  EXPECT_EQ(c.Run(csl_Script_safe_ini_read_real, "save", "volbgm", 0.8).Real(), 0.8);
  EXPECT_TRUE(m_errors.Contains("save_volbgm is not a number")) << m_errors.Text();
  c.Run(csl_Script_safe_ini_close);
  EXPECT_FALSE(m_errors.Contains("ERROR")) << m_errors.Text();

  const Bytes good = Read("save");
  Bytes damaged = good;
  damaged[3] ^= 0x40;
  Write("save", damaged);
  EXPECT_EQ(c.Run(csl_Script_safe_ini_open, "save", kKey).Real(), -2);
  EXPECT_EQ(Read("save.bad"), damaged);
  EXPECT_TRUE(m_errors.Contains("kept as save.bad")) << m_errors.Text();
  c.Run(csl_Script_safe_ini_close);
  EXPECT_NE(Read("save"), damaged);
  EXPECT_TRUE(c.Run(csl_Script_safe_ini_open, "save", kKey).Truth());
}

// A file larger than any save the game writes is refused by its size, before
// it is read or deciphered, and the store keeps it as save.bad; a file at the
// limit goes on to the digest check. The text form's limit allows for its 24
// hex digits a byte.
TEST_F(SaveTest, AFileLargerThanAnySaveIsRefusedByItsSize) {
  ASSERT_FALSE(area.base.empty());
  constexpr size_t kLimit = 64 * 1024;
  constexpr size_t kTextLimit = kLimit * 24 + 64;
  struct Case {
    const char* name;
    bool textForm;
    size_t size;
    bool refusedBySize;
  };
  const Case cases[] = {
      {"bytes at the limit", false, kLimit, false},
      {"bytes one past the limit", false, kLimit + 1, true},
      {"4 MB of bytes", false, 4u << 20, true},
      {"text within its limit", true, kLimit + 1, false},
      {"text one past its limit", true, kTextLimit + 1, true},
  };
  std::mt19937 random(11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_errors.Clear();
    c.Run(csl_Script_safe_save_get_htmlmode, k.textForm);
    Bytes bytes(k.size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    Write("save", bytes);
    const Value result = Load();
    ASSERT_TRUE(result < Value(0));
    EXPECT_EQ(m_errors.Contains("more than any save"), k.refusedBySize) << m_errors.Text();
    if (k.refusedBySize) {
      EXPECT_EQ(result.Real(), -1);
    }
  }
  c.Run(csl_Script_safe_save_get_htmlmode, false);

  // The store keeps the refused file and starts empty; the next close
  // writes a save of the ordinary size.
  Bytes big(4u << 20);
  for (uint8_t& b : big) b = uint8_t(random());
  Write("save", big);
  m_errors.Clear();
  EXPECT_EQ(c.Run(csl_Script_safe_ini_open, "save", kKey).Real(), -1);
  EXPECT_TRUE(m_errors.Contains("kept as save.bad")) << m_errors.Text();
  EXPECT_EQ(Read("save.bad"), big);
  c.Run(csl_Script_safe_ini_write_real, "save", "volbgm", 0.5);
  c.Run(csl_Script_safe_ini_close);
  EXPECT_LT(Read("save").size(), 2048u);
  EXPECT_EQ(Find(Load(), "save_volbgm").Real(), 0.5);
}

}  // namespace
}  // namespace library_save_test
