// Text form of the containers: the byte-exact current form, the older
// versions and legacy forms, and refusal of malformed or truncated texts.
#include <random>

#include "DsTestSupport.h"
#include "Support/Support_Stream.h"

using namespace valuetest;

namespace {

// Hex of a little-endian int32.
std::string I32Hex(int32_t n) {
  // Eight hex digits and the terminating zero; a larger buffer is not needed because each of the
  // four bytes prints as exactly two digits.
  char b[9];
  const uint32_t u = uint32_t(n);
  // Lowest byte first: 303 is 0x0000012F, so it gives "2F010000".
  std::snprintf(b, sizeof b, "%02X%02X%02X%02X", u & 255, (u >> 8) & 255, (u >> 16) & 255, u >> 24);
  return b;
}

// Copies out the bits of the double and writes them lowest byte first, so 1.0 (0x3FF0000000000000)
// becomes "000000000000F03F".
std::string F64Hex(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  std::string s;
  for (int i = 0; i < 8; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", unsigned((bits >> (8 * i)) & 255));
    s += b;
  }
  return s;
}

// A length in bytes, then the bytes with no terminator: "hi" gives "02000000" and "6869". The loop
// variable is unsigned so that bytes from 0x80 up do not sign-extend and print as more than two
// digits.
std::string StrHex(const std::string& t) {
  std::string s = I32Hex(int32_t(t.size()));
  for (unsigned char c : t) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

}  // namespace

TEST_F(DsTest, ListGoldens) {
  CDS_List empty;
  EXPECT_EQ(TextOf(empty), "2F01000000000000");

  CDS_List l;
  l.Add(Num(1).get());
  l.Add(Str("ab").get());
  // Piece by piece: version 303, two items, kind 0 with the double 1, then kind 1 with length 2
  // and the bytes of "ab".
  EXPECT_EQ(TextOf(l), "2F010000" "02000000" "00000000" "000000000000F03F" "01000000" "02000000" "6162");

  CDS_List back;
  ASSERT_TRUE(back.ReadText(TextOf(l).c_str(), false));
  EXPECT_EQ(ShowList(back), "1 \"ab\"");
  // The list still holds two items from the read above, so ending up empty also shows that a
  // successful read replaces the old contents.
  ASSERT_TRUE(back.ReadText("2f01000000000000", false));  // lower case accepted
  EXPECT_TRUE(back.IsEmpty());
}

TEST_F(DsTest, GridWritesColumnByColumn) {
  CDS_Grid wide(2, 1), tall(1, 2);
  wide.Set(0, 0, Num(5).get());
  wide.Set(1, 0, Num(6).get());
  tall.Set(0, 0, Num(5).get());
  tall.Set(0, 1, Num(6).get());
  // Both grids yield 5 and then 6, so the two texts differ only in their sides, width before
  // height.
  const std::string values = I32Hex(0) + F64Hex(5) + I32Hex(0) + F64Hex(6);
  EXPECT_EQ(TextOf(wide), I32Hex(603) + I32Hex(2) + I32Hex(1) + values);
  EXPECT_EQ(TextOf(tall), I32Hex(603) + I32Hex(1) + I32Hex(2) + values);
  CDS_Grid back(0, 0);
  ASSERT_TRUE(back.ReadText(TextOf(tall).c_str(), false));
  EXPECT_EQ(back.m_width, 1);
  EXPECT_EQ(Show(back.Get(0, 1)), "6");
}

// A grid with one side <= 0 holds no cells: its text is the sides alone, at
// once, even when the other side is huge (it once walked that side). Read
// back, sides a grid can have give the same text; a negative side is refused
// (the ds_grid_read built-in's test has the error).
TEST_F(DsTest, GridWithoutCellsWritesItsSidesOnly) {
  // Sides are written as they were given, even negative ones: -1 appears as "FFFFFFFF".
  const std::pair<int32_t, int32_t> sides[] = {{0x600B0050, -1}, {-5, 0x7fffffff}, {0x7fffffff, 0}, {0, 0}};
  for (const auto& [width, height] : sides) {
    const std::string text = I32Hex(603) + I32Hex(width) + I32Hex(height);
    CDS_Grid made(width, height);
    EXPECT_EQ(TextOf(made), text);
    CDS_Grid read(1, 1);
    const bool possible = width >= 0 && height >= 0;
    EXPECT_EQ(read.ReadText(text.c_str(), false), possible) << text;
    // After a refusal the target must still be the 1 by 1 grid it started as, so its text is
    // compared with that of a fresh one.
    EXPECT_EQ(TextOf(read), possible ? text : TextOf(CDS_Grid(1, 1)));
  }
}

TEST_F(DsTest, EveryKindRoundTrips) {
  CDS_List l;
  Value values[] = {Num(-2.5), Str(""), Bool(1), I32(-7), I64(int64_t(1) << 40), Ref(0x2000002, 3), Undef(),
                    ArrayOf({Num(1), ArrayOf({Str("in")})})};
  for (Value& v : values) l.Add(v.get());
  l.Add(Marked(4, DS_MARK_MAP).get());
  CDS_List back;
  ASSERT_TRUE(back.ReadText(TextOf(l).c_str(), false));
  EXPECT_EQ(ShowList(back), "-2.5 \"\" true i-7 l1099511627776 k15 u [1,[\"in\"]] 4");
  EXPECT_EQ(back.GetItem(8)->kind, uint32_t(VALUE_REAL));  // marks are not written
  // Show gives just "k15" for a reference, so its type and index are compared here through the raw
  // 64 bits.
  EXPECT_EQ(back.GetItem(5)->v64, l.GetItem(5)->v64);

  CDS_Stack s, s2;
  s.Push(Num(1).get());
  s.Push(Str("top").get());
  ASSERT_TRUE(s2.ReadText(TextOf(s).c_str(), false));
  EXPECT_EQ(Show(s2.Top()), "\"top\"");

  CDS_Queue q, q2;
  for (int i = 0; i < 3; ++i) q.Enqueue(Num(i).get());
  Value out;
  // Taking out the 0 moves the head on before the queue is written, so the copy must start at 1
  // and not at the first value ever stored.
  q.Dequeue(&out.v);
  ASSERT_TRUE(q2.ReadText(TextOf(q).c_str(), false));
  EXPECT_EQ(TextOf(q2), TextOf(q));
  EXPECT_EQ(Show(q2.Head()), "1");

  CDS_Priority p, p2;
  p.Add(Str("v").get(), Num(3).get());
  p.Add(Str("w").get(), Num(4).get());
  ASSERT_TRUE(p2.ReadText(TextOf(p).c_str(), false));
  // The second argument of Add is the priority: "w" with 4 wins over "v" with 3.
  EXPECT_EQ(Show(p2.FindMax()), "\"w\"");

  CDS_Map m, m2;
  m.Add(Str("abc").get(), Num(1).get());
  m.Add(Num(2).get(), Str("two").get());
  ASSERT_TRUE(m2.ReadText(TextOf(m).c_str()));
  // Equal texts mean that the entries also come out of the copy in the same order.
  EXPECT_EQ(TextOf(m2), TextOf(m));
  EXPECT_EQ(TextOf(m).substr(0, 16), I32Hex(403) + I32Hex(2));
}

TEST_F(DsTest, UnsupportedKindsWriteTheirKindOnly) {
  CDS_List l;
  l.Add(ObjectValue(NewStruct()).get());
  // The struct leaves its kind, 6, with no data after it. The reader relies on that: it puts
  // undefined in its place and goes on at the next value.
  EXPECT_EQ(TextOf(l), I32Hex(303) + I32Hex(1) + I32Hex(6));
  EXPECT_TRUE(m_debug.Contains("Attempting to WriteValue for unsupported type 6\n"));
  CDS_List back;
  ASSERT_TRUE(back.ReadText(TextOf(l).c_str(), false));
  EXPECT_EQ(ShowList(back), "u");
  EXPECT_TRUE(m_debug.Contains("Attempting to ReadValue for unsupported type 6\n"));
}

TEST_F(DsTest, ArrayThatHoldsItselfWritesAFiniteText) {
  Value a = ArrayOf({Num(1)});
  // Element 1 becomes the array itself, a cycle that a plain recursive writer would follow without
  // end.
  Array_SetElementAt(a.get(), a.get(), nullptr, 1);
  CDS_List l;
  l.Add(a.get());
  const std::string text = TextOf(l);
  CDS_List back;
  ASSERT_TRUE(back.ReadText(text.c_str(), false));
  // The inner occurrence of the array comes back as undefined, while the elements before it are
  // kept.
  EXPECT_EQ(ShowList(back), "[1,u]");
  // Element 1 is accessed directly below, so the length has to be certain first.
  ASSERT_EQ(a.v.pRefArray->m_length, 2);
  // Break the cycle so that the array can be collected.
  RValue_Free(&a.v.pRefArray->m_pElements[1]);
  RValue_InitUndefined(&a.v.pRefArray->m_pElements[1]);
}

TEST_F(DsTest, OlderVersionsAndTheLegacyFlag) {
  const std::string one = I32Hex(0) + F64Hex(1);
  struct Case {
    const char* name;
    std::string text;
    bool legacy;
    const char* items;
  };
  // Version 302 gives an array as a row count and then a length for each row: one row of two items
  // reads as the flat [1,1], two rows of one as [[1],[1]]. Version 301 keeps even a single row
  // nested, and its kind 7 has no data and reads as 0. With the legacy flag each value has a kind,
  // a double and a string; kind 0 with 2 and an empty string gives the string.
  const Case cases[] = {
      {"302 single row", I32Hex(302) + I32Hex(1) + I32Hex(2) + I32Hex(1) + I32Hex(2) + one + one, false, "[1,1]"},
      {"302 two rows",
       I32Hex(302) + I32Hex(1) + I32Hex(2) + I32Hex(2) + I32Hex(1) + one + I32Hex(1) + one, false, "[[1],[1]]"},
      {"301 rows", I32Hex(301) + I32Hex(1) + I32Hex(2) + I32Hex(1) + I32Hex(1) + one, false, "[[1]]"},
      {"301 int32 keeps its kind", I32Hex(301) + I32Hex(1) + I32Hex(7), false, "i0"},
      {"301 struct reads undefined", I32Hex(301) + I32Hex(1) + I32Hex(6), false, "u"},
      {"legacy flag", I32Hex(303) + I32Hex(1) + I32Hex(0) + F64Hex(2) + I32Hex(0), true, "\"\""},
      {"legacy string", I32Hex(301) + I32Hex(1) + I32Hex(1) + F64Hex(0) + StrHex("hi"), true, "\"hi\""},
  };
  for (const Case& c : cases) {
    CDS_List l;
    ASSERT_TRUE(l.ReadText(c.text.c_str(), c.legacy)) << c.name << ": " << m_errors.Text();
    EXPECT_EQ(ShowList(l), c.items) << c.name;
  }
}

TEST_F(DsTest, LegacyMapText) {
  CDS_Map m;
  ASSERT_TRUE(m.ReadText("1:6B6579:3FF0000000000000"));
  EXPECT_EQ(m.Size(), 1);
  EXPECT_EQ(Show(&m.Find(Str("key").get())->m_value), "1");

  // The leading digit tells which fields are text: 1 for the key, 2 for the value, 3 for both, 0
  // for neither. Text is hex bytes, so 6162 is "ab"; numbers are doubles with the highest byte
  // first, so 4000 is 2 and 3FF0 is 1.
  ASSERT_TRUE(m.ReadText("2:4000:6162,3:61:,2:3FF0:78,0:4000:00,2:3FF00:79"));
  EXPECT_EQ(m.Size(), 5);  // a repeated key gives two entries
  ASSERT_NE(m.Find(Str("a").get()), nullptr);
  EXPECT_EQ(Show(&m.Find(Str("a").get())->m_value), "\"\"");
  ASSERT_NE(m.Find(Num(1).get()), nullptr);  // missing low bytes are 0
  EXPECT_EQ(Show(&m.Find(Num(1).get())->m_value), "\"x\"");
  ASSERT_NE(m.Find(Num(2).get()), nullptr);
  EXPECT_EQ(Show(&m.Find(Num(2).get())->m_value), "\"ab\"");  // the first of the two
}

TEST_F(DsTest, MalformedTextsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case lists[] = {
      {"not hex", "ZZ"},
      {"empty", ""},
      {"another kind", I32Hex(403) + I32Hex(0)},
      {"no count", I32Hex(303)},
      {"count beyond the text", I32Hex(303) + I32Hex(3) + I32Hex(5)},
      {"negative count", I32Hex(303) + I32Hex(-1)},
      {"huge count", I32Hex(303) + I32Hex(0x7fffffff) + I32Hex(5)},
      {"value cut short", I32Hex(303) + I32Hex(1) + I32Hex(0) + "0000"},
      {"string past the end", I32Hex(303) + I32Hex(1) + I32Hex(1) + I32Hex(50) + "6162"},
      {"negative string length", I32Hex(303) + I32Hex(1) + I32Hex(1) + I32Hex(-4)},
      {"array count past the end", I32Hex(303) + I32Hex(1) + I32Hex(2) + I32Hex(1000)},
      {"legacy value too short", I32Hex(303) + I32Hex(1) + I32Hex(0) + F64Hex(0)},
  };
  for (const Case& c : lists) {
    CDS_List l;
    // An item already in the list shows that a refused read leaves the old contents alone.
    l.Add(Str("keep").get());
    // Without this, the message from an earlier case could satisfy the check below.
    m_errors.Clear();
    // The flag comes from the case's name, so a name starting with "legacy" changes how its text
    // is read. The last case depends on it: without the flag its text is a valid list holding 0.
    EXPECT_FALSE(l.ReadText(c.text.c_str(), std::string(c.name).find("legacy") == 0)) << c.name;
    EXPECT_EQ(ShowList(l), "\"keep\"") << c.name;
    EXPECT_TRUE(m_errors.Contains("ds_list_read: text refused: ")) << c.name << ": " << m_errors.Text();
  }

  // After the version come tail, head and the number of stored values, so the first case has tail
  // 1, head 2 and two values.
  const Case queues[] = {
      {"head after tail", I32Hex(203) + I32Hex(1) + I32Hex(2) + I32Hex(2) + I32Hex(5) + I32Hex(5)},
      {"tail beyond capacity", I32Hex(203) + I32Hex(3) + I32Hex(0) + I32Hex(1) + I32Hex(5)},
      {"negative head", I32Hex(203) + I32Hex(0) + I32Hex(-1) + I32Hex(0)},
  };
  for (const Case& c : queues) {
    CDS_Queue q;
    EXPECT_FALSE(q.ReadText(c.text.c_str(), false)) << c.name;
    EXPECT_TRUE(q.IsEmpty());
  }

  CDS_Grid g(1, 1);
  // 40000 * 40000 is 1,600,000,000, which still fits an int32, so the refusal has to come from
  // comparing the cells with the text left, not from an overflow.
  EXPECT_FALSE(g.ReadText((I32Hex(603) + I32Hex(40000) + I32Hex(40000) + I32Hex(5)).c_str(), false));
  EXPECT_EQ(g.m_width, 1);

  // Unlike the versioned form, the legacy form takes upper case digits only, and a number may have
  // at most the 16 digits of a double.
  const Case maps[] = {
      {"not hex", "ZZ"},
      {"one character", "3"},
      {"legacy without value", "1:6B6579"},
      {"legacy lower case", "1:6b6579:3FF0000000000000"},
      {"legacy long number", "0:3FF000000000000000:00"},
      {"legacy trailing comma", "0:00:00,"},
      {"legacy extra field", "0:00:00:00"},
      {"count beyond the text", I32Hex(403) + I32Hex(2) + I32Hex(5) + I32Hex(5)},
  };
  for (const Case& c : maps) {
    CDS_Map m;
    m.Add(Str("old").get(), Num(1).get());
    EXPECT_FALSE(m.ReadText(c.text.c_str())) << c.name;
    EXPECT_TRUE(m.IsEmpty()) << c.name;  // a map read always clears first
  }
  CDS_Map m;
  EXPECT_FALSE(m.ReadText(nullptr));
}

TEST_F(DsTest, DeeplyNestedArraysAreRefusedNotRecursedWithoutEnd) {
  std::string text = I32Hex(303) + I32Hex(1);
  // Each round opens an array (kind 2) with one element, which is the next array. The counts agree
  // with the text, so depth is the only ground for refusal.
  for (int i = 0; i < 5000; ++i) text += I32Hex(2) + I32Hex(1);
  text += I32Hex(5);
  CDS_List l;
  EXPECT_FALSE(l.ReadText(text.c_str(), false));
  EXPECT_TRUE(m_errors.Contains("nested too deeply"));
}

// Random texts and truncations of valid ones never crash, never read past the
// end and never allocate beyond what the text can fill.
TEST_F(DsTest, FuzzedTextsNeverCrash) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(20240611u);
  CDS_List l;
  l.Add(Num(1).get());
  l.Add(Str("ab").get());
  l.Add(ArrayOf({Num(2), Str("c"), ArrayOf({I32(3)})}).get());
  l.Add(I64(9).get());
  CDS_Map m;
  m.Add(Str("abc").get(), Num(1).get());
  m.Add(Num(1).get(), Str("x").get());
  CDS_Grid g(2, 2);
  g.Set(1, 1, Str("cell").get());
  CDS_Queue q;
  q.Enqueue(Str("q").get());
  CDS_Priority p;
  p.Add(Num(1).get(), Num(2).get());
  CDS_Stack s;
  s.Push(Str("s").get());
  const std::string seeds[] = {TextOf(l), TextOf(m), TextOf(g), TextOf(q), TextOf(p), TextOf(s),
                               "1:6B6579:3FF0000000000000,2:00:6162"};
  const char hex[] = "0123456789ABCDEF";

  // Every text goes to all six readers, so each also meets the forms of the others. Results are
  // ignored, since either answer is acceptable for a damaged text.
  auto readAll = [&](const std::string& text) {
    CDS_List a;
    CDS_Map b;
    CDS_Grid c(0, 0);
    CDS_Queue d;
    CDS_Priority e;
    CDS_Stack f;
    // Odd lengths select the legacy layout, so cutting the seeds at every length exercises both
    // settings.
    const bool legacy = text.size() % 2 == 1;
    a.ReadText(text.c_str(), legacy);
    b.ReadText(text.c_str());
    c.ReadText(text.c_str(), legacy);
    d.ReadText(text.c_str(), legacy);
    e.ReadText(text.c_str(), legacy);
    f.ReadText(text.c_str(), legacy);
  };

  int cases = 0;
  for (const std::string& seed : seeds) {
    // Covers every prefix, from the empty text to the whole seed.
    for (size_t n = 0; n <= seed.size(); ++n, ++cases) readAll(seed.substr(0, n));
  }
  for (int i = 0; i < 1500; ++i, ++cases) {
    // The 7 must match the number of entries in seeds.
    std::string t = seeds[rng() % 7];
    const int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits && !t.empty(); ++k) t[rng() % t.size()] = hex[rng() % 16];
    readAll(t);
  }
  for (int i = 0; i < 1500; ++i, ++cases) {
    std::string t(rng() % 80, ' ');
    // About three in four characters are hex digits. The rest are 1 to 255, never 0, which would
    // end the text early through c_str().
    for (char& c : t) c = (rng() % 4) ? hex[rng() % 16] : char(1 + rng() % 255);
    // A colon in second place is how the legacy map form begins, which random characters would
    // seldom produce.
    if (rng() % 3 == 0 && t.size() > 1) t[1] = ':';
    readAll(t);
  }
  // The two random loops give exactly 3000, so passing also requires that the prefix loop ran.
  EXPECT_GT(cases, 3000);
}
