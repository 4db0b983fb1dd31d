// The game's data-file checker (see GameDataCheck.h).
#include "GameDataCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_UTF8.h"
#include "Font/Font_Main.h"
#include "GameData.h"
#include "GameResources.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Texture.h"
#include "Object/Object_Class.h"
#include "Room/Room_Class.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_CodeLink.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_System.h"
#include "Sprite/Sprite_Class.h"

namespace {

std::string Str(int64_t v) { return std::to_string(v); }

// "what index name" as the problems name an entry.
std::string Entry(const char* what, int32_t index, const char* name) {
  // A null name prints as "?", so an entry can be reported even when it has no name to show.
  return std::string(what) + " " + Str(index) + " " + (name ? name : "?");
}

// Empties every table the readers fill, so a check starts and ends clean.
void ResetEngineTables() {
  // Runs twice per check: before the load, so that entries left by an earlier file do not count as
  // this file's, and after the comparisons, while the image is still loaded.
  Object_FreeAll();
  Room_FreeAll();
  Script_Free();
  CodeIndexList_Free(&g_GlobalInitCodes);
  Sprite_ResetTable();
  Font_InitSystem();
  TextureEntry_ClearRegistry();
  if (Audio_IsInitialised()) Audio_Quit();
  AudioGroups_Destroy();
  // Blocks still queued by the audio groups pass to this function: the loop below pops and deletes
  // them one at a time until a null comes back.
  Sound_FreeAllSounds();
  while (uint8_t* block = AudioGroup_PopFreeBlock()) delete[] block;
}

// Read fills the engine's own tables through the engine's own chunk readers; the Check methods
// then compare those tables with the resource rows and the code table. Nothing here stops at the
// first mismatch: each finding is appended to the result, so one run lists as much as possible.
// The code table and the result are held by reference and must outlive the checker.
class Checker {
 public:
  Checker(const NativeCodeTable& code, GameDataCheckResult* out) : m_code(code), m_out(*out) {}

  void Problem(const std::string& text) { m_out.problems.push_back(text); }
  // For what is worth telling but does not make the file wrong, such as a room whose creation code
  // is not in the code table.
  void Note(const std::string& text) { m_out.notes.push_back(text); }

  // Reads every chunk the check needs; false when the file does not read.
  bool Read(const GameImage& image) {
    GameChunkWalker walker(image);
    GameChunk chunk;
    GameFileError error;
    while (walker.Next(&chunk)) {
      bool ok = true;
      const std::string tag = chunk.PrintableTag();
      if (chunk.Is("GEN8")) {
        ok = ReadGameHeader(image, chunk, true, &m_header, &error);
        // A refused header leaves this false, which makes CheckHeader return at once instead of
        // comparing fields that were not read.
        m_hasHeader = ok;
      } else if (chunk.Is("TPAG")) {
        ok = TPAG_Load(image, chunk, &error);
      } else if (chunk.Is("SPRT")) {
        ok = Sprite_LoadChunk(image, chunk, &error);
        // The tag is recorded even when the reader refused the chunk, so a bad chunk is reported
        // as refused and not as missing too.
        m_seen += "SPRT ";
      } else if (chunk.Is("FONT")) {
        ok = Font_ReadChunk(image, chunk, kGameDataVersion, &error);
        m_seen += "FONT ";
      } else if (chunk.Is("SOND")) {
        ok = Sound_Load(image, chunk, &error);
        m_seen += "SOND ";
      } else if (chunk.Is("AGRP")) {
        ok = AudioGroup_Load(image, chunk, &error);
      } else if (chunk.Is("AUDO")) {
        ok = AudioData_Load(image.Base(), image.End(), chunk.dataOffset, 0, &error);
        m_seen += "AUDO ";
      } else if (chunk.Is("OBJT")) {
        // The object table was emptied by ResetEngineTables and has to be set up again before the
        // reader adds to it.
        Object_InitTable();
        ok = Object_Load(image, chunk, kGameDataVersion, &error);
        m_seen += "OBJT ";
      } else if (chunk.Is("ROOM")) {
        ok = Room_LoadChunk(image, chunk, kGameDataVersion, &error);
        m_seen += "ROOM ";
      } else if (chunk.Is("SCPT")) {
        ok = Script_Load(image, chunk, &error);
        m_seen += "SCPT ";
      } else if (chunk.Is("GLOB")) {
        ok = GLOB_Load(image, chunk, &error);
        m_seen += "GLOB ";
      }
      // The walk goes on after a refusal, so later chunks still get read and the comparisons still
      // run on whatever the tables hold.
      if (!ok) Problem("chunk " + tag + " refused by its reader: " + error.Text());
    }
    // Next returns false both at the end of the file and on a broken chunk structure; this tells
    // them apart. Returning false makes GameData_Check skip the comparisons, which would only
    // repeat the failure entry by entry.
    if (walker.Failed()) {
      Problem("the file does not read: " + walker.Error().Text());
      return false;
    }
    // Each recorded tag ends in a space, so a search for four letters cannot match across two
    // neighbouring tags.
    for (const char* tag : {"SPRT", "FONT", "SOND", "AUDO", "OBJT", "ROOM", "SCPT", "GLOB"})
      if (m_seen.find(tag) == std::string::npos) Problem(std::string("chunk ") + tag + " missing");
    if (!m_hasHeader) Problem("chunk GEN8 missing or refused");
    return true;
  }

  void CheckHeader() {
    if (!m_hasHeader) return;
    if (m_header.dataVersion != kGameDataVersion)
      Problem("header: data version " + Str(m_header.dataVersion) + ", not " + Str(kGameDataVersion));
    if (!m_header.gameName || std::strcmp(m_header.gameName, kGameDataName) != 0)
      Problem(std::string("header: game name ") + (m_header.gameName ? m_header.gameName : "none") + ", not " +
              kGameDataName);
    if (m_header.gameId != kGameDataId) Problem("header: game id " + Str(m_header.gameId));
    if (m_header.windowWidth != 1280 || m_header.windowHeight != 720)
      Problem("header: window " + Str(m_header.windowWidth) + " x " + Str(m_header.windowHeight) + ", not 1280 x 720");
    // Built the same way as WriteHeader builds it: the row indices in table order, so a swapped
    // pair fails as well as a missing room.
    std::vector<int32_t> order;
    for (const GameRoomRow& r : GameResources_Rooms()) order.push_back(r.index);
    if (m_header.roomOrder != order) {
      std::string got;
      for (int32_t r : m_header.roomOrder) got += (got.empty() ? "" : " ") + Str(r);
      Problem("header: room order " + got + ", not the rooms 0 to " + Str(kGameRoomCount - 1));
    }
  }

  void CheckObjects() {
    const GameRows<GameObjectRow> rows = GameResources_Objects();
    // The chunk's own entries, without the internal object the reader adds.
    const int32_t count = g_InternalObjectIndex >= 0 ? g_InternalObjectIndex : g_ObjectCount;
    if (count != static_cast<int32_t>(rows.size()))
      Problem("objects: " + Str(count) + " entries, not " + Str(static_cast<int64_t>(rows.size())));
    for (const GameObjectRow& row : rows) {
      const std::string at = Entry("object", row.index, row.name);
      const CObject* o = Object_Get(row.index);
      if (!o || !o->m_pName) {
        Problem(at + ": missing");
        continue;
      }
      if (std::strcmp(o->m_pName, row.name) != 0) {
        Problem(at + ": named " + o->m_pName);
        // Under a wrong name the other fields belong to some other object, and comparing them
        // would only bury the real problem. The sprite, sound, font and room checks stop at a
        // wrong name for the same reason.
        continue;
      }
      if (o->m_parentIndex != row.parent) Problem(at + ": parent " + Str(o->m_parentIndex) + ", not " + Str(row.parent));
      if (o->m_sprite != row.sprite) Problem(at + ": sprite " + Str(o->m_sprite) + ", not " + Str(row.sprite));
      if (((o->m_flags & OBJECT_VISIBLE) != 0) != row.visible) Problem(at + ": visible flag wrong");
      if (((o->m_flags & OBJECT_PERSISTENT) != 0) != row.persistent) Problem(at + ": persistent flag wrong");
      // The writer takes its events from this same function, so both sides follow one naming rule
      // and a newly listed handler needs no change here.
      const std::vector<GameObjectEvent> events = GameData_ObjectEvents(m_code, row.name);
      for (const GameObjectEvent& e : events) {
        // The owner must be this object: an event that the lookup finds under another object, such
        // as a parent, does not count as its own. The code's name is compared too, which catches
        // an event tied to the wrong function.
        const CEvent* ev = o->FindEvent(e.type, e.subtype);
        if (!ev || ev->m_owner != row.index || !ev->m_pCode || !ev->m_pCode->m_pName ||
            e.codeName != ev->m_pCode->m_pName)
          Problem(at + ": event " + e.codeName + " missing");
      }
      // The loop above finds events that are absent or wrong; this count finds those the file has
      // beyond the code table.
      if (o->m_ownEvents.Count() != static_cast<int32_t>(events.size()))
        Problem(at + ": " + Str(o->m_ownEvents.Count()) + " events of its own, the code table gives " +
                Str(static_cast<int64_t>(events.size())));
    }
  }

  void CheckSprites() {
    const GameRows<GameSpriteRow> rows = GameResources_Sprites();
    if (Sprite_Count() != static_cast<int32_t>(rows.size()))
      Problem("sprites: " + Str(Sprite_Count()) + " entries, not " + Str(static_cast<int64_t>(rows.size())));
    for (const GameSpriteRow& row : rows) {
      const std::string at = Entry("sprite", row.index, row.name);
      // The index is tested against the count before the lookup, so a file with too few sprites
      // gives "missing" for each absent row.
      const CSprite* s = row.index < Sprite_Count() ? Sprite_Get(row.index) : nullptr;
      const char* name = s ? Sprite_GetName(row.index) : nullptr;
      if (!s || !name) {
        Problem(at + ": missing");
        continue;
      }
      if (std::strcmp(name, row.name) != 0) {
        Problem(at + ": named " + name);
        continue;
      }
      // Size, origin and frame count are tested independently, so one sprite can give three
      // problems.
      if (s->m_width != row.width || s->m_height != row.height)
        Problem(at + ": size " + Str(s->m_width) + " x " + Str(s->m_height) + ", not " + Str(row.width) + " x " +
                Str(row.height));
      if (s->m_xOrigin != row.originX || s->m_yOrigin != row.originY)
        Problem(at + ": origin (" + Str(s->m_xOrigin) + ", " + Str(s->m_yOrigin) + "), not (" + Str(row.originX) +
                ", " + Str(row.originY) + ")");
      if (s->m_numb != row.frames) Problem(at + ": " + Str(s->m_numb) + " frames, not " + Str(row.frames));
    }
  }

  void CheckSounds() {
    const GameRows<GameSoundRow> rows = GameResources_Sounds();
    if (Sound_AssetCount() != static_cast<int32_t>(rows.size()))
      Problem("sounds: " + Str(Sound_AssetCount()) + " entries, not " + Str(static_cast<int64_t>(rows.size())));
    for (const GameSoundRow& row : rows) {
      const std::string at = Entry("sound", row.index, row.name);
      const AudioSound* s = row.index < Sound_AssetCount() ? Sound_Get(row.index) : nullptr;
      if (!s) {
        Problem(at + ": missing");
        continue;
      }
      const char* name = Sound_GetName(row.index);
      if (!name || std::strcmp(name, row.name) != 0) {
        Problem(at + ": named " + (name ? name : "nothing"));
        continue;
      }
      if (s->audioGroup != 0) Problem(at + ": in audio group " + Str(s->audioGroup) + ", not 0");
      // The expected format is the table's. Music written as WAV images because no encoder was
      // given is therefore reported here.
      const bool ogg = row.format == GameSoundFormat::Ogg;
      if (s->compressed != ogg) Problem(at + (ogg ? ": not Ogg Vorbis" : ": not a WAV image"));
      const uint8_t* data = s->data;
      // The data starts with its length as a 32-bit number; the sound's own bytes begin at offset
      // 4, where the magic is looked for.
      const uint32_t length = data ? GameFile_ReadU32(data) : 0;
      const char* magic = ogg ? "OggS" : "RIFF";
      // The order of the tests matters: the null test guards the pointer, and the length test
      // makes sure the four magic bytes exist before they are compared. A length of 44 is refused,
      // 45 goes on to the comparison.
      if (!data || length <= 44 || std::memcmp(data + 4, magic, 4) != 0) Problem(at + ": no sound data");
    }
  }

  void CheckFonts() {
    const GameRows<GameFontRow> rows = GameResources_Fonts();
    if (Font_Count() != static_cast<int32_t>(rows.size()))
      Problem("fonts: " + Str(Font_Count()) + " entries, not " + Str(static_cast<int64_t>(rows.size())));
    for (const GameFontRow& row : rows) {
      const std::string at = Entry("font", row.index, row.name);
      const CFontCV* font = row.index < Font_Count() ? Font_Get(row.index) : nullptr;
      const char* name = font ? Font_GetName(row.index) : nullptr;
      if (!font || !name) {
        Problem(at + ": missing");
        continue;
      }
      if (std::strcmp(name, row.name) != 0) {
        Problem(at + ": named " + name);
        continue;
      }
      std::vector<int32_t> needed;
      // Codes 32 to 126, the 95 printable ASCII characters, are required of every font.
      for (int32_t c = 32; c < 127; ++c) needed.push_back(c);
      // Fonts that show the option texts also need each character of those texts. They are decoded
      // from UTF-8, with the read moving the pointer on to the next character until the
      // terminating zero.
      if (row.optionTexts)
        for (const char* text : kGameOptionTexts)
          for (const char* p = text; *p != 0;) needed.push_back(static_cast<int32_t>(UTF8_ReadChar(&p)));
      for (int32_t c : needed) {
        const FontGlyph* g = font->GetGlyph(c);
        // A glyph that stands for a different character counts as missing, so a substitute
        // returned by the lookup does not pass.
        if (!g || static_cast<int32_t>(g->character) != c) Problem(at + ": no glyph for U+" + Hex(c));
      }
    }
  }

  void CheckRooms() {
    const GameRows<GameRoomRow> rows = GameResources_Rooms();
    if (Room_Count() != static_cast<int32_t>(rows.size()))
      Problem("rooms: " + Str(Room_Count()) + " entries, not " + Str(static_cast<int64_t>(rows.size())));
    for (const GameRoomRow& row : rows) {
      const std::string at = Entry("room", row.index, row.name);
      const CRoom* r = row.index < Room_Count() ? Room_Get(row.index) : nullptr;
      const char* name = r ? Room_GetName(row.index) : nullptr;
      if (!r || !name) {
        Problem(at + ": missing");
        continue;
      }
      if (std::strcmp(name, row.name) != 0) {
        Problem(at + ": named " + name);
        continue;
      }
      if (r->m_width != row.width || r->m_height != row.height || r->m_speed != row.speed)
        Problem(at + ": " + Str(r->m_width) + " x " + Str(r->m_height) + " at speed " + Str(r->m_speed));
      if (r->m_colour != row.colour || !r->m_showColour)
        Problem(at + ": clears to " + Str(r->m_colour) + (r->m_showColour ? "" : " (not shown)"));
      // The writer gives each room a single empty instance layer, since the creation codes build
      // the scenes.
      if (!r->m_instanceEntries.empty()) Problem(at + ": has placed instances");
      const int32_t expected = NativeCodeTable_IndexOf(m_code, row.creationCode);
      const char* got = r->m_pCreationCode ? r->m_pCreationCode->m_pName : nullptr;
      // Three cases: code absent from the table and from the room is only a note; absent from the
      // table but named by the room is a problem; present in the table, the room must name exactly
      // that function.
      if (expected < 0) {
        Note(at + ": the code table has no " + row.creationCode + " yet");
        if (got) Problem(at + std::string(": creation code ") + got + ", which the code table lacks");
      } else if (!got || std::strcmp(got, row.creationCode) != 0) {
        Problem(at + ": creation code " + (got ? got : "none") + ", not " + row.creationCode);
      }
    }
  }

  void CheckScripts() {
    std::vector<std::string> expected;
    // Collected in code-index order, which is the order the script entries are expected in: the
    // n-th match must be script n. The null test comes first because a table entry may have no
    // name.
    for (uint32_t i = 0; i < m_code.count; ++i)
      if (m_code.entries[i].name && std::strncmp(m_code.entries[i].name, "csl_Script", 10) == 0)
        expected.push_back(m_code.entries[i].name);
    if (Script_GetCount() != static_cast<int32_t>(expected.size()))
      Problem("scripts: " + Str(Script_GetCount()) + " entries, not " + Str(static_cast<int64_t>(expected.size())));
    for (size_t i = 0; i < expected.size(); ++i) {
      const CScript* s = Script_Get(static_cast<int32_t>(i));
      const int32_t codeIndex = NativeCodeTable_IndexOf(m_code, expected[i].c_str());
      const bool constructor = expected[i] == "csl_Script_Easing";
      // The top bit of the code index marks a constructor and the other 31 bits hold the index. A
      // constructor at code 5 is stored as 0x80000005: the mask gives back 5, and the bit must be
      // set for that script and clear for the others.
      if (!s || !s->m_pName || expected[i] != s->m_pName || (s->m_codeIndex & 0x7FFFFFFF) != codeIndex ||
          ((s->m_codeIndex & 0x80000000) != 0) != constructor)
        Problem("script " + Str(static_cast<int64_t>(i)) + " " + expected[i] + ": missing or wrong");
    }
    const std::vector<int32_t> glob = GameData_GlobalInit(m_code);
    // A negative count is taken as zero, so the range's end never lies before its start.
    std::vector<int32_t> got(g_GlobalInitCodes.indices, g_GlobalInitCodes.indices + std::max(0, g_GlobalInitCodes.count));
    // Runs to the end of the longer list, with -1 standing for an absent entry. If codes 4 and 9
    // are wanted and only 4 is there, position 1 reports code -1, not 9.
    for (size_t i = 0; i < glob.size() || i < got.size(); ++i) {
      const int32_t want = i < glob.size() ? glob[i] : -1;
      const int32_t have = i < got.size() ? got[i] : -1;
      if (want == have) continue;
      // The index is tested before use because -1 would read outside the table when the file lists
      // more codes than wanted.
      const char* wantName = want >= 0 ? m_code.entries[want].name : "nothing";
      Problem("global initialisation " + Str(static_cast<int64_t>(i)) + ": code " + Str(have) + ", not " +
              Str(want) + " " + wantName);
    }
  }

 private:
  static std::string Hex(int32_t c) {
    char text[16];
    // Pads to at least four digits, as code points are usually written: 65 gives 0041, while
    // larger values keep all their digits.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
    return text;
  }

  const NativeCodeTable& m_code;
  GameDataCheckResult& m_out;
  GameHeader m_header;
  bool m_hasHeader = false;
  std::string m_seen;
};

}  // namespace

// Works on the engine's global tables, so whatever the process had loaded in them is gone
// afterwards; only the native code table in use before is put back. Failures come back as problems
// in the result, and an empty problem list means the file matched.
GameDataCheckResult GameData_Check(const uint8_t* bytes, size_t size, const std::string& name,
                                   const NativeCodeTable& code) {
  GameDataCheckResult result;
  const NativeCodeTable* previous = Code_GetNativeTable();
  ResetEngineTables();
  // The table must be set before the link is created and before any chunk is read: Read takes
  // nothing from the code chunk, and the comparisons expect events and rooms to carry this table's
  // function names.
  Code_SetNativeTable(&code);
  Code_CreateNativeLink();
  Sound_SetAudioEnabled(true);
  {
    GameImage image;
    GameFileError error;
    Checker check(code, &result);
    if (!image.LoadBytes(bytes, size, name, &error)) {
      check.Problem("the file does not read: " + error.Text());
    } else {
      // The engine's current image points at a local object, so it has to be cleared again before
      // this block ends.
      WAD_SetImage(&image);
      if (check.Read(image)) {
        check.CheckHeader();
        check.CheckObjects();
        check.CheckSprites();
        check.CheckSounds();
        check.CheckFonts();
        check.CheckRooms();
        check.CheckScripts();
      }
    }
    // Done inside the block, while the image still exists, so that no table entry outlives the
    // bytes it may refer to.
    ResetEngineTables();
    WAD_SetImage(nullptr);
  }
  // The code table and link go only after the objects, rooms and scripts that refer to code have
  // been freed, and before the caller's table is restored.
  Code_FreeTable();
  Code_FreeNativeLink();
  Code_SetNativeTable(previous);
  return result;
}
