// The game's data file (see GameData.h).
#include "GameData.h"

#include <stdexcept>

#include "DataFile/DataFileChunks.h"
#include "DataFile/ExtensionChunk.h"
#include "DataFile/FontChunk.h"
#include "DataFile/GameArt.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/SDFShaders.h"
#include "DataFile/ScriptChunks.h"
#include "DataFile/ShaderChunk.h"
#include "DataFile/SoundChunks.h"
#include "DataFile/SpriteChunk.h"
#include "GameResources.h"
#include "GameSounds.h"
#include "Object/Object_Class.h"

namespace {

// Event names as the compiled handlers' names spell them.
const struct {
  const char* name;
  int32_t type;
} kEventNames[] = {
    {"Create", EVENT_CREATE},   {"Destroy", EVENT_DESTROY},       {"Alarm", EVENT_ALARM},
    {"Step", EVENT_STEP},       {"Collision", EVENT_COLLISION},   {"Keyboard", EVENT_KEYBOARD},
    {"Mouse", EVENT_MOUSE},     {"Other", EVENT_OTHER},           {"Draw", EVENT_DRAW},
    {"KeyPress", EVENT_KEYPRESS}, {"KeyRelease", EVENT_KEYRELEASE}, {"Trigger", EVENT_TRIGGER},
    {"CleanUp", EVENT_CLEANUP}, {"Gesture", EVENT_GESTURE},       {"PreCreate", EVENT_PRE_CREATE},
};

// The game's header: a 1280 x 720 window at 60 frames per second, the rooms
// in table order.
void WriteHeader(DataFileWriter& writer) {
  GameHeaderFields h;
  h.dataVersion = kGameDataVersion;
  h.configName = "Default";
  h.gameName = kGameDataName;
  h.displayName = kGameDataName;
  h.gameId = kGameDataId;
  h.windowWidth = 1280;
  h.windowHeight = 720;
  h.infoFlags = 0;     // windowed
  h.featureFlags = 0;  // no optional features
  h.gameSpeed = 60;
  for (const GameRoomRow& r : GameResources_Rooms()) h.roomOrder.push_back(r.index);
  writeGameHeader(writer, h);
}

// The game's options: cursor shown, Alt+Enter toggles full screen, array
// copy-on-write on; the version numbers as constants.
void WriteOptions(DataFileWriter& writer) {
  OptionsFields o;
  o.flags = (1ull << 4) | (1ull << 9) | (0x1full << 10) | (1ull << 16) | (1ull << 18) | (1ull << 29);
  o.windowColour = 0x000000;
  o.constants = {{"@@VersionMajor", "1"}, {"@@VersionMinor", "0"}, {"@@VersionBuild", "0"}, {"@@VersionRevision", "0"}};
  writeOptions(writer, o);
}

// Every sound in audio group 0, its data entry at its own index: effects as
// WAV images, music as Ogg Vorbis played compressed.
void WriteSounds(DataFileWriter& writer, const GameDataOptions& options) {
  SoundChunkFields sounds;
  std::vector<std::optional<std::vector<uint8_t>>> data;
  for (const GameSoundRow& s : GameResources_Sounds()) {
    const bool ogg = s.format == GameSoundFormat::Ogg && !options.oggEncode.empty();
    SoundEntryFields e;
    e.fileName = std::string(s.name) + (ogg ? ".ogg" : ".wav");
    e.kind = ogg ? 102 : 101;
    e.volume = 1.0f;
    e.audioGroup = 0;
    e.dataIndex = s.index;
    sounds.entries.push_back(e);
    data.push_back(ogg ? GameSounds_Ogg(s, options.oggEncode, options.scratch) : GameSounds_Wav(s));
  }
  if (options.edits.sounds) options.edits.sounds(sounds);
  writeSoundChunk(writer, sounds);
  writeAudioGroupChunk(writer, {"audiogroup_default"});
  writeAudioDataChunk(writer, data);
}

void WriteObjects(DataFileWriter& writer, const NativeCodeTable& code, const GameDataOptions& options) {
  ObjectChunkFields objects;
  for (const GameObjectRow& row : GameResources_Objects()) {
    ObjectEntryFields& o = objects.add(row.name);
    o.sprite = row.sprite;
    o.visible = row.visible;
    o.persistent = row.persistent;
    o.parent = row.parent;
    for (const GameObjectEvent& e : GameData_ObjectEvents(code, row.name))
      o.events.push_back(ObjectEventFields{e.type, e.subtype, e.codeIndex, 1});
  }
  if (options.edits.objects) options.edits.objects(objects);
  writeObjectChunk(writer, objects, kGameDataVersion);
}

// Each room: the room's size, speed and colour, one empty instance layer, its
// creation code; nothing placed (the creation codes create the scenes).
void WriteRooms(DataFileWriter& writer, const NativeCodeTable& code, const GameDataOptions& options) {
  RoomChunkFields rooms;
  int32_t layerId = 1;
  for (const GameRoomRow& row : GameResources_Rooms()) {
    RoomEntryFields& r = rooms.add(row.name);
    r.caption = "";
    r.width = row.width;
    r.height = row.height;
    r.speed = row.speed;
    r.colour = row.colour;
    r.showColour = true;
    r.creationCode = NativeCodeTable_IndexOf(code, row.creationCode);
    r.layers.push_back(RoomLayerFields::Instances("Instances", layerId++, 0, {}));
  }
  if (options.edits.rooms) options.edits.rooms(rooms);
  writeRoomChunk(writer, rooms, kGameDataVersion);
}

// The bytecode chunks: the code chunk names each compiled function (no
// instructions: the code is native), in code-index order. The variable and
// function chunks stay empty: the compiled code links its names through the
// code table itself (Code_SetNativeTable), and a name listed here without a
// reference would only be looked up and refused.
void WriteCodeChunks(DataFileWriter& writer, const NativeCodeTable& code) {
  std::vector<CodeEntryFields> entries;
  for (uint32_t i = 0; i < code.count; ++i) entries.push_back(CodeEntryFields{code.entries[i].name, {}});
  CodeLayout layout = writeCode(writer, entries);
  writeVariables(writer, &layout, VariablesFields{});
  writeFunctions(writer, layout, {}, true);
}

}  // namespace

bool GameData_ParseEventName(const std::string& codeName, std::string* object, int32_t* type, int32_t* subtype) {
  static const std::string kPrefix = "csl_Object_";
  if (codeName.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const size_t last = codeName.rfind('_');
  if (last == std::string::npos || last + 1 >= codeName.size() || last <= kPrefix.size()) return false;
  const std::string number = codeName.substr(last + 1);
  if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return false;
  const size_t before = codeName.rfind('_', last - 1);
  if (before == std::string::npos || before < kPrefix.size() + 1) return false;
  const std::string event = codeName.substr(before + 1, last - before - 1);
  for (const auto& e : kEventNames) {
    if (event != e.name) continue;
    *object = codeName.substr(kPrefix.size(), before - kPrefix.size());
    *type = e.type;
    *subtype = std::stoi(number);
    return !object->empty();
  }
  return false;
}

std::vector<GameObjectEvent> GameData_ObjectEvents(const NativeCodeTable& code, const std::string& object) {
  std::vector<GameObjectEvent> out;
  for (uint32_t i = 0; i < code.count; ++i) {
    if (!code.entries[i].name) continue;
    GameObjectEvent e;
    std::string owner;
    if (!GameData_ParseEventName(code.entries[i].name, &owner, &e.type, &e.subtype) || owner != object) continue;
    e.codeIndex = static_cast<int32_t>(i);
    e.codeName = code.entries[i].name;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<int32_t> GameData_GlobalInit(const NativeCodeTable& code) {
  return scriptChunksFromCode(code).globalInit;
}

// The game's script library as an extension package of one script file: its
// string_split is reached by id through the extension function table (the
// save library's ini helpers call it so), which runs the compiled
// "csl_Script_string_split".
void WriteExtensions(DataFileWriter& writer) {
  ExtensionChunkFields extn;
  ExtensionPackageFields& library = extn.add("ScriptLibrary");
  ExtensionFileFields& file = library.files.emplace_back().emplace();
  file.fileName = "ScriptLibrary.csl";
  file.functions = {ExtensionFunctionFields{"string_split", 0, 11, 1, "string_split", {1, 1}}};
  writeExtensionChunk(writer, extn);
}

void GameData_Write(DataFileWriter& writer, const NativeCodeTable& code, const GameDataOptions& options) {
  WriteHeader(writer);
  WriteOptions(writer);
  writeLanguage(writer, LanguageFields{});
  writeTags(writer, TagsFields{});
  writeFeatures(writer, {});
  WriteExtensions(writer);
  WriteSounds(writer, options);
  // The sprites, their page entries, the default texture group and the
  // fallback image; the pages follow the code, after every page entry.
  const GameArtLayout art = writeGameArt(writer, options.edits.sprites);
  // The game's own drawing uses the built-in shaders; the chunk holds the
  // distance-field text shaders the runner looks up by name.
  ShaderChunkFields shaders;
  addSDFShaders(shaders);
  writeShaderChunk(writer, shaders);
  // The fonts, on the page entries of their glyph sheets.
  writeGameFonts(writer, art, options.edits.fonts);
  WriteObjects(writer, code, options);
  WriteRooms(writer, code, options);
  writeScripts(writer, scriptChunksFromCode(code, {"csl_Script_Easing"}).scripts);
  std::vector<int32_t> globalInit = GameData_GlobalInit(code);
  if (options.edits.globalInit) options.edits.globalInit(globalInit);
  writeGlobalInit(writer, globalInit);
  WriteCodeChunks(writer, code);
  writeGameArtPages(writer);
  writer.addStringTable();
}
