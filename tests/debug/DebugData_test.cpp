// The debugger's records and setters: ds pages, grids and stacks as the
// writers send them, the setters' bounds and references, values, globals
// and the game data's sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Link.h"
#include "Support/Support_Data_Structures.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/ScriptChunks.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Script/Script_Main.h"
#include "debug/DebugTestSupport.h"

namespace DebugData_test {
namespace {

using debugtest::Reader;

// Takes the length from the write position, because a growing buffer can be larger than what was
// written. It must be called while the position still stands at the end of the data.
std::string Written(IBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), size_t(buffer.GetPosition()));
}

RValue Number(double d) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, d);
  return v;
}

// Item i holds the number i, so the items on a page show which positions were sent. The caller
// must destroy the list.
int32_t ListOf(int32_t n) {
  const int32_t index = DsList_Create();
  for (int32_t i = 0; i < n; ++i) {
    RValue v = Number(i);
    DsList_Get(index)->Add(&v);
  }
  return index;
}

// The page header and the numbers of the items a ds record carries.
struct Page {
  uint32_t total = 0, count = 0;
  std::vector<double> items;
};
// An item takes 12 bytes, a kind word and a double; a priority follows as a bare double without a
// kind word. The final check on leftover bytes catches a record whose count is smaller than what
// it carries.
Page ReadPage(const std::string& bytes, bool withPriorities = false) {
  Reader r(bytes);
  Page p;
  p.total = r.U32();
  p.count = r.U32();
  for (uint32_t i = 0; i < p.count; ++i) {
    EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
    p.items.push_back(r.F64());
    if (withPriorities) r.F64();
  }
  EXPECT_EQ(r.Left(), 0u);
  return p;
}

// The upper end is left out, so equal bounds give the empty vector expected of a page without
// items.
std::vector<double> Range(int from, int to) {
  std::vector<double> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

}  // namespace
}  // namespace DebugData_test

using namespace DebugData_test;

TEST(DebugRecords, ListPages) {
  struct Case {
    int32_t size, start;
    uint32_t count;
    int first;
  };
  // Start -1 asks for the whole list, which works for 50 items, while 51 give just the total and
  // no items. From a given start at most 50 are sent: of 120 items, start 50 gives 50 to 99, start
  // 100 gives the last 20, and 120 or beyond gives none.
  const Case cases[] = {
      {50, -1, 50, 0}, {51, -1, 0, 0}, {120, 50, 50, 50}, {120, 100, 20, 100}, {120, 120, 0, 0}, {120, 500, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " items from " << c.start);
    const int32_t list = ListOf(c.size);
    // Starts smaller than a full page on purpose: 50 items need 8 + 50 * 12 = 608 bytes, so the
    // writer depends on the buffer growing.
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, 0, list, c.start);
    const Page p = ReadPage(Written(reply));
    EXPECT_EQ(p.total, uint32_t(c.size));
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.items, Range(c.first, c.first + int(c.count)));
    DsList_Destroy(list);
  }
}

TEST(DebugRecords, MissingContainersAreOneWord) {
  // Index 100000 names no container of any of the six kinds. The single word takes the place of
  // the total, so a reader must test it before going on to read a count.
  for (int kind = 0; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    IBuffer reply(16, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, kind, 100000, -1);
    Reader r(Written(reply));
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
  }
}

TEST(DebugRecords, StackQueuePriorityAndMapOrder) {
  const int32_t stack = DsStack_Create();
  const int32_t queue = DsQueue_Create();
  const int32_t priority = DsPriority_Create();
  const int32_t map = DsMap_Create();
  // The values 1, 2, 3 go in with 10, 20, 30 as priorities or map keys. A value and its partner
  // thus differ by a factor of ten, and a swapped pair shows at once.
  for (int i = 1; i <= 3; ++i) {
    RValue v = Number(i);
    RValue key = Number(i * 10);
    DsStack_Get(stack)->Push(&v);
    DsQueue_Get(queue)->Enqueue(&v);
    DsPriority_Get(priority)->Add(&v, &key);
    DsMap_Get(map)->Add(&key, &v);
  }
  RValue out = Number(0);
  DsQueue_Get(queue)->Dequeue(&out);  // the head moves on: 2, 3 remain
  struct Case {
    const char* name;
    int32_t kind, index, start;
    std::vector<double> items;
  };
  // A start counts from the end where the container hands out its next item, and -1 means the same
  // as 0 for a container this small. The queue has lost its 1, so start 1 must skip the 2 and send
  // 3; counting from the first storage slot would send 2 as well.
  const Case cases[] = {
      {"stack from the top", 2, stack, 0, {3, 2, 1}},
      {"stack from depth 1", 2, stack, 1, {2, 1}},
      {"queue from its head", 3, queue, -1, {2, 3}},
      {"queue from head + 1", 3, queue, 1, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, c.kind, c.index, c.start);
    EXPECT_EQ(ReadPage(Written(reply)).items, c.items);
  }
  {
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, 4, priority, -1);
    Reader r(Written(reply));
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 3u);
    // Entries come in the order they were added, each as kind word, value and bare priority.
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
      EXPECT_EQ(r.F64(), i);
      EXPECT_EQ(r.F64(), i * 10);
    }
  }
  {
    // Entries in the map's own order; the setter's position counts the same.
    std::vector<double> keys;
    // The map's order is its own affair, so the test records it first and compares against that
    // instead of assuming the order of insertion.
    DsMap_Get(map)->ForEach([&](DsMapEntry* e) { keys.push_back(e->m_key.val); });
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, 1, map, 1);
    Reader r(Written(reply));
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 2u);
    // The page began at position 1, so i starts there too and lines up with the recorded keys.
    // Unlike a priority, a map's key and value both have a kind word.
    for (int i = 1; i < 3; ++i) {
      r.U32();
      EXPECT_EQ(r.F64(), keys[size_t(i)]);
      r.U32();
      EXPECT_EQ(r.F64(), keys[size_t(i)] / 10);
    }
    RValue v = Number(99);
    // Position 2 is the last of three entries and 3 is one past it. The lookup by key below proves
    // that position 2 meant the same entry here as in the page.
    EXPECT_TRUE(Debug_SetDsMapValue(map, 2, &v));
    EXPECT_FALSE(Debug_SetDsMapValue(map, 3, &v));
    RValue lastKey = Number(keys[2]);
    EXPECT_EQ(DsMap_Get(map)->Find(&lastKey)->m_value.val, 99);
  }
  DsStack_Destroy(stack);
  DsQueue_Destroy(queue);
  DsPriority_Destroy(priority);
  DsMap_Destroy(map);
}

TEST(DebugRecords, GridsWholeOrByColumn) {
  struct Case {
    int32_t width, height, start;
    uint32_t columns;
  };
  // A 20 by 20 grid is sent whole, but 21 by 20 asked for with -1 gives its sizes and 0 columns. A
  // start from 0 up then picks one column, and 21 is past the last column, 20.
  const Case cases[] = {{20, 20, -1, 20}, {21, 20, -1, 0}, {21, 20, 3, 1}, {21, 20, 21, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.start);
    const int32_t grid = DsGrid_Create(c.width, c.height);
    RValue v = Number(7);
    // Marks the bottom cell of column 3, the column that the third case asks for.
    DsGrid_Get(grid)->Set(3, 19, &v);
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteDsContents(&reply, 5, grid, c.start);
    Reader r(Written(reply));
    EXPECT_EQ(r.U32(), uint32_t(c.width));
    EXPECT_EQ(r.U32(), uint32_t(c.height));
    EXPECT_EQ(r.U32(), c.columns);
    // A cell takes 12 bytes, so the whole 20 by 20 grid gives 4800 bytes and one column of it
    // would give 240. The three header words have already been read.
    EXPECT_EQ(r.Left(), size_t(c.columns) * size_t(c.height) * 12);
    if (c.columns == 1) {
      // Passes 19 cells and the kind word of the twentieth, 232 bytes, to reach the marked number.
      // This also pins the order of the cells within a column, from row 0 down.
      r.Skip(19 * 12 + 4);
      EXPECT_EQ(r.F64(), 7);
    }
    DsGrid_Destroy(grid);
  }
}

TEST(DebugSetters, BoundsOfEveryKind) {
  const int32_t list = ListOf(3);
  const int32_t stack = DsStack_Create();
  const int32_t queue = DsQueue_Create();
  const int32_t priority = DsPriority_Create();
  const int32_t grid = DsGrid_Create(4, 2);
  for (int i = 0; i < 3; ++i) {
    RValue v = Number(i);
    DsStack_Get(stack)->Push(&v);
    DsQueue_Get(queue)->Enqueue(&v);
    // Value and priority start out equal, so once the value has become 42 an unchanged priority of
    // 1 can be told apart from it.
    DsPriority_Get(priority)->Add(&v, &v);
  }
  struct Case {
    const char* name;
    int32_t kind, index, position, row;
    bool done;
  };
  // Limits are tried as pairs where it matters, the last valid position and the one after it. The
  // row counts for grids and is 0 elsewhere. A missing container or a kind outside 0 to 5 must
  // return false.
  const Case cases[] = {
      {"list item 2", 0, list, 2, 0, true},        {"list item 3", 0, list, 3, 0, false},
      {"list item -1", 0, list, -1, 0, false},     {"no such list", 0, 9999, 0, 0, false},
      {"stack top", 2, stack, 0, 0, true},         {"stack depth 3", 2, stack, 3, 0, false},
      {"queue item 2", 3, queue, 2, 0, true},      {"queue item 3", 3, queue, 3, 0, false},
      {"priority item 1", 4, priority, 1, 0, true}, {"grid 3,1", 5, grid, 3, 1, true},
      {"grid column 4", 5, grid, 4, 0, false},     {"grid row 2", 5, grid, 0, 2, false},
      {"kind 6", 6, list, 0, 0, false},            {"kind -1", -1, list, 0, 0, false},
  };
  RValue v = Number(42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Debug_SetValue(c.kind, c.index, c.position, c.row, &v), c.done);
  }
  EXPECT_EQ(DsStack_Get(stack)->Top()->val, 42);  // position 0 is the top
  EXPECT_EQ(DsStack_Get(stack)->Size(), 3);
  EXPECT_EQ(DsQueue_Get(queue)->Size(), 3);  // nothing appended
  // Position 2 of three items is the tail, counted from the head.
  EXPECT_EQ(DsQueue_Get(queue)->Tail()->val, 42);
  EXPECT_EQ(DsPriority_Get(priority)->m_pValues[1].val, 42);
  EXPECT_EQ(DsPriority_Get(priority)->m_pPriorities[1].val, 1);  // priority kept
  EXPECT_EQ(DsGrid_Get(grid)->Get(3, 1)->val, 42);
  DsList_Destroy(list);
  DsStack_Destroy(stack);
  DsQueue_Destroy(queue);
  DsPriority_Destroy(priority);
  DsGrid_Destroy(grid);
}

TEST(DebugSetters, StringReferencesAndTheCollectorProxy) {
  const int32_t list = DsList_Create();
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "held");
  DsList_Get(list)->Add(&text);
  RefString* old = text.pRefString;
  // The count is read, not assumed, and later compared with one less. The variable text still
  // holds its own reference, so the old record stays readable after the list has let go of it.
  const int32_t before = old->m_refCount;
  RValue number = Number(1);
  ASSERT_TRUE(Debug_SetDsListValue(list, 0, &number));
  EXPECT_EQ(old->m_refCount, before - 1);
  RValue fresh;
  fresh.flags = 0;
  RValue_InitString(&fresh, "new");
  ASSERT_TRUE(Debug_SetDsListValue(list, 0, &fresh));
  // Once the local value is freed, a count of 1 means the list is the sole holder. The setter must
  // therefore have taken its own reference, or the string would be gone here.
  RValue_Free(&fresh);
  EXPECT_EQ(DsList_Get(list)->GetItem(0)->pRefString->m_refCount, 1);
  RValue_Free(&text);

  // A collected value stored in a list that never held one makes its proxy.
  EXPECT_EQ(DsList_Get(list)->m_pProxy, nullptr);
  RValue object;
  object.flags = 0;
  RValue_InitUndefined(&object);
  RValue_InitStruct(&object);
  ASSERT_TRUE(Debug_SetDsListValue(list, 0, &object));
  EXPECT_NE(DsList_Get(list)->m_pProxy, nullptr);
  RValue_Free(&object);
  DsList_Destroy(list);
}

TEST(DebugRecords, ValuesByKind) {
  struct Case {
    const char* name;
    RValue value;
    std::string after;  // the bytes after the kind word
  };
  RValue nullString;
  nullString.flags = 0;
  nullString.kind = VALUE_STRING;
  nullString.pRefString = nullptr;
  RValue int32;
  int32.flags = 0;
  int32.kind = VALUE_INT32;
  int32.v32 = -2;
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);
  RValue unset;
  unset.flags = 0;
  RValue_InitUnset(&unset);
  // A null string is sent as the text <null>: length 7 with the terminator, then 7 bytes, 11 in
  // all. Its length is passed to the constructor because the data contains zero bytes. The integer
  // -2 travels in 4 little-endian bytes, and undefined and unset have nothing after the kind.
  const Case cases[] = {
      {"a string without a record", nullString, std::string("\x07\0\0\0<null>\0", 11)},
      {"an int32", int32, std::string("\xFE\xFF\xFF\xFF", 4)},
      {"undefined", undefined, ""},
      {"unset", unset, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IBuffer reply(16, eBuffer_Grow, 1);
    Debug_WriteValue(&reply, &c.value);
    const std::string bytes = Written(reply);
    Reader r(bytes);
    EXPECT_EQ(r.U32(), c.value.kind);
    EXPECT_EQ(bytes.substr(4), c.after);
  }
}

TEST(DebugRecords, PageHeaderNegativeStart) {
  IBuffer reply(16, eBuffer_Grow, 1);
  // Both are passed by address because the header writer adjusts them: -5 becomes 0, and with a
  // total of 0 the count is 0 too. The caller goes on with the adjusted numbers.
  int32_t start = -5, count = 0;
  Debug_WritePageHeader(&reply, 0, &start, &count);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 0);
}

TEST(DebugRecords, GameDataSectionsInOrder) {
  IBuffer reply(64, eBuffer_Grow, 1);
  Debug_WriteGameData(&reply);
  const std::string bytes = Written(reply);
  // The tags in their order (characters read from the top byte down).
  const char* tags[] = {"VER_", "CODE", "OBJ_", "SCRT", "FUNC", "CCOD", "TMLN"};
  size_t at = 0;
  for (const char* tag : tags) {
    // A tag is written as a little-endian word, so its letters are reversed in the bytes: VER_ is
    // 0x5645525F and appears as _REV.
    const std::string wire = {tag[3], tag[2], tag[1], tag[0]};
    // Each search starts behind the previous tag, so a section that came too early would not be
    // found.
    const size_t found = bytes.find(wire, at);
    ASSERT_NE(found, std::string::npos) << tag;
    at = found + 4;
  }
  Reader r(bytes);
  EXPECT_EQ(r.U32(), 0x5645525Fu);
  EXPECT_EQ(r.U32(), 18u);
  EXPECT_EQ(r.U32(), 0u);
  // Writing the game data also records how many names the debugger has now been told. Ids from
  // this mark upwards are later sent with their names, as the globals and instance tests show.
  EXPECT_EQ(g_DebugFirstNewVariableId, 100000 + Variable_GetInstanceNameCount());
}

namespace DebugData_test {
namespace {

struct GameDataEvent {
  uint32_t subtype, code;
  uint64_t address;
  std::string name;
};
struct GameDataObject {
  uint32_t index, flags;
  std::string name;
  // The index is the event type, so the position of a group matters even when it is empty.
  std::vector<std::vector<GameDataEvent>> groups;
};

}  // namespace
}  // namespace DebugData_test

TEST(DebugRecords, GameDataOfObjectsAndScripts) {
  ObjectChunkFields objects;
  objects.add("obj_plain");
  ObjectEntryFields& withEvents = objects.add("obj_events");
  withEvents.solid = true;
  // The first three numbers are event type, subtype and code index. Type 3 is given twice and
  // before type 2, so the reply has to group the events by type and not repeat the order of the
  // file.
  withEvents.events = {{0, 0, 3, 1}, {3, 0, 4, 1}, {3, 2, 5, 1}, {2, 1, 6, 1}};
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  writeObjectChunk(w, objects, 15);
  std::vector<std::optional<ScriptChunkEntry>> scripts;
  // One script has no code, index -1, and one has code 5 with the constructor mark set; the two
  // take different forms in the reply.
  scripts.push_back(ScriptChunkEntry{"scr_none", -1, false});
  scripts.push_back(ScriptChunkEntry{"scr_ctor", 5, true});
  writeScripts(w, scripts);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "debug.win", &error)) << error.Text();
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (chunk.Is("OBJT")) {
      // The object table has to exist before the chunk's objects are loaded into it.
      Object_InitTable();
      ASSERT_TRUE(Object_Load(image, chunk, 15, &error)) << error.Text();
    } else if (chunk.Is("SCPT")) {
      ASSERT_TRUE(Script_Load(image, chunk, &error)) << error.Text();
    }
  }

  IBuffer reply(64, eBuffer_Grow, 1);
  Debug_WriteGameData(&reply);
  Reader r(Written(reply));
  EXPECT_EQ(r.U32(), 0x5645525Fu);
  r.U32();
  r.U32();
  EXPECT_EQ(r.U32(), 0x434F4445u);
  // How many code entries there are depends on what else has been loaded, so they are read past
  // without being checked. They must still be read exactly, or the next tag would not line up.
  const uint32_t codes = r.U32();
  for (uint32_t i = 0; i < codes; ++i) {
    r.U32();
    r.Str();
  }
  EXPECT_EQ(r.U32(), 0x4F424A5Fu);
  const uint32_t count = r.U32();
  std::vector<GameDataObject> found;
  // The overrun test ends the loop early if the count is wrong, instead of reading on past the end
  // of the reply.
  for (uint32_t i = 0; i < count && !r.Overrun(); ++i) {
    GameDataObject o;
    o.index = r.U32();
    o.flags = r.U32();
    r.Skip(16);  // sprite, mask, depth, parent
    o.name = r.Str();
    for (int type = 0; type < 15; ++type) {
      // The group's own count gives the size, and a type without events still sends a 0. An event
      // is subtype, code index, a 64-bit address and a name.
      std::vector<GameDataEvent> events(r.U32());
      for (GameDataEvent& e : events) {
        e.subtype = r.U32();
        e.code = r.U32();
        e.address = r.U64();
        e.name = r.Str();
      }
      o.groups.push_back(events);
    }
    found.push_back(o);
  }
  ASSERT_GE(found.size(), 2u);  // and the internal object
  for (const GameDataObject& o : found) {
    SCOPED_TRACE(o.name);
    ASSERT_EQ(o.groups.size(), 15u);
    if (o.name == "obj_events") {
      EXPECT_NE(o.flags & 1u, 0u);  // solid
      ASSERT_EQ(o.groups[0].size(), 1u);
      EXPECT_EQ(o.groups[0][0].code, 3u);
      EXPECT_EQ(o.groups[0][0].address, 0u);  // compiled code has no bytecode
      ASSERT_EQ(o.groups[2].size(), 1u);
      EXPECT_EQ(o.groups[2][0].subtype, 1u);
      ASSERT_EQ(o.groups[3].size(), 2u);
      // The order of the two events within a group is left open: subtypes 0 and 2 add up to 2
      // either way.
      EXPECT_EQ(o.groups[3][0].subtype + o.groups[3][1].subtype, 2u);
      for (int type : {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) EXPECT_TRUE(o.groups[size_t(type)].empty());
    } else {
      for (const auto& g : o.groups) EXPECT_TRUE(g.empty());
    }
  }
  EXPECT_EQ(r.U32(), 0x53435254u);
  ASSERT_EQ(r.U32(), 2u);
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // no code: the name follows at once
  EXPECT_EQ(r.Str(), "scr_none");
  EXPECT_EQ(r.U32(), 5u);  // the constructor mark cleared
  // A script with code has two 64-bit numbers between its code index and its name, and both are 0
  // here. The script with index -1 had neither.
  EXPECT_EQ(r.U64(), 0u);
  EXPECT_EQ(r.U64(), 0u);
  EXPECT_EQ(r.Str(), "scr_ctor");
  EXPECT_EQ(r.U32(), 0x46554E43u);
  // Functions are sent as names alone, while the variable names after them come with their full
  // ids, which start at 100000 and so leave out the built-in indices.
  const uint32_t functions = r.U32();
  for (uint32_t i = 0; i < functions; ++i) r.Str();
  const uint32_t names = r.U32();
  for (uint32_t i = 0; i < names; ++i) {
    EXPECT_GE(r.S32(), 100000);
    r.Str();
  }
  EXPECT_EQ(r.U32(), 0x43434F44u);
  EXPECT_FALSE(r.Overrun());
  // The loaded scripts and objects are process-wide, so they are released before another test can
  // meet them.
  Script_Free();
  ObjectLists_Free();
  Object_FreeAll();
}

TEST(DebugRecords, GlobalsSendOldIdsAndNewNames) {
  // The global object is shared by the process and may already exist from another test, so it is
  // created just when missing.
  if (!g_GlobalObject) Variable_CreateGlobalObject(0);
  const int32_t older = Variable_FindOrAddInstanceName("dbg_known_global");
  // The mark is set between the two names: the older id lies below it and the newer one at or
  // above it.
  g_DebugFirstNewVariableId = 100000 + Variable_GetInstanceNameCount();
  // A name the process has not seen yet (names stay for the process, and a
  // repeated run of this test would find last run's).
  static int runs = 0;
  const std::string newName = "dbg_new_global_" + std::to_string(runs++);
  const int32_t newer = Variable_FindOrAddInstanceName(newName.c_str());
  RValue value = Number(3);
  RValue_Assign(g_GlobalObject->GetVarForWrite(older), &value);
  RValue_Assign(g_GlobalObject->GetVarForWrite(newer), &value);
  IBuffer reply(64, eBuffer_Grow, 1);
  Debug_WriteGlobals(&reply, true);
  Reader r(Written(reply));
  const uint32_t n = r.U32();
  bool sawOld = false, sawNew = false;
  // Globals left by other tests may be in the reply as well. Every entry is therefore decoded
  // according to its kind, since one payload of the wrong length would shift all that follows.
  for (uint32_t i = 0; i < n && !r.Overrun(); ++i) {
    const int32_t id = r.S32();
    std::string name;
    // An id of -1 announces a name that the debugger does not know yet; for a known global no name
    // follows.
    if (id == -1) name = r.Str();
    const uint32_t kind = r.U32();
    if (kind == VALUE_REAL || kind == VALUE_BOOL) {
      r.F64();
    } else if (kind == VALUE_STRING) {
      r.Str();
    } else if (kind == VALUE_OBJECT) {
      r.U64();
      r.S32();
    } else if (kind == VALUE_ARRAY || kind == VALUE_PTR || kind == VALUE_INT64 || kind == VALUE_REF) {
      r.U64();
    } else if (kind == VALUE_INT32) {
      r.S32();
    }
    // Known globals are sent less the base of 100000, so the first name would be 0. Instance
    // variables differ: the next test expects the full id.
    sawOld |= id == older - 100000;
    sawNew |= id == -1 && name == newName;
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
  EXPECT_FALSE(r.Overrun());
  // With the flag false the record is a bare count of 0, four bytes, even though globals exist.
  IBuffer none(16, eBuffer_Grow, 1);
  Debug_WriteGlobals(&none, false);
  EXPECT_EQ(Written(none), std::string(4, '\0'));
}

TEST(DebugRecords, AnInstanceWithoutSpritePathOrBody) {
  auto* inst = new CInstance(10, 20, 424242, -1, false);
  const int32_t var = Variable_FindOrAddInstanceName("dbg_instance_var");
  // Places the mark just above this variable, so it counts as known and goes out by id.
  g_DebugFirstNewVariableId = var + 1;
  RValue value = Number(6);
  RValue_Assign(reinterpret_cast<TGObjectBase*>(inst)->GetVarForWrite(var), &value);
  IBuffer reply(64, eBuffer_Grow, 1);
  Debug_WriteInstance(&reply, inst);
  Reader r(Written(reply));
  // The record has no field tags, so the reads and skips below must follow the writer's order word
  // for word. A field added or moved there has to be matched here.
  EXPECT_EQ(r.U32(), 424242u);
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // object_index -1
  EXPECT_EQ(r.F32(), 10.0f);
  EXPECT_EQ(r.F32(), 20.0f);
  r.Skip(4 * 9);                    // direction .. yprevious
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // sprite_index
  EXPECT_EQ(r.F32(), 1.0f);         // image_alpha
  r.Skip(4 * 2);                    // image_angle, image_blend
  r.Skip(4 * 2);                    // image_index, frame count
  r.Skip(4 * 3);                    // image_speed, scales
  for (int a = 0; a < 12; ++a) EXPECT_EQ(r.S32(), -1) << "alarm " << a;
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // path_index without a path state
  EXPECT_EQ(r.F32(), 0.0f);
  EXPECT_EQ(r.F32(), 0.0f);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.F32(), 1.0f);  // path_scale
  EXPECT_EQ(r.F32(), 0.0f);
  EXPECT_EQ(r.F32(), 0.0f);
  r.Skip(4 * 2);  // xstart, ystart
  r.Skip(4 * 4);  // persistent, depth, visible, mask_index
  r.Skip(4 * 5);  // solid, bbox
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.F32(), 0.0f) << "sprite measure " << i;
  // The numbers count the record's words from 1: 56 have been read by now, and these 18 must be 0
  // because the instance has no body.
  for (int i = 57; i <= 74; ++i) EXPECT_EQ(r.U32(), 0u) << "body field " << i;
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // timeline_index
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.F32(), -1.0f);
  EXPECT_EQ(r.F32(), -1.0f);
  EXPECT_EQ(r.U32(), 0u);
  r.F32();  // layer
  EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));  // no sequence instance
  r.F64();
  ASSERT_EQ(r.U32(), 1u);  // one instance variable, older than the game data
  EXPECT_EQ(r.S32(), var);
  EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
  EXPECT_EQ(r.F64(), 6.0);
  EXPECT_EQ(r.Left(), 0u);
  // Once newer than the game data, the variable goes by name.
  g_DebugFirstNewVariableId = var;
  IBuffer again(64, eBuffer_Grow, 1);
  Debug_WriteInstanceVariables(&again, reinterpret_cast<TGObjectBase*>(inst), true);
  Reader v(Written(again));
  EXPECT_EQ(v.U32(), 1u);
  EXPECT_EQ(v.S32(), -1);
  EXPECT_EQ(v.Str(), "dbg_instance_var");
  delete inst;
}

TEST(DebugRecords, PausedBlockWithRenderStatesAndTextureLists) {
  struct Case {
    int32_t flags;
    uint32_t renderWords;
  };
  // The two flag values must differ in the render block alone: no words for 0, and 38 words for
  // 0x06. The rest of the block keeps its order.
  for (const Case& c : {Case{0, 0}, Case{0x06, 38}}) {
    SCOPED_TRACE(c.flags);
    IBuffer reply(64, eBuffer_Grow, 1);
    Debug_WriteGameState(&reply, c.flags);
    Reader r(Written(reply));
    EXPECT_EQ(r.U64(), ~uint64_t{0});
    EXPECT_EQ(r.U32(), 0u);  // globals
    r.Str();                 // log
    r.Skip(24);              // ds counts
    EXPECT_EQ(r.U32(), 0u);  // instance list
    // The block starts with its own word count, so a reader can step over it without knowing the
    // contents.
    EXPECT_EQ(r.U32(), c.renderWords);
    r.Skip(4 * c.renderWords);
    // The two initialisers run from left to right, so the texture count is read before the surface
    // count. A texture then takes 4 bytes and a surface 8.
    const uint32_t textures = r.U32(), surfaces = r.U32();
    r.Skip(4 * textures + 8 * surfaces);
    EXPECT_EQ(r.Str(), "");  // no pending error
    EXPECT_EQ(r.Left(), 0u);
  }
}
