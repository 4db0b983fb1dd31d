// Loading the game data file: the file, the header pass, the chunk pass and
// the loader's own chunk readers.
#include "Runner/Runner_Load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Background/Background_Main.h"
#include "Base/Base_CommandLine.h"
#include "Debug/Debug_Overlay.h"
#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Base/IniFile.h"
#include "Code/Code_Bytecode.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "DataFile/DataFile_DebugInfo.h"
#include "Extension/Extension_Main.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Effects.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Dialogs.h"
#include "FileSystem/FileSystem.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Texture.h"
#include "Language/Language_Manager.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Startup.h"
#include "Option/Option_Main.h"
#include "Particle/Particle_Main.h"
#include "Path/Path_Main.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Base/Base_System.h"
#include "Run/Run_Main.h"
#include "Run/Run_StartUp.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Tags/TagManager.h"
#include "TimeLine/TimeLine_Main.h"
#include "Timing/FrameTimer.h"
#include "Variable/Variable_BuiltIn.h"
#include "Variable/Variable_Global.h"

// Holds the requested path until RunnerLoadGame replaces it with the resolved one.
// Runner_FreeGameData clears it, so a later load without a new name goes to the file picker.
std::string g_GameFilePath;
// Owned here: ReadOptionsFile deletes the old object before reading the next file, and
// Runner_FreeGameData deletes the last one. Null when the game has no options file.
IniFile* g_pOptionsIni = nullptr;
std::string g_OptionsPath;
OrientationOptions g_Orientation;
// Holds bare pointers to names that FEAT_Load takes from the chunk, so the list is emptied before
// the image is freed.
std::vector<const char*> g_FeatureNames;

namespace {

// Cleared at the start of RunnerLoadGame, ReadHeaderChunks and LoadGameChunks, so it describes the
// latest of these passes. Read it before starting the next one.
std::string s_loadError;
bool s_noExternalCalls = false;

// Stores the error's text and returns false, so that the header pass can report and leave in one
// statement.
bool Failed(const GameFileError& error) {
  s_loadError = error.Text();
  return false;
}

// The folder part of a path ("" when it has no separator): before the last
// '/', else the last '\'.
std::string FolderOf(const std::string& path) {
  // A '/' wins even when a '\' comes later: "a/b\c" gives "a", while "a\b\c", with no '/', gives
  // "a\b".
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void SetWorkingDirectoryFrom(const std::string& path) {
  // The separator is put back because FolderOf cuts it off. A bare file name has no folder and
  // passes null.
  std::string folder = FolderOf(path);
  LoadSave_SetWorkingDirectory(folder.empty() ? nullptr : (folder + "/").c_str());
}

int32_t TagValue(const GameChunk& chunk) { return static_cast<int32_t>(GameFile_ReadU32(reinterpret_cast<const uint8_t*>(chunk.tag))); }

}  // namespace

const std::string& Runner_GetLoadError() { return s_loadError; }

// Either source is enough: the header's flag, known after ReadHeaderChunks, or the command line's
// setting, which holds before any header is read.
bool Runner_NoExternalCalls() { return s_noExternalCalls || g_CommandLine.steam; }

// ---------------------------------------------------------------------------
// Finding and reading the file

std::string Runner_PickGameFile() {
  // An empty result stands both for a picker that returned false and for a choice that cannot be
  // read; RunnerLoadGame answers either with NoGameFile.
  std::string path;
  if (!InputQuery_PickFile(false, kRunner_GameFileFilter, "", "", "", &path)) return std::string();
  // A picker may hand back a name that is no file (or no longer one).
  if (!FileSystem_IsReadableFile(path.c_str())) {
    g_pDebugConsole->Output("The chosen game file cannot be read: %s\n", path.c_str());
    return std::string();
  }
  return path;
}

void Runner_ReadStartupOptions(IniFile* options) {
  // Called even with null options, before the early return, so the option code also learns that
  // there is no file.
  Options_ReadStartupFile(options);
  if (!options) return;
  // A key that is absent leaves the setting as it was. "True" and "False" must match exactly in
  // case; other text is taken as a number, so "1" sets the flag and "0" clears it.
  auto flag = [&](const char* key, bool* out) {
    IniKey* k = options->GetValue("DEFAULT", key);
    if (!k) return;
    if (k->value == "True") *out = true;
    else if (k->value == "False") *out = false;
    else *out = CommandLine_ToInteger(k->value) != 0;
  };
  flag("OrientLandscape", &g_Orientation.landscape);
  flag("OrientLandscapeFlipped", &g_Orientation.landscapeFlipped);
  flag("OrientPortrait", &g_Orientation.portrait);
  flag("OrientPortraitFlipped", &g_Orientation.portraitFlipped);
  if (IniKey* k = options->GetValue("DEFAULT", "Debug")) {
    const int v = CommandLine_ToInteger(k->value);
    // The file has the last word over the debug mode set earlier. A value of 0 turns the mode off
    // but leaves the overlay flags and an installed assertion handler as they are.
    g_CommandLine.debugMode = v != 0;
    if (v != 0) {
      g_DebugOverlayFlags = kDebugFlags_Debug;
      g_CommandLine.physicsAssertionHookInstalled = true;
      Physics_InstallAssertHandler();
    }
  }
  if (IniKey* k = options->GetValue("DEFAULT", "Trace")) g_CommandLine.trace = CommandLine_ToInteger(k->value) != 0;
}

namespace {

// The options file beside the game file, when there is one.
void ReadOptionsFile(const std::string& gamePath) {
  // A second game can be loaded in the same process, so the previous game's options go first.
  // Without this, a game with no options file would run with those of the one before.
  delete g_pOptionsIni;
  g_pOptionsIni = nullptr;
  g_OptionsPath.clear();
  std::string folder = FolderOf(gamePath);
  g_pQuietConsole->Output("ZAR Game launching. Game file: %s\n", gamePath.c_str());
  // For a bare file name the folder is empty and the joined path would be "/options.ini" in the
  // root, so no options file is looked for.
  const bool hasSeparator = gamePath.find_first_of("/\\") != std::string::npos;
  if (hasSeparator) {
    g_OptionsPath = folder + "/options.ini";
    g_pQuietConsole->Output("Checking if INIFile exists at %s\n", g_OptionsPath.c_str());
    if (LoadSave_FileExists(g_OptionsPath.c_str())) {
      g_pQuietConsole->Output("INIFile %s Exists, loading....\n", g_OptionsPath.c_str());
      int size = 0;
      if (void* text = LoadSave_ReadFile(g_OptionsPath.c_str(), &size)) {
        g_pOptionsIni = new IniFile();
        g_pOptionsIni->ParseText(static_cast<const char*>(text));
        MemoryManager_Free(text);
      }
    }
  }
  // Both calls also run with a null pointer when no file was read, so they have to accept one.
  LoadSave_ApplyOptionsFile(g_pOptionsIni);
  Runner_ReadStartupOptions(g_pOptionsIni);
}

// The text is printed; where there is a display it is also shown in the
// dialog layer's message box (the window, and with it the window layer's box,
// does not exist yet), which waits for the player. A headless run, or one
// without a display, only prints it: nobody could answer a box there.
void ShowGameNotFound(std::string text) {
  // At most 1,023 bytes, cut before a character, not inside one.
  if (text.size() > 1023) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts at
    // byte 1022, byte 1023 is a continuation, so the cut moves back to 1022 and the character is
    // dropped whole.
    size_t cut = 1023;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  g_pOutputConsole->Output("%s\n", text.c_str());
  if (g_CommandLine.headless) return;
  IDialogBackend* dialogs = InputQuery_Backend();
  // The backend called "null" stands for having no display; the text has been printed by then, so
  // nothing is lost by leaving here.
  if (std::strcmp(dialogs->Name(), "null") == 0) return;
  const char* caption = Window_GetCaption();
  InputQuery_ShowMessage(*caption ? caption : "Corvid", text.c_str());
}

}  // namespace

// Settles where the game comes from, then sets the paths, reads the options and debug side files,
// and loads the image. The source is the data inside the native link if there is any, else the
// path already set, else the picker. The chunks are not looked at here: ReadHeaderChunks and
// LoadGameChunks do that afterwards.
LoadGameStatus RunnerLoadGame() {
  s_loadError.clear();
  g_pQuietConsole->Output("RunnerLoadGame: %s\n", g_GameFilePath.c_str());
  // Created first because a link that carries game data overrules a path given by the user.
  NativeCodeLink* link = Code_CreateNativeLink();

  std::string chosen;
  bool fromLink = false;
  if (link && link->gameData) {
    // Data inside the program has no file of its own. The executable's path takes that role, so
    // options.ini is looked for beside the executable.
    chosen = Platform_GetExecutablePath();
    fromLink = true;
  } else if (!g_GameFilePath.empty()) {
    SetWorkingDirectoryFrom(g_GameFilePath);
    LoadSave_SetGameFileName(g_GameFilePath.c_str());
    char resolved[kLoadSave_PathSize];
    // Starts empty so that a resolver that writes nothing can be told apart, in which case the
    // path is used as it was given.
    resolved[0] = 0;
    if (LoadSave_FileExists(g_GameFilePath.c_str())) {
      LoadSave_ResolveBundlePath(resolved, sizeof resolved, g_GameFilePath.c_str());
    } else {
      LoadSave_ResolveSavePath(resolved, sizeof resolved, g_GameFilePath.c_str());
      g_pQuietConsole->Output("not in bundle");
    }
    chosen = resolved[0] ? resolved : g_GameFilePath;
    g_pQuietConsole->Output("RunnerLoadGame() - %s\n", chosen.c_str());
  } else {
    // A headless run never opens the picker; without a path it ends with NoGameFile.
    chosen = g_CommandLine.headless ? std::string() : Runner_PickGameFile();
    if (chosen.empty()) {
      s_loadError = kRunner_NoGameFileText;
      return LoadGameStatus::NoGameFile;
    }
    g_pQuietConsole->Output("RunnerLoadGame() - %s\n", chosen.c_str());
  }
  g_GameFilePath = chosen;
  Variable_BuiltIn_InitWorkingDirectory(g_GameFilePath.c_str());
  // Set a second time because the resolved path can lie in another folder than the requested one.
  // The options and the debug file are looked up from this final path.
  SetWorkingDirectoryFrom(g_GameFilePath);
  LoadSave_SetGameFileName(g_GameFilePath.c_str());

  ReadOptionsFile(g_GameFilePath);

  // The debug side file, when there is one. A damaged one is left out: the
  // game runs without the debugger's source information.
  DebugInfo_Free();
  const std::string debugPath = DebugInfo_PathFor(g_GameFilePath);
  if (!fromLink && LoadSave_FileExists(debugPath.c_str())) {
    GameFileError error;
    if (!DebugInfo_Load(debugPath, &error))
      g_pDebugConsole->Output("Debug information not used: %s\n", error.Text().c_str());
  }

  g_pQuietConsole->Output("Reading File %s\n", g_GameFilePath.c_str());
  // An image that is already loaded is kept and not read again. That is also why the test further
  // down asks the image and not the result of this read.
  if (!g_GameImage.Loaded()) {
    GameFileError error;
    const bool read = fromLink ? g_GameImage.LoadBytes(link->gameData, link->gameDataSize, chosen, &error)
                               : g_GameImage.LoadFile(g_GameFilePath, &error);
    if (read) {
      g_pQuietConsole->Output("Loaded File %s(%d)\n", g_GameFilePath.c_str(), static_cast<int>(g_GameImage.Size()));
    } else {
      g_pOutputConsole->Output("FAILED to load File %s\n", g_GameFilePath.c_str());
      // Kept for Runner_GetLoadError; the player's message below names just the path.
      s_loadError = error.Text();
    }
  }
  if (!g_GameImage.Loaded()) {
    ShowGameNotFound("Unable to find game!!: " + g_GameFilePath);
    return LoadGameStatus::ReadFailed;
  }
  return LoadGameStatus::Loaded;
}

// ---------------------------------------------------------------------------
// Header pass

bool ReadHeaderChunks(const GameImage& image) {
  // The state of the previous game is reset before the first chunk, so a refused file leaves
  // g_GameHeaderRead false and an empty header rather than old values. The native-call settings
  // come next because Extension_Load may run during the walk.
  s_loadError.clear();
  g_GameHeaderRead = false;
  g_GameHeader = GameHeader{};
  g_GameStrings = GameStringTable{};
  s_noExternalCalls = false;
  Extension_Reset();
  DLL_SetNativeCallsOff(g_CommandLine.nativeCallsOff);
  DLL_SetRefuseLoads(g_CommandLine.wallpaper);
  // Hands over a pointer, not a copy: the image has to outlive it, and Runner_FreeGameData sets it
  // to null before freeing the image.
  WAD_SetImage(&image);
  GameFileError error;
  if (!GameFile_CheckForm(image, &error)) return Failed(error);

  GameChunkWalker walker(image);
  GameChunk chunk;
  std::vector<GameChunk> variables;  // VARI chunks met before the header
  bool extensionsRead = false;
  while (walker.Next(&chunk)) {
    if (chunk.Is("STRG")) {
      g_pQuietConsole->Output("ID_STRG\n");
      if (!ReadStringTable(image, chunk, &g_GameStrings, &error)) return Failed(error);
    } else if (chunk.Is("CODE")) {
      g_pQuietConsole->Output("Code_Load()\n");
    } else if (chunk.Is("VARI")) {
      g_pQuietConsole->Output("VARI_Load()\n");
      // The layout comes from the header: a VARI chunk before it waits for it.
      if (!g_GameHeaderRead) {
        // Reading it now would mean guessing between 12-byte and 20-byte entries. The chunk record
        // is set aside and read as soon as the header is known.
        variables.push_back(chunk);
      } else if (!VARI_Load(image, chunk, g_GameHeader.newLayout, &error)) {
        return Failed(error);
      }
    } else if (chunk.Is("EXTN")) {
      g_pQuietConsole->Output("Extension_Load()\n");
      if (!Extension_Load(image, chunk, &error)) return Failed(error);
      extensionsRead = true;
    } else if (chunk.Is("GEN8") || chunk.Is("GEN7") || chunk.Is("GENL")) {
      g_pQuietConsole->Output("Get Header Information\n");
      // Refused because the first header has already named the save area and chosen the layout for
      // variables that may have been linked since.
      if (g_GameHeaderRead) {
        return Failed(GameFileError{image.Name(), chunk.offset,
                                    "a second header chunk \"" + chunk.PrintableTag() + "\" (the file has one already)"});
      }
      if (!ReadGameHeader(image, chunk, g_CommandLine.inAWindow, &g_GameHeader, &error)) return Failed(error);
      g_GameHeaderRead = true;
      // Set before the waiting VARI chunks are linked below.
      g_VariableNewLayout = g_GameHeader.newLayout;
      s_noExternalCalls = (g_GameHeader.infoFlags & GameHeader::kInfoNoExternalCalls) != 0;
      // The game's name names its save area.
      LoadSave_SetProjectName(g_GameHeader.gameName, (g_GameHeader.infoFlags & GameHeader::kInfoRoamingSaves) != 0);
      GetSavePrePend();
      g_pQuietConsole->Output("InitCSLFunctions\n");
      InitCSLFunctions();
      for (const GameChunk& v : variables)
        if (!VARI_Load(image, v, g_GameHeader.newLayout, &error)) return Failed(error);
      variables.clear();
    }
  }
  // Next returns false both at the end of the file and at a damaged chunk, so the walker has to be
  // asked which it was.
  if (walker.Failed()) return Failed(walker.Error());
  if (!g_GameHeaderRead) {
    return Failed(GameFileError{image.Name(), image.Size(), "no header chunk (\"GEN8\") in the file"});
  }
  // Native functions are defined before the window exists, once the header
  // has named the save area, wherever the chunk lies: a library must not be
  // loaded from there.
  if (extensionsRead) Extension_PrepareNative();
  return true;
}

// ---------------------------------------------------------------------------
// Chunk pass

namespace {

// What DispatchChunk does with a tag. Skip and Keep both succeed without parsing: Skip passes over
// a known chunk, such as STRG and VARI, which the header pass has read, while Keep records it for
// another subsystem to pick up.
enum class Dispatch {
  Header,
  Options,
  Language,
  Skip,
  Keep,
  Scripts,
  GlobalInit,
  GameEnd,
  Tags,
  TexturePages,
  EmbeddedImages,
  TextureGroups,
  Code,
  Functions,
  Textures,
  NineSlice,
  Features,
  Sprites,
  Backgrounds,
  Shaders,
  Fonts,
  Paths,
  Timelines,
  ParticleEmitters,
  ParticleSystems,
  Effects,
};

struct DispatchEntry {
  const char* tag;
  Dispatch what;
};

// The dispatch table, in its order. Kept chunks belong to readers of other
// subsystems (sounds, sprites, rooms, ...), which take them from the loader.
constexpr DispatchEntry kDispatch[] = {
    {"GEN8", Dispatch::Header},       {"OPTN", Dispatch::Options},     {"LANG", Dispatch::Language},
    {"EXTN", Dispatch::Keep},         {"SOND", Dispatch::Keep},        {"AGRP", Dispatch::Keep},
    {"SPRT", Dispatch::Sprites},         {"BGND", Dispatch::Backgrounds},        {"PATH", Dispatch::Paths},
    {"SCPT", Dispatch::Scripts},      {"GLOB", Dispatch::GlobalInit},  {"SHDR", Dispatch::Shaders},
    {"FONT", Dispatch::Fonts},        {"TMLN", Dispatch::Timelines},        {"OBJT", Dispatch::Keep},
    {"FEDS", Dispatch::Effects},      {"ACRV", Dispatch::Keep},        {"SEQN", Dispatch::Keep},
    {"TAGS", Dispatch::Tags},         {"ROOM", Dispatch::Keep},        {"DAFL", Dispatch::Skip},
    {"EMBI", Dispatch::EmbeddedImages}, {"TPAG", Dispatch::TexturePages}, {"TGIN", Dispatch::TextureGroups},
    {"CODE", Dispatch::Code},         {"VARI", Dispatch::Skip},        {"FUNC", Dispatch::Functions},
    {"STRG", Dispatch::Skip},         {"TXTR", Dispatch::Textures},    {"AUDO", Dispatch::Keep},
    {"NINE", Dispatch::NineSlice},    {"PSYS", Dispatch::ParticleSystems}, {"PSEM", Dispatch::ParticleEmitters},
    {"FEAT", Dispatch::Features},     {"CVEN", Dispatch::GameEnd},     {"HELP", Dispatch::Skip},
    {"RASP", Dispatch::Skip},         {"PSPS", Dispatch::Skip},        {"STAT", Dispatch::Skip},
};

// Null for a tag that is not in the table, which the chunk pass counts as a failed load. A new
// chunk type therefore needs a row in the table even if it is merely to be skipped.
const DispatchEntry* FindDispatch(const GameChunk& chunk) {
  for (const DispatchEntry& e : kDispatch)
    if (chunk.Is(e.tag)) return &e;
  return nullptr;
}

// Empties what the chunk readers fill, so that a second load in one process does not add to the
// first. It has to run before the native link's globals are set up and before any chunk is
// dispatched.
void ResetResourceTables() {
  Sprite_ResetTable();
  Background_ResetAll();
  Shader_FreeAll();
  Path_FreeAll();
  Script_Init();
  Font_InitSystem();
  TimeLine_Init();
  g_EffectsManager.ResetDescriptions();
  Object_ResetAll();
  Room_ResetAll();
  Camera_ResetAll();
  GR_InitDefaultViewCamera();
  Tags_Reset();
  Options_Reset();
  Language_Free();
  CodeIndexList_Free(&g_GlobalInitCodes);
  CodeIndexList_Free(&g_GameEndCodes);
  g_PageTextures.clear();
  EmbeddedImages_Free();
  Particle_ClearShapeOverrides();
  // Emitter definitions make their types from slot 0 up.
  Particle_FreeRecords();
  TextureGroup_FreeAll();
  TextureEntry_ClearRegistry();
  g_FeatureNames.clear();
  DataFile_ClearKeptChunks(false);
}

// The header again, for the counters, the room order and the game speed.
bool ReadHeaderAgain(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // Read into a local first, so that a damaged header leaves the one from the header pass in
  // place.
  GameHeader header;
  if (!ReadGameHeader(image, chunk, g_CommandLine.inAWindow, &header, error)) return false;
  g_GameHeader = std::move(header);
  g_GameHeaderRead = true;
  // These values are set in the chunk pass because ResetResourceTables calls Room_ResetAll at its
  // start; set any earlier, they would come before that reset.
  Room_SetLastInstanceID(g_GameHeader.lastInstanceId);
  Room_SetLastTileID(g_GameHeader.lastTileId);
  Room_LoadOrder(g_GameHeader.roomOrder.data(), static_cast<int32_t>(g_GameHeader.roomOrder.size()));
  // A header that carries no speed leaves the frame timer's setting alone.
  if (g_GameHeader.hasGameSpeed) FrameTimer::SetFPS(g_GameHeader.gameSpeed);
  return true;
}

// Runs one chunk's reader; false with error filled for a damaged chunk.
bool DispatchChunk(const GameImage& image, const GameChunk& chunk, Dispatch what, const GameChunk* tpag,
                   GameFileError* error) {
  // Taken from the header pass, so the layout is known here even when CODE or FUNC comes before
  // GEN8 in the file.
  const bool newLayout = g_GameHeader.newLayout;
  switch (what) {
    case Dispatch::Header:
      return ReadHeaderAgain(image, chunk, error);
    case Dispatch::Options: {
      ChunkResult r = Options_ReadChunk(image, chunk, g_GameHeader.dataVersion, error);
      if (r == ChunkResult::Rejected) g_pDebugConsole->Output("Options chunk of an unknown version ignored\n");
      // Only damage stops the load. A rejected version is reported, and the game goes on without
      // that chunk's options.
      return r != ChunkResult::Damaged;
    }
    case Dispatch::Language:
      return Language_ReadChunk(image, chunk, error);
    case Dispatch::Skip:
      return true;
    case Dispatch::Keep:
      DataFile_KeepChunk(chunk);
      return true;
    case Dispatch::Scripts:
      return Script_Load(image, chunk, error);
    case Dispatch::GlobalInit:
      return GLOB_Load(image, chunk, error);
    case Dispatch::GameEnd:
      return CVEN_Load(image, chunk, error);
    case Dispatch::Tags:
      return Tags_ReadChunk(image, chunk, error) != ChunkResult::Damaged;
    case Dispatch::TexturePages:
      if (!TPAG_Load(image, chunk, error)) return false;
      // Registered and also kept, so later readers can still take the raw chunk.
      DataFile_KeepChunk(chunk);
      return true;
    case Dispatch::EmbeddedImages: {
      // A separate record, because false with an empty text means a version that is not read,
      // while false with a text means damage. The caller's error is written only for damage.
      GameFileError reason;
      if (EmbeddedImages_Load(image, chunk, &reason) || reason.what.empty()) {
        // (Another version is not read, and the load goes on.)
        Particle_RegisterShapeNames();
        return true;
      }
      *error = reason;
      return false;
    }
    case Dispatch::TextureGroups:
      if (!TextureGroups_Load(image, chunk, error)) return false;
      // Pages read before their groups: the groups take their slots now.
      if (!g_PageTextures.empty()) {
        TextureGroups_ResolvePages();
        TextureGroups_MarkTextures();
      }
      return true;
    case Dispatch::Code:
      return CODE_Fixup(image, chunk, newLayout, error);
    case Dispatch::Functions:
      return FUNC_Load(image, chunk, newLayout, error);
    case Dispatch::Textures:
      return TXTR_Load(image, chunk, tpag, error);
    case Dispatch::NineSlice:
      g_pDebugConsole->Output("Nine-slice resource type not handled yet\n");
      return true;
    case Dispatch::Features:
      return FEAT_Load(image, chunk, error);
    case Dispatch::Sprites:
      return Sprite_LoadChunk(image, chunk, error);
    case Dispatch::Backgrounds:
      return Background_Load(image, chunk, error);
    case Dispatch::Shaders:
      return Shader_LoadChunk(image, chunk, error);
    case Dispatch::Fonts:
      return Font_ReadChunk(image, chunk, g_GameHeader.dataVersion, error);
    case Dispatch::Paths:
      return Path_Load(image, chunk, error);
    case Dispatch::Timelines:
      return TimeLine_Load(image, chunk, error);
    case Dispatch::ParticleEmitters:
      return ParticleEmitter_LoadChunk(image, chunk, error);
    case Dispatch::ParticleSystems:
      return ParticleSystem_LoadChunk(image, chunk, error);
    case Dispatch::Effects:
      return Effects_ReadFEDS(image, chunk, error);
  }
  return true;
}

}  // namespace

// Runs the chunk pass on the global image, which RunnerLoadGame must have loaded.
bool LoadGameData() {
  g_pQuietConsole->Output("LoadGameData()\n");
  return LoadGameChunks(g_GameImage);
}

// Resets the tables, prepares the globals, reads the chunks in file order and then does the work
// that needs all of them. Once the walk has started there is no early return: a failure is noted
// in ok, and the closing steps still run, so the collector always leaves its load setting.
bool LoadGameChunks(const GameImage& image) {
  s_loadError.clear();
  g_pQuietConsole->Output("initialise everything! %p, %u\n", static_cast<const void*>(image.Base()),
                          static_cast<unsigned>(image.Size()));
  ResetResourceTables();

  NativeCodeLink* link = g_pNativeCodeLink;
  // Comes before the global object is created, since it takes the link's global count only while
  // that object does not exist.
  if (link) Runner_LinkGlobalVariables(link);
  GC_SetLoadGeneration(true);
  // Sized for the larger of the two counts; without a link the second one is 0.
  Variable_Global_CreateObject(std::max(g_VariableGlobalCount, link ? link->instanceVariableCount : 0));

  bool ok = true;
  GameFileError error;
  // The null error means a bad form is not reported here; ReadHeaderChunks does that. An image
  // that fails this test has no chunks read and leaves ok true.
  if (GameFile_CheckForm(image, nullptr) && image.Size() > 8) {
    GameChunkWalker walker(image, true);
    GameChunk chunk;
    GameChunk tpagChunk;  // the texture-page chunk met so far, for TXTR_Load
    const GameChunk* tpag = nullptr;
    while (walker.Next(&chunk)) {
      g_pQuietConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", chunk.PrintableTag().c_str(), chunk.size,
                              static_cast<double>(chunk.size) / (1024.0 * 1024.0));
      // Tested before the table lookup, so an empty chunk is harmless even when its tag is
      // unknown.
      if (chunk.size == 0) continue;
      const DispatchEntry* entry = FindDispatch(chunk);
      if (!entry) {
        g_pDebugConsole->Output("unknown Chunk %s:%d\n", chunk.PrintableTag().c_str(), TagValue(chunk));
        // The walk goes on after an unknown chunk, so each one is printed, but the load still
        // fails. The stored text is that of the first, because ok is false by the time the next is
        // met.
        if (ok) {
          s_loadError = GameFileError{image.Name(), chunk.offset, "unknown chunk \"" + chunk.PrintableTag() + "\""}.Text();
        }
        ok = false;
        continue;
      }
      if (!DispatchChunk(image, chunk, entry->what, tpag, &error)) {
        s_loadError = error.Text();
        ok = false;
        // A damaged chunk ends the walk at once, and its text replaces that of any unknown chunk
        // met before.
        break;
      }
      if (entry->what == Dispatch::TexturePages) {
        // Copied because the walker overwrites chunk on its next step, and tpag has to stay valid
        // until TXTR is read.
        tpagChunk = chunk;
        tpag = &tpagChunk;
      }
    }
    if (walker.Failed()) {
      s_loadError = walker.Error().Text();
      ok = false;
    }
    // The assets name their emitter definitions by number: checked once both
    // chunks are read, whichever came first.
    if (ok && !ParticleSystemAsset_CheckDefinitions(image, &error)) {
      s_loadError = error.Text();
      ok = false;
    }
  }

  Texture_FindFallback();
  Font_FindSDFShaders();
  // The returned count of unresolved functions is not used: the callee prints them, and the load
  // does not fail over them.
  if (link) Runner_BindCodeLink(link);
  // Names made from here on are the run's own: saved games carry them by name.
  Variable_MarkGameNames();
  GC_SetLoadGeneration(false);
  return ok;
}

// ---------------------------------------------------------------------------
// FUNC

bool FUNC_Load(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error) {
  // The reader's offsets count from the start of the chunk, so at is relative here, while the
  // references are positions in the whole file.
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  uint64_t at = 0;
  // The old layout has no count: the table fills the chunk, 12 bytes to an entry.
  const uint64_t entries = newLayout ? 0 : chunk.size / 12;
  if (newLayout) {
    if (!r.Count(0, &count, 12, "function table")) return false;
    at = 4;
  } else {
    count = static_cast<uint32_t>(entries);
  }
  // A chain cannot have more references than the file has words.
  const uint64_t maxReferences = image.Size() / 4;
  for (uint32_t i = 0; i < count; ++i, at += 12) {
    const char* name = nullptr;
    uint32_t occurrences = 0, reference = 0;
    if (!r.TextAt(at, &name, "function name", false) || !r.U32(at + 4, &occurrences, "occurrence count") ||
        !r.U32(at + 8, &reference, "first reference"))
      return false;
    int32_t id = -1;
    if (!Function_Find(name, &id)) {
      std::string text = GameFile_Format(kErrorUnknownFunction, name);
      if (text.size() > 1023) text.resize(1023);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Passed as an argument and not as the format, so a percent sign in a name from the file is
      // printed and not interpreted.
      return r.Fail(at, "%s", text.c_str());
    }
    // Also limits the loop below, where a distance of 0 would rewrite the same word again and
    // again.
    if (occurrences > maxReferences) {
      return r.Fail(at + 4, "function %s has %u references, more than the file has words", name, occurrences);
    }
    uint64_t offset = reference;
    for (uint32_t k = 0; k < occurrences; ++k) {
      // New layout: the word at the reference (and the one before it is read);
      // old layout: the word 4 bytes after it.
      const uint64_t word = newLayout ? offset : offset + 4;
      // The lower bound protects the read of the preceding word at word - 4. In the old layout
      // word is at least 4 anyway.
      if (word < 4 || !image.Has(word, 4)) {
        return r.Fail(at + 8, "reference %u of function %s at file offset %llu lies outside the file", k, name,
                      static_cast<unsigned long long>(word));
      }
      // Read before the write below, because the word that receives the id also holds the distance
      // to the next reference.
      const uint32_t old = image.U32(static_cast<size_t>(word));
      uint32_t value = static_cast<uint32_t>(id);
      if (newLayout && (image.U32(static_cast<size_t>(word - 4)) & 0xffff) == 0xfff5) value |= 0x06000000u;
      GameImage_Write32(image, word, value);
      // The sum wraps like a 32-bit address: from 0x200, a stored 0xFFFFFFF0 leads to 0x1F0, 16
      // bytes back.
      offset = static_cast<uint32_t>(offset + old);  // 32-bit offsets: a chain may run backwards
    }
  }
  if (!newLayout) return true;
  // The code locals follow the functions.
  return Code_LoadLocalNames(image, chunk.dataOffset + at, chunk.dataOffset + chunk.size, error);
}

// ---------------------------------------------------------------------------
// VARI

bool VARI_Load(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  // 32 bytes are the new layout's 12-byte head and one 20-byte entry. A shorter chunk counts as
  // having no variables: the name tables are sized to nothing and the load goes on.
  if (chunk.size < 32) {
    Variable_InitNameTables(0, 0);
    return true;
  }
  const uint64_t maxReferences = image.Size() / 4;
  // Both layouts walk their chains through this lambda and differ just in how many low bits hold
  // the distance. It patches the image as it goes, so a chain refused halfway leaves its earlier
  // references rewritten.
  auto link = [&](uint64_t at, const char* name, int32_t slot, uint32_t occurrences, uint32_t reference,
                  int distanceBits) {
    if (occurrences > maxReferences) {
      return r.Fail(at, "variable %s has %u references, more than the file has words", name, occurrences);
    }
    int64_t offset = reference;
    for (uint32_t k = 0; k < occurrences; ++k) {
      const int64_t word = offset + 4;
      // The offset is signed and 64 bits wide, so a backward step past the start of the file
      // appears as a negative number instead of wrapping to a large one.
      if (offset < 0 || !image.Has(static_cast<uint64_t>(word), 4)) {
        return r.Fail(at, "reference %u of variable %s at file offset %lld lies outside the file", k, name,
                      static_cast<long long>(word));
      }
      const uint32_t old = image.U32(static_cast<size_t>(word));
      GameImage_Write32(image, static_cast<uint64_t>(word),
                        (old & 0xF8000000u) | (static_cast<uint32_t>(slot) & 0x07FFFFFFu));
      // The distance to the next reference: the old word's low bits, signed.
      const int shift = 32 - distanceBits;
      // With 28 bits, an old word of 0x9FFFFFE8 shifted left by 4 and back gives -24, so the next
      // reference lies 24 bytes earlier. The left shift drops the kept top bits and brings the
      // distance's sign bit to the top.
      offset += static_cast<int32_t>(old << shift) >> shift;
    }
    return true;
  };
  auto unknown = [&](uint64_t at, const char* name) {
    std::string text = GameFile_Format(kErrorUnknownVariable, name);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return r.Fail(at, "%s", text.c_str());
  };

  if (newLayout) {
    uint32_t globals = 0, instances = 0, locals = 0;
    if (!r.U32(0, &globals, "global-variable count") || !r.U32(4, &instances, "instance-variable count") ||
        !r.U32(8, &locals, "local-variable maximum"))
      return false;
    if (instances == 0) instances = 2;
    // Keeps an absurd count from sizing the name tables, and from turning negative in the cast
    // below for a chunk under 2 GB.
    if (globals > chunk.size) return r.Fail(0, "global-variable count %u is larger than the chunk", globals);
    // The second size is the number of 20-byte entries after the head, rounded up: a 72-byte chunk
    // gives 79 / 20 = 3.
    Variable_InitNameTables(static_cast<int32_t>(globals), static_cast<int32_t>((chunk.size + 7) / 20));
    // The unsigned subtraction cannot wrap: the chunk has at least 32 bytes, and at moves on only
    // after a full entry was found to fit.
    for (uint64_t at = 12; chunk.size - at >= 20; at += 20) {
      uint32_t nameOffset = 0, occurrences = 0, reference = 0;
      if (!r.U32(at, &nameOffset, "variable name")) return false;
      // A name offset of 0 ends the table early, so bytes left over at the end of the chunk are
      // not taken for variables.
      if (nameOffset == 0) break;
      const char* name = nullptr;
      if (!r.Text(at, nameOffset, &name, "variable name", false) || !r.U32(at + 12, &occurrences, "occurrence count") ||
          !r.U32(at + 16, &reference, "first reference"))
        return false;
      const int32_t slot = Variable_ResolveName(name);
      if (slot < 0) return unknown(at, name);
      if (!link(at, name, slot, occurrences, reference, 28)) return false;
    }
    return true;
  }
  // The old layout has neither a head nor an end mark. Entries are read as long as 12 bytes
  // remain, and a shorter rest is ignored.
  for (uint64_t at = 0; chunk.size - at >= 12; at += 12) {
    const char* name = nullptr;
    uint32_t occurrences = 0, reference = 0;
    if (!r.TextAt(at, &name, "variable name", false) || !r.U32(at + 4, &occurrences, "occurrence count") ||
        !r.U32(at + 8, &reference, "first reference"))
      return false;
    const int32_t slot = Variable_FindOrAddName_Legacy(name);
    if (slot < 0) return unknown(at, name);
    if (!link(at, name, slot, occurrences, reference, 29)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CODE

bool CODE_Fixup(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  if (!r.Count(0, &count, 4, "code table")) return false;
  // New-layout code needs no opcode rewriting, so just its table is checked. For the old layout
  // the image is changed in place, and a second run would map opcodes that are already mapped, so
  // it may run once per loaded image.
  if (newLayout) return true;
  static constexpr uint8_t kNewOpcode[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                             20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = 0, length = 0;
    if (!r.U32(4 + 4ull * i, &entry, "code entry offset") || !r.FileU32(uint64_t(entry) + 4, &length, "code length"))
      return false;
    const uint64_t start = uint64_t(entry) + 8;
    // Checked for the whole entry at once, which lets the inner loop look just at the distance to
    // the entry's end.
    if (!image.Has(start, length)) {
      return r.FailAtFile(entry, "code entry %u of %u bytes runs past the end of the file", i, length);
    }
    for (uint64_t pc = 0; pc < length;) {
      if (length - pc < 4) return r.FailAtFile(start + pc, "code entry %u ends inside an instruction", i);
      const uint32_t word = image.U32(static_cast<size_t>(start + pc));
      const uint32_t top = word >> 24;
      const uint32_t opcode = kNewOpcode[top & 0x1f];
      // Replaces the low five bits of the top byte and keeps its upper three, so the 0x40 bit
      // tested below survives in the image.
      uint32_t rewritten = (word & ~(0x1fu << 24)) | (opcode << 24);
      // Several old opcodes share the new opcode 21, so what told them apart moves into bits 8 to
      // 15: a top byte of 0x13 stores 0x13 - 0x10 = 3 there.
      if (opcode == 21) rewritten = (rewritten & ~0xff00u) | (((top - 0x10) & 0xff) << 8);
      GameImage_Write32(image, start + pc, rewritten);
      // Steps over the operand when the 0x40 bit says there is one; its size follows from bits 16
      // to 23. Taking operand bytes for an instruction would corrupt them. The step is at least 4,
      // so the loop always ends.
      pc += 4 + ((top & 0x40) ? VM_OperandSize((word >> 16) & 0xff) : 0);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// TXTR and TPAG

bool TPAG_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  if (!r.Count(0, &count, 4, "texture page table")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 0;
    if (!r.U32(4 + 4ull * i, &at, "texture page entry offset")) return false;
    const TexturePageEntry* entry = TexturePageEntry_At(image, at);
    if (!entry) {
      return r.Fail(4 + 4ull * i, "texture page entry %u at file offset %u does not lie inside the file (or is not at an even offset)",
                    i, at);
    }
    // The registry is given a pointer and not a copy, so the registry is cleared before the image
    // is freed at shutdown.
    TextureEntry_Register(entry);
  }
  return true;
}

bool TXTR_Load(const GameImage& image, const GameChunk& chunk, const GameChunk* tpag, GameFileError* error) {
  // Works in stages: read all texture records, check all page entries, then create the textures
  // and rewrite the entries' page numbers. Nothing outside the locals is changed before the checks
  // are done.
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  if (!r.Count(0, &count, 4, "texture table")) return false;
  std::vector<TexturePageRecord> pages;
  pages.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = 0;
    if (!r.U32(4 + 4ull * i, &entry, "texture entry offset")) return false;
    if (!image.Has(entry, 28)) return r.FailAtFile(entry, "texture %u: its record lies outside the file", i);
    TexturePageRecord e{};
    e.flags = image.U32(entry);
    e.mipLevels = image.U32(entry + 4);
    e.length = image.U32(entry + 8);
    e.width = static_cast<uint16_t>(image.U32(entry + 12));
    e.height = static_cast<uint16_t>(image.U32(entry + 16));
    e.groupFileNumber = image.U32(entry + 20);
    e.dataOffset = image.U32(entry + 24);
    // An offset of 0 means that the image is not in this file, so there is no range to check; the
    // length is then ignored when the texture is created.
    if (e.dataOffset != 0 && !image.Has(e.dataOffset, e.length)) {
      return r.FailAtFile(uint64_t(entry) + 24, "texture %u: image of %u bytes at file offset %u lies outside the file",
                          i, e.length, e.dataOffset);
    }
    pages.push_back(e);
  }
  // The page entries are checked before any slot is made, so a damaged
  // chunk leaves the table as it was.
  std::vector<uint8_t*> numbers;
  // Without a texture-page chunk the list stays empty and no page numbers are rewritten.
  if (tpag) {
    ChunkReader t(image, *tpag, error);
    uint32_t entries = 0;
    if (!t.Count(0, &entries, 4, "texture page table")) return false;
    numbers.reserve(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t entry = 0;
      if (!t.U32(4 + 4ull * i, &entry, "texture page entry offset")) return false;
      if (!TexturePageEntry_At(image, entry))
        return t.Fail(4 + 4ull * i, "texture page entry %u at file offset %u does not lie inside the file", i, entry);
      // Bytes 20 and 21 of an entry hold its page number. The const is cast away because the
      // number is replaced in the image itself.
      numbers.push_back(const_cast<uint8_t*>(image.Base()) + entry + 20);
    }
  }

  for (size_t i = 0; i < pages.size(); ++i) {
    TexturePageRecord& e = pages[i];
    const uint8_t* stored = e.dataOffset ? image.Base() + e.dataOffset : nullptr;
    e.slot = Texture_CreateFromPageImage(stored, stored ? e.length : 0, (e.flags & 1) != 0);
    CTexture* slot = Texture_Get(e.slot);
    slot->pageNumber = static_cast<int32_t>(i);
    slot->groupFileNumber = static_cast<int32_t>(e.groupFileNumber);
    slot->mipLevels = static_cast<int32_t>(e.mipLevels);
    if (!slot->texture) {
      // With no texture made yet, the sizes come from the record, so that code reading the slot
      // has them. The inverse falls back to 1 for a size of 0, which avoids a division by zero; a
      // width of 2048 gives 1/2048.
      slot->width = slot->gpuWidth = static_cast<int16_t>(e.width);
      slot->height = slot->gpuHeight = static_cast<int16_t>(e.height);
      slot->invGpuWidth = e.width ? 1.0f / static_cast<float>(e.width) : 1.0f;
      slot->invGpuHeight = e.height ? 1.0f / static_cast<float>(e.height) : 1.0f;
    } else if (e.mipLevels != 0) {
      slot->texture->flags |= kD3DTex_WantsMips;
      slot->texture->maxMipLevel = static_cast<int32_t>(e.mipLevels);
    }
  }
  for (uint8_t* p : numbers) {
    // Low byte first: bytes 0x02 and 0x01 make page 258.
    const int16_t number = static_cast<int16_t>(p[0] | p[1] << 8);
    if (number < 0 || static_cast<uint32_t>(number) >= count) {
      g_pDebugConsole->Output("what!!!!\n");
      // A number outside the table is left unchanged in the image and does not fail the load.
      continue;
    }
    // The page number becomes the texture slot, so the entry then leads straight to the texture
    // table. Page 0 whose texture landed in slot 7 is stored as 7; a second run over the same
    // image would take that 7 for a page number.
    const uint16_t slot = static_cast<uint16_t>(pages[static_cast<size_t>(number)].slot);
    p[0] = static_cast<uint8_t>(slot);
    p[1] = static_cast<uint8_t>(slot >> 8);
  }
  // Handed over after each record has its slot, since the group code called below works on this
  // table.
  g_PageTextures = std::move(pages);
  if (!g_TextureGroups.empty()) {
    TextureGroups_ResolvePages();
    TextureGroups_MarkTextures();
  }
  return true;
}

// ---------------------------------------------------------------------------
// FEAT

bool FEAT_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  if (!r.Count(0, &count, 4, "feature table")) return false;
  // Collected in a local list, so a damaged name leaves g_FeatureNames as it was.
  std::vector<const char*> names(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!r.TextAt(4 + 4ull * i, &names[i], "feature name", true)) return false;
  g_FeatureNames = std::move(names);
  return true;
}

// ---------------------------------------------------------------------------
// Shutdown

void Runner_FreeGameData() {
  // Tables and registries that may point into the image are released first, and the image itself
  // near the end. Moving g_GameImage.Free up would leave them pointing at freed memory.
  Path_FreeAll();
  TimeLine_FreeAll();
  Code_FreeNativeLink();
  DebugInfo_Free();
  Tags_Reset();
  Options_Free();
  Language_Free();
  CodeIndexList_Free(&g_GlobalInitCodes);
  CodeIndexList_Free(&g_GameEndCodes);
  DataFile_ClearKeptChunks(true);
  g_PageTextures.clear();
  // clear alone keeps the capacity; this asks for the memory to be given back as well.
  g_PageTextures.shrink_to_fit();
  EmbeddedImages_Free();
  Particle_ClearShapeOverrides();
  TextureEntry_ClearRegistry();
  g_FeatureNames.clear();
  g_FeatureNames.shrink_to_fit();
  delete g_pOptionsIni;
  g_pOptionsIni = nullptr;
  g_OptionsPath.clear();
  g_GameStrings = GameStringTable{};
  g_GameHeader = GameHeader{};
  g_GameHeaderRead = false;
  // Has to come before the image is freed, because the pointer was handed over in
  // ReadHeaderChunks.
  WAD_SetImage(nullptr);
  g_GameImage.Free();
  g_GameFilePath.clear();
}
