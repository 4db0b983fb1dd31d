// make-fuzz-seeds: writes the seed inputs of every fuzz target with the
// project's own writers (the data-file writers, and the engine's writers of
// ini text, hiscore.dat, ds text, the value binary form, base64 and zlib),
// so that the seeds always follow the formats the loaders read.
//
//   make-fuzz-seeds <output folder>
//
// Makes <output folder>/<target>/<seed> for the targets datafile, ini, ds,
// binary, image, sprite, texture, room, shader, font, effects and the others
// main lists. Inputs of targets that switch on a leading byte start with it.
#include <gif_lib.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <exception>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Base/IniFile.h"
#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_RValue.h"
#include "Code/VMBuffer.h"
#include "DataFile/BackgroundChunk.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/EffectChunk.h"
#include "DataFile/ExtensionChunk.h"
#include "DataFile/FontChunk.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/ParticleChunks.h"
#include "DataFile/PathChunk.h"
#include "DataFile/SkeletonCharacter.h"
#include "DataFile/SkeletonText.h"
#include "DataFile/VectorData.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/ScriptChunks.h"
#include "DataFile/SequenceChunk.h"
#include "DataFile/ShaderChunk.h"
#include "DataFile/SoundChunks.h"
#include "DataFile/SpriteChunk.h"
#include "DataFile/TimelineChunk.h"
#include "Image/Image_PNGWriter.h"
#include "IO/IO_Input.h"
#include "IO/IO_Record.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "IO/IO_Score.h"
#include "Support/Support_Base64.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_SavedState.h"
#include "ImageEncode.h"
#include "Base/Base_Hash.h"
#include "Network/Network_WebSocketFrame.h"
#include "fuzz/FuzzGameCode.h"
#include "VideoClip.h"
#include "fuzz/FuzzSupport.h"
#include "support/VMAssembler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Root folder of the whole run. main sets it before the first seed function runs, because Save,
// OggTone and Videos all build their paths from it.
std::string g_out;

// Both mkdir results are ignored because the folders usually exist already. A folder that really
// cannot be made shows up at the fopen below. mkdir makes one level only, so the parent of g_out
// must exist before the tool runs. An existing seed of the same name is overwritten.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string folder = g_out + "/" + target;
  ::mkdir(g_out.c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The order of the three tests matters: nothing is written without an open file, and fclose
  // comes last because buffered bytes may only reach the disk there, so its result counts as a
  // write result too. Empty bytes are fine, since fwrite then returns 0, which equals the size.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

// Puts the selector byte in front of a copy of the data, so n bytes of input give n + 1 bytes of
// seed. With size 0 the seed is the selector alone. The caller keeps ownership of data and may
// free it straight after the call, as the zlib seed does.
Bytes Selected(uint8_t which, const void* data, size_t size) {
  Bytes b{which};
  const auto* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + size);
  return b;
}
// Uses the string's own length, so zero bytes inside the text are kept and no terminator is added.
Bytes Selected(uint8_t which, const std::string& text) { return Selected(which, text.data(), text.size()); }

// ---------------------------------------------------------------------------
// Data files

GameHeaderFields Header(int dataVersion, std::vector<int32_t> roomOrder, float gameSpeed = 30) {
  // Only the version, the room order and the speed differ between seeds. The version is narrowed
  // to one byte, so it must stay below 256. The room order holds indices into the room chunk, and
  // a caller that adds or removes rooms has to keep the two in step.
  GameHeaderFields h;
  h.dataVersion = static_cast<uint8_t>(dataVersion);
  h.gameName = "Fuzz Seed";
  h.displayName = "Fuzz Seed";
  h.configName = "Default";
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.roomOrder = std::move(roomOrder);
  h.gameSpeed = gameSpeed;
  return h;
}

// The position of an entry is its object index: o_ball is 0, the hole is 1 and o_paddle is 2. The
// paddle's parent and the instances placed in Rooms use these numbers, so a new object belongs at
// the end.
ObjectChunkFields Objects() {
  const NativeCodeTable& table = fuzzgame::Table();
  ObjectChunkFields objects;
  // The entry is filled in completely before the next add, so nothing depends on the reference
  // staying valid while the table grows. The other seed functions treat the references they get
  // from add in the same way.
  ObjectEntryFields& ball = objects.add("o_ball");
  ball.sprite = 0;
  ball.depth = -10;
  // Code is looked up by name in the table shared with the fuzz targets, so the indices follow
  // that table when its order changes. The names must exist there.
  ball.events = {{EVENT_CREATE, 0, codeIndexOf(table, "csl_Object_o_ball_Create_0")},
                 {EVENT_STEP, 0, codeIndexOf(table, "csl_Object_o_ball_Step_0")}};
  ball.vertices = {{0, 0}, {4, 0}, {4, 4}};
  objects.addHole();
  ObjectEntryFields& paddle = objects.add("o_paddle");
  paddle.parent = 0;
  paddle.persistent = true;
  // The draw event has -1 where the other events have a code index, so the reader also meets an
  // event that names no code.
  paddle.events = {{EVENT_OTHER, EVENT_OTHER_GAME_END, codeIndexOf(table, "csl_Object_o_paddle_Other_3")},
                   {EVENT_DRAW, 0, -1, 0}};
  return objects;
}

// Gives three slots: rm_first at 0, a hole at 1 and rm_second at 2. That is why the headers of the
// files that use these rooms give the room order {0, 2}.
RoomChunkFields Rooms() {
  const NativeCodeTable& table = fuzzgame::Table();
  RoomChunkFields rooms;
  RoomEntryFields& first = rooms.add("rm_first");
  first.caption = "First";
  first.creationCode = codeIndexOf(table, "csl_Room_rm_first_Create");
  first.flags = 1;
  RoomBackgroundFields background;
  background.visible = true;
  background.index = 0;
  first.backgrounds = {background};
  RoomViewFields view;
  view.visible = true;
  view.object = 0;
  first.views = {view};
  // The ids 100001 and 100002 are listed again by the "Instances" layer below, so that layer
  // refers to instances that exist. The objects are 0 and 2, the ball and the paddle, which steps
  // over the hole at 1.
  RoomInstanceFields placed = RoomInstanceFields::Placed(16, 16, 0, 100001);
  placed.creationCode = codeIndexOf(table, "csl_RoomCC_inst_Create");
  placed.preCreationCode = codeIndexOf(table, "csl_RoomCC_inst_PreCreate");
  first.instances = {placed, RoomInstanceFields::Placed(32, 16, 2, 100002)};
  RoomTileFields tile;
  tile.background = 0;
  tile.width = tile.height = 16;
  tile.id = 10000001;
  first.tiles = {tile};
  RoomLayerFields assets;
  assets.name = "Assets";
  assets.id = 3;
  assets.type = 3;
  assets.tiles = {tile};
  RoomSpriteAssetFields sprite;
  sprite.name = "spr_asset";
  sprite.sprite = 0;
  sprite.colour = 0x80FFFFFF;
  // The same asset is listed twice, so two assets of one name share a layer.
  assets.sprites = {sprite, sprite};
  RoomSequenceAssetFields sequence;
  sequence.name = "seq_asset";
  sequence.sequence = 0;
  assets.sequences = {sequence};
  RoomParticleAssetFields particles;
  particles.name = "ps_asset";
  particles.system = 0;
  assets.particles = {particles};
  RoomLayerFields effect;
  effect.name = "Effect";
  effect.id = 4;
  effect.type = 6;
  effect.effectEnabled = true;
  effect.effectType = "blur";
  // Every property kind: numbers (two of one name), a colour, samplers (one
  // naming an image file, which is left out) and a kind the reader skips.
  effect.properties = {{0, "radius", "2"}, {0, "radius", "3"}, {1, "tint", "#FF8000FF"},
                       {2, "noise", "noise"}, {2, "image", "tex.png"}, {7, "odd", "1"}};
  RoomLayerFields backgroundLayer;
  backgroundLayer.name = "Background";
  backgroundLayer.id = 5;
  backgroundLayer.type = 1;
  backgroundLayer.background.sprite = 0;
  backgroundLayer.background.colour = 0x80FF0000;
  RoomLayerFields unknown = RoomLayerFields::OfType("Unknown", 6, 9, 10);
  // The "Tiles" layer is 3 x 2, so its coded data must unpack to 6 words: 0x83 starts a run of
  // four words of value 1, then 0x02 announces two single words, 2 and 3, and 4 + 2 = 6. The
  // "Coded" layer is 8 x 8 and gets its 64 words through the encoder instead. The seven layers
  // carry the ids 1 to 7, with no id used twice.
  first.layers = {RoomLayerFields::Instances("Instances", 1, 0, {100001, 100002}),
                  RoomLayerFields::Tilemap("Tiles", 2, 100, 0, 3, 2, {0x83, 1, 0, 0, 0, 0x02, 2, 0, 0, 0, 3, 0, 0, 0}),
                  assets, effect, backgroundLayer, unknown,
                  RoomLayerFields::Tilemap("Coded", 7, 100, 1, 8, 8, encodeTileRuns(std::vector<uint32_t>(64, 5)))};
  first.layoutVersion = 3;
  // Index 0 is the one real sequence of the sequence chunk that FullFile writes.
  first.sequences = {0};
  rooms.addHole();
  RoomEntryFields& second = rooms.add("rm_second");
  second.persistent = true;
  second.physicsWorld = true;
  return rooms;
}

// Every chunk the loader reads itself, then objects and rooms.
SequenceRecordFields SeedSequence(int32_t firstTrackId);
// Declared ahead because FullFile and SequenceFile need the sequence and curve records, which are
// defined further down.
AnimCurveChunkFields SeedCurves();

// Builds one file that holds nearly every chunk, laid out for the given version. Two switches
// depend on it: the options layout changes at 13 and the variable and function layout at 15. So 8
// and 11 use both old layouts, 13 and 14 mix new options with old variables, and 15 uses both new
// ones.
Bytes FullFile(int dataVersion, float gameSpeed = 30) {
  const NativeCodeTable& table = fuzzgame::Table();
  const bool newLayout = dataVersion >= 15;
  DataFileWriter w;
  writeGameHeader(w, Header(dataVersion, {0, 2}, gameSpeed));
  OptionsFields o;
  o.newLayout = dataVersion >= 13;
  o.flags = (1ull << 4) | (1ull << 9);
  o.text52 = "seed";
  o.constants = {{"@@VersionMajor", "1"}, {"Colour", "red"}};
  writeOptions(w, o);
  LanguageFields lang;
  // The absent second entry name and the absent second text below make the reader handle missing
  // strings next to real ones.
  lang.entryNames = {std::string("hello"), std::nullopt};
  lang.languages = {{std::string("English"), std::string("GB"), {std::string("Hello"), std::nullopt}}};
  writeLanguage(w, lang);
  TagsFields tags;
  tags.tags = {"enemy", "boss"};
  // The two asset keys have the same low part, 3, and differ only in bit 24, so they are distinct
  // keys that a reader must not merge. The second lists its tags in the opposite order to the tag
  // list.
  tags.assets = {{(1 << 24) | 3, {"enemy"}}, {3, {"boss", "enemy"}}};
  writeTags(w, tags);
  writeFeatures(w, {std::string("feature one"), std::nullopt});
  ExtensionChunkFields extn;
  ExtensionPackageFields& package = extn.add("Ext");
  package.options = {ExtensionOptionFields{"speed", "MTIzLjU=", 1}, std::nullopt};
  // files holds optional entries, so emplace_back adds an empty one and emplace then fills it with
  // a record.
  ExtensionFileFields& library = package.files.emplace_back().emplace();
  library.fileName = "ext.so";
  library.initName = "ext_init";
  library.functions = {ExtensionFunctionFields{"add", 0, 11, 2, "add", {2, 2}}, std::nullopt,
                       ExtensionFunctionFields{"ext_init", 1, 11, 2, "ext_init", {}}};
  // The empty package comes last because growing the list may move its elements. package and
  // library refer into it and are not used after this line.
  extn.packages.emplace_back(std::nullopt);
  writeExtensionChunk(w, extn);
  SpriteChunkFields sprites;
  sprites.add("spr_sequence").sequenceRecord = SeedSequence(0);
  writeSpriteChunk(w, sprites);
  writeScripts(w, {scriptFromCode(table, "csl_Script_scr_move"), std::nullopt,
                   scriptFromCode(table, "csl_Script_scr_move", true, std::string("Point"))});
  writeGlobalInit(w, codeIndicesOf(table, {"csl_GlobalScript_init"}));
  writeGameEnd(w, codeIndicesOf(table, {"csl_Object_o_paddle_Other_3"}));
  writeObjectChunk(w, Objects(), dataVersion);
  PathChunkFields paths;
  PathEntryFields& smooth = paths.add("pth_loop");
  smooth.kind = 1;
  smooth.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}};
  paths.addHole();
  paths.add("pth_line").closed = false;
  writePathChunk(w, paths);
  TimelineChunkFields timelines;
  // The first values of the moments run 0, 30, 15, so the list is not in ascending order and the
  // reader cannot rely on it being sorted.
  timelines.add("tl_intro").moments = {{0, -1, 1}, {30, -1, 0}, {15, -1, 1}};
  timelines.addHole();
  writeTimelineChunk(w, timelines);
  writeAnimCurveChunk(w, SeedCurves());
  SequenceChunkFields sequences;
  sequences.entries.emplace_back(SeedSequence(0));
  sequences.addHole();
  writeSequenceChunk(w, sequences);
  // Two emitter definitions (one bursting, one streaming from an ellipse)
  // and a system listing both.
  ParticleEmitterChunkFields emitters;
  ParticleEmitterFields& burst = emitters.add("em_burst");
  burst.mode = 1;
  burst.number = 4;
  burst.deathType = 1;
  burst.deathNumber = 2;
  ParticleEmitterFields& stream = emitters.add("em_stream");
  stream.regionShape = 1;
  stream.regionWidth = stream.regionHeight = 32;
  stream.relative = true;
  writeParticleEmitterChunk(w, emitters);
  ParticleSystemChunkFields systems;
  // Lists the emitters in reverse, the stream at 1 before the burst at 0, so the order within the
  // system differs from the order in the emitter chunk.
  systems.add("ps_sparks").emitters = {1, 0};
  writeParticleSystemChunk(w, systems);
  writeRoomChunk(w, Rooms(), dataVersion);
  w.addChunk("DAFL");
  writeTexturePages(w, {texturePageFor(0, 0, 16, 16, 0), texturePageFor(16, 0, 8, 8, 1)});
  // writeCode returns the layout of the code it has placed. The variable and function writers
  // below take that layout, so the code chunk has to be written before both of them.
  CodeLayout code = writeCode(w, {{"csl_Script_scr_move", {0x11000000u, 0, 0, 0xA8000000u, 0}}, {"b", {0, 0}}});
  VariablesFields vars;
  vars.newLayout = newLayout;
  vars.globalCount = 2;
  vars.instanceCount = 1;
  vars.maxLocals = 1;
  vars.variables = {{"score", -5, -1, {{0, 2}}}, {"lives", -1, -1, {{0, 4}}}};
  writeVariables(w, &code, vars);
  writeFunctions(w, code, {{"room_goto", {{1, 1}}}}, newLayout, {{std::string("b"), {std::string("x")}}});
  // One texture carries bytes in the file and one carries none, so both ways of storing a texture
  // are read.
  writeTextures(w, {TextureFields{0, 0, 16, 16, 0, Bytes{1, 2, 3, 4}}, TextureFields{1, 2, 8, 8, 1, std::nullopt}});
  // The string table follows the chunks whose texts it holds. In the files here that have one, it
  // is the last call before build.
  w.addStringTable();
  return w.build();
}

// Tilesets for the room target: one animated on a page entry, a hole and a
// version 1 entry.
void WriteTilesets(DataFileWriter& w) {
  // writeTexturePages fills this list with the labels of the page entries, so the pages have to be
  // written before a tileset can point at entries[0].
  std::vector<DataFileLabel> entries;
  writeTexturePages(w, {texturePageFor(0, 0, 64, 32, 0)}, &entries);
  BackgroundChunkFields tilesets;
  BackgroundEntryFields& ts = tilesets.add("ts_ground");
  ts.pageEntry = entries[0];
  ts.tileWidth = ts.tileHeight = 16;
  ts.tileHSeparator = 1;
  ts.tileColumns = 3;
  ts.tileCount = 3;
  ts.frameCount = 2;
  ts.frameLength = 250000;
  // Holds tileCount x frameCount numbers, here 3 x 2 = 6, and each of them is a tile number below
  // tileCount. Changing either count means changing the length of this list.
  ts.frames = {0, 0, 1, 2, 2, 1};
  tilesets.addHole();
  tilesets.add("ts_old").version = 1;
  writeBackgroundChunk(w, tilesets);
}

// The room chunk alone (with the header and strings around it), for the
// room target; the second file also holds tilesets.
void RoomFiles() {
  // The same room records are written for an old and a new version, so differences between the two
  // files come from the layout and from the tilesets, which only the version 15 file has.
  for (int version : {8, 15}) {
    DataFileWriter w;
    writeGameHeader(w, Header(version, {0, 2}));
    if (version == 15) WriteTilesets(w);
    writeRoomChunk(w, Rooms(), version);
    w.addStringTable();
    Save("room", "rooms-v" + std::to_string(version), w.build());
  }
}

// The header, a sprite with its own sequence, the curve and sequence chunks
// and a room whose sequence list names them: every step of the load up to
// the rooms.
Bytes SequenceFile() {
  DataFileWriter w;
  writeGameHeader(w, Header(15, {0}));
  SpriteChunkFields sprites;
  sprites.add("spr_sequence").sequenceRecord = SeedSequence(0);
  writeSpriteChunk(w, sprites);
  writeAnimCurveChunk(w, SeedCurves());
  SequenceChunkFields sequences;
  sequences.entries.emplace_back(SeedSequence(0));
  // Leaves index 1 empty, so that seq_plain lands at index 2. The room's sequence list below
  // depends on this.
  sequences.addHole();
  sequences.add("seq_plain").length = 10;
  writeSequenceChunk(w, sequences);
  RoomChunkFields rooms;
  RoomEntryFields& room = rooms.add("rm_sequences");
  room.layoutVersion = 3;
  // Covers the cases a list entry can be in: 0 is a full sequence, 1 is the hole, 2 is seq_plain
  // and 99 lies past the end of the three slots.
  room.sequences = {0, 1, 2, 99};
  writeRoomChunk(w, rooms, 15);
  w.addStringTable();
  return w.build();
}

void DataFiles() {
  // The versions lie on both sides of the layout switches in FullFile, so each combination of old
  // and new layouts it can produce is saved at least once.
  for (int version : {8, 11, 13, 14, 15}) Save("datafile", "full-v" + std::to_string(version), FullFile(version));
  Save("datafile", "sequences", SequenceFile());
  // Inputs that found faults once, kept as seeds so that every run reads them
  // again: a game speed beyond the integers reaching a physics room.
  Save("datafile", "found-huge-game-speed", FullFile(15, 1.8e28f));
  // Only what the header pass needs.
  DataFileWriter w;
  // Has an empty room order to match a file without a room chunk.
  writeGameHeader(w, Header(15, {}));
  w.addStringTable();
  Save("datafile", "header-only", w.build());
}

// ---------------------------------------------------------------------------
// Texture chunks

Bytes TextureRaw(uint32_t w, uint32_t h) {
  // The header takes 16 bytes: the four tag letters, then width, height and a zero word. A 16 x 16
  // image therefore gives 16 + 16 x 16 x 4 = 1040 bytes.
  Bytes b = {'R', 'A', 'W', ' '};
  // Shifting the bytes out one by one, low byte first, gives the same file whatever the byte order
  // of the machine that runs the tool.
  for (uint32_t v : {w, h, 0u})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  // The width is widened to size_t before the multiplication, so the product is not computed in 32
  // bits. All the pixel bytes are the same value.
  b.resize(b.size() + size_t{w} * h * 4, 0x40);
  return b;
}

void Textures() {
  DataFileWriter w;
  std::vector<DataFileLabel> entries;
  TexturePageFields trimmed{2, 3, 10, 12, 1, 1, 10, 12, 14, 16, 0};
  // The last number is the texture that an entry lies on. The third entry names texture 3, while
  // the texture chunk below has only 0 to 2, so the step that rewrites texture numbers also meets
  // one past the end.
  writeTexturePages(w, {trimmed, texturePageFor(0, 0, 4, 4, 1), texturePageFor(8, 0, 4, 4, 3)}, &entries);
  // The images refer to page entries through the labels filled in by the line above, so this
  // cannot move in front of it.
  writeEmbeddedImages(w, {{"particle_disk", entries[0]}, {"fallbacktexture", entries[1]}});
  writeTextureGroups(w, {TextureGroupFields{"Default", std::nullopt, ".png", 0, {0}, {0, 1}, {}, {}},
                         TextureGroupFields{"level", std::string("pages"), ".qoi", 1, {1, 2}, {2}, {0}, {1}},
                         TextureGroupFields{"__TG__fonts", std::nullopt, ".png", 1, {}, {}, {}, {}}});
  TextureFields stored;
  stored.flags = 1;
  stored.mipLevels = 2;
  stored.bytes = TextureRaw(16, 16);
  // A texture without bytes. Its size has to be given here, because there is no image in the file
  // to take it from.
  TextureFields outside;
  outside.width = 256;
  outside.height = 128;
  outside.groupFileNumber = 1;
  TextureFields png;
  // This is the eight-byte PNG signature and nothing after it, so the data is recognised as a PNG
  // but holds no picture to decode.
  png.bytes = Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  writeTextures(w, {stored, outside, png});
  w.addStringTable();
  Save("texture", "four-chunks", w.build());

  // The groups before the pages, and no embedded images.
  DataFileWriter v;
  writeTextureGroups(v, {TextureGroupFields{"late", std::nullopt, ".png", 1, {0}, {}, {}, {}}});
  writeTexturePages(v, {texturePageFor(0, 0, 4, 4, 0)});
  writeTextures(v, {stored});
  v.addStringTable();
  Save("texture", "groups-first", v.build());
}

// ---------------------------------------------------------------------------
// Shaders

// Both stages with a buffer, uniforms of each kind, a sampler and inputs.
ShaderBlobFields ShaderStage(bool vertex) {
  // The buffer and the four uniforms have the same shape in both stages. Only a vertex stage gets
  // inputs and only a pixel stage gets a sampler, so the two blobs together cover every list of
  // the record.
  ShaderBlobFields b;
  b.buffers = {{vertex ? "VertexGlobals" : "PixelGlobals", vertex ? 1 : 0}};
  b.uniforms = {{"u_value", 0, kShaderFieldFloat},
                {"u_vectors", 0, kShaderFieldFloat, 3, 1, 2},
                {"u_matrix", 0, kShaderFieldFloatMatrix, 4, 4},
                {"u_count", 0, kShaderFieldInt}};
  if (vertex) {
    b.inputs = {{"POSITION", 0}, {"color", 0}, {"TEXCOORD", 0}};
    // The text uses the names declared above, so a uniform or input that is renamed there has to
    // be renamed here as well.
    b.code = "in vec3 in_Position;\nvoid main() { gl_Position = u_matrix * vec4(in_Position, u_value); }\n";
  } else {
    b.samplers = {{"sampler__cv_BaseTexture", 1}};
    b.code = "out vec4 o;\nvoid main() { o = texture(sampler__cv_BaseTexture, u_vectors[1].xy); }\n";
  }
  return b;
}

// Font files: a page entry and a font chunk with an empty slot, kerning and
// the fallback glyph, in both record layouts (leading byte 0: version 16,
// 1: version 17).
void Fonts() {
  for (uint8_t which : {0, 1}) {
    DataFileWriter w;
    // The page entry is written by hand rather than through writeTexturePages, and the file gets
    // neither a game header nor a string table. The version therefore reaches the target through
    // the seed's leading byte.
    ChunkBuilder& t = w.addChunk("TPAG");
    const DataFileLabel entry = w.newLabel();
    // One entry: the count, a reference to the entry and then the entry itself. ref may come
    // before bind, as the label is resolved once its position is known.
    t.u32(1).ref(entry).bind(entry);
    for (int16_t v : {0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 0}) t.i16(v);
    FontChunkFields fonts;
    fonts.dataVersion = which ? 17 : 16;
    FontEntryFields& a = fonts.add("fnt_a");
    a.face = "Face";
    a.pageEntry = entry;
    a.antialias = 1;
    a.charset = 1;
    a.sdfSpread = 3;
    // The glyphs stand in ascending order of character code: 32, 65, 86 and 9647. Only the V has
    // kerning pairs, so the reader meets both empty and filled kerning lists.
    a.glyphs = {{' ', 0, 0, 0, 0, 4, 0, {}},
                {'A', 0, 0, 8, 12, 9, 0, {}},
                {'V', 8, 0, 8, 12, 9, 0, {{'A', -1}, {'T', -2}}},
                {0x25AF, 16, 0, 7, 14, 8, 1, {}}};
    fonts.addHole();
    fonts.add("fnt_b").glyphs = {{'x', 0, 0, 6, 7, 7, 0, {}}};
    writeFontChunk(w, fonts);
    const Bytes file = w.build();
    // The selector must agree with dataVersion above, since the target picks the record layout
    // from it: 0 goes with 16 and 1 with 17.
    Save("font", which ? "v17" : "v16", Selected(which, file.data(), file.size()));
  }
}

void Shaders() {
  ShaderEntryFields both;
  both.name = "sh_both";
  both.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  both.vertex = ShaderStage(true);
  both.pixel = ShaderStage(false);
  // Copied only after both stages are set, so the extended entry has the same stages and
  // attributes and differs in its name, kind and extended record.
  ShaderEntryFields extended = both;
  extended.name = "sh_extended";
  extended.kind = 1;
  extended.extended = true;
  ShaderChunkFields fields;
  // The assignment replaces the whole list, so it has to come before the two add calls. The result
  // is five slots: both stages, an empty slot, the extended entry, one with only a text and one
  // with no stage at all.
  fields.entries = {both, std::nullopt, extended};
  fields.add("sh_text").vertexText = "ERROR: 0:1: syntax error";
  fields.add("sh_neither");
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  writeShaderChunk(w, fields);
  w.addStringTable();
  const Bytes file = w.build();
  // Selector 0 marks a whole file with a shader chunk. Selector 1 below marks a bare stage blob,
  // which is read without any file around it.
  Save("shader", "chunk", Selected(0, file.data(), file.size()));
  for (bool vertex : {true, false}) {
    const Bytes blob = buildShaderBlob(ShaderStage(vertex));
    Save("shader", vertex ? "vertex-blob" : "pixel-blob", Selected(1, blob.data(), blob.size()));
  }
}

// ---------------------------------------------------------------------------
// Ini text

void Ini() {
  // This seed is the ini writer's own output, so it shows the regular form. The hand-written one
  // below adds what the writer is not asked for here: comments in both styles, mixed line ends,
  // escaped quotes, spaces inside a section name and a comment after a value.
  IniFile options;
  options.SetValue("DEFAULT", "OrientLandscape", "True");
  options.SetValue("DEFAULT", "OrientPortrait", "0");
  options.SetValue("DEFAULT", "Debug", "1");
  options.SetValue("DEFAULT", "Trace", "False");
  options.SetValue("Windows", "SleepMargin", "10");
  options.SetValue("Windows", "VertexBufferMethod", "2");
  const std::string written = options.Serialise();
  Save("ini", "options", Bytes(written.begin(), written.end()));
  const std::string handWritten =
      "; saved by hand\r\n[player]\nname = \"Ann \\\"A\\\"\"\nscore=12.5e2\n# note\n\n[ empty ]\n[x]\nk=v ; tail\n";
  Save("ini", "comments", Bytes(handWritten.begin(), handWritten.end()));
}

// ---------------------------------------------------------------------------
// ds text

RValue Number(double x) {
  // The result may be passed around by plain copy. The callers release what they made with
  // RValue_Free when they are done.
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, x);
  return v;
}
RValue Text(const char* text) {
  // Flags and kind are set first so that RValue_SetString, which works on an existing value, does
  // not meet leftover contents. The value returned holds a string, so the caller has to free it.
  RValue v;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  RValue_SetString(&v, text);
  return v;
}

// An array value holding copies of the elements (needs the runtime world).
RValue Array(std::initializer_list<const RValue*> elements) {
  RValue v;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  RefArray* record = RValue_InitArray(&v);
  // The array gets its full size before any element is touched, so the index i in the loop below
  // stays within it. An empty list gives an array of length 0.
  record->Resize(static_cast<int32_t>(elements.size()));
  // While the elements are assigned, the array's owner stands as the current container. The pop
  // below takes off exactly the one container pushed here, and the two calls must stay paired.
  GC_PushContainer(record->m_pOwnerObject);
  int32_t i = 0;
  for (const RValue* e : elements) RValue_Assign(&record->m_pElements[i++], e);
  GC_PopContainers(1);
  return v;
}

// Saves one container text as two seeds with the same content. The plain one starts with the
// selector and the "-legacy" one with the selector plus bit 0x80, so a grid gives 0x02 and 0x82.
// Selectors must therefore stay below 0x80.
template <typename C>
void SaveDs(uint8_t which, const char* name, const C& container) {
  char* text = container.WriteText();
  if (!text) throw std::runtime_error(std::string("no text for ") + name);
  // The text is copied before it is freed, because WriteText hands over memory that the caller
  // must release with MemFree.
  const std::string s = text;
  MemFree(text);
  Save("ds", name, Selected(which, s));
  Save("ds", std::string(name) + "-legacy", Selected(static_cast<uint8_t>(which | 0x80), s));
}

void Ds() {
  // The world is declared first, so it outlives the values and the containers, which need it.
  fuzzsupport::RuntimeWorld world;
  RValue one = Number(1.5), two = Number(-2), word = Text("word"), empty = Text("");
  {
    // Each container lives in its own block and is gone before the shared values are freed at the
    // end of the function.
    CDS_List list;
    for (const RValue* v : {&one, &word, &two, &empty}) list.Add(v);
    SaveDs(0, "list", list);
  }
  {
    CDS_Map map;
    map.Add(&word, &one);
    map.Add(&two, &word);
    map.Add(&one, &empty);
    SaveDs(1, "map", map);
  }
  {
    // Only two opposite corners of the six cells are set, so the text also holds cells with their
    // starting value.
    CDS_Grid grid(3, 2);
    grid.Set(0, 0, &one);
    grid.Set(2, 1, &word);
    SaveDs(2, "grid", grid);
  }
  {
    CDS_Stack stack;
    stack.Push(&one);
    stack.Push(&word);
    SaveDs(3, "stack", stack);
  }
  {
    CDS_Queue queue;
    queue.Enqueue(&word);
    queue.Enqueue(&two);
    SaveDs(4, "queue", queue);
  }
  {
    CDS_Priority priority;
    priority.Add(&word, &one);
    priority.Add(&two, &two);
    SaveDs(5, "priority", priority);
  }
  // The values come after the containers because several containers were given the same ones.
  for (RValue* v : {&one, &two, &word, &empty}) RValue_Free(v);
  Ds_FreeAll();
}

// ---------------------------------------------------------------------------
// Binary forms

Bytes BufferBytes(const IBuffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize()); }

void Binary() {
  // hiscore.dat
  Highscore_Init();
  // The three entries differ in the name: plain ASCII, a name with a two-byte UTF-8 letter, and no
  // name at all.
  Highscore_Add("Ann", 300);
  Highscore_Add("Zo\xC3\xAB", 250);
  Highscore_Add(nullptr, 5);
  const Bytes scores = Highscore_Serialise();
  Save("binary", "hiscore", Selected(0, scores.data(), scores.size()));

  // Values: a number, a text, an array holding both and an array, and an
  // array holding that array twice (written once, then referred to).
  {
    fuzzsupport::RuntimeWorld world;
    // The buffer starts empty and grows, so all four values end up one after another in a single
    // seed.
    Buffer_Standard buffer(0, eBuffer_Grow, 1);
    RValue number = Number(3.25), text = Text("value");
    RValue inner = Array({&number});
    RValue array = Array({&number, &text, &inner});
    // Names inner twice directly and once more through array, so the writer meets an array it has
    // already written both at the same level and deeper down.
    RValue shared = Array({&inner, &array, &inner});
    for (const RValue* v : {&number, &text, &array, &shared}) RValue_WriteToBuffer(v, &buffer);
    const Bytes form = BufferBytes(buffer);
    Save("binary", "values", Selected(1, form.data(), form.size()));
    // inner was not written on its own but still has to be freed here. All the frees happen before
    // the world goes away at the end of the block.
    for (RValue* v : {&number, &text, &array, &inner, &shared}) RValue_Free(v);
  }

  // base64 of some bytes, and a zlib stream of a text.
  const std::string plain = "Corvid fuzz seed: \x01\x02\x03 bytes and text, text, text.";
  // Base64 turns each started group of 3 bytes into 4 characters. The text has 49 bytes, so (49 +
  // 2) / 3 = 17 groups give 68 characters, and one more byte leaves room for the terminating zero.
  std::vector<char> encoded(4 * ((plain.size() + 2) / 3) + 1);
  base64_encode(plain.data(), static_cast<int32_t>(plain.size()), encoded.data(), static_cast<int32_t>(encoded.size()));
  // Building the string from the pointer stops at the terminating zero, so that byte does not
  // become part of the seed.
  Save("binary", "base64", Selected(2, std::string(encoded.data())));
  Buffer_Standard source(0, eBuffer_Grow, 1);
  source.WriteBytes(plain.data(), 1, static_cast<int32_t>(plain.size()));
  int32_t count = 0;
  // The stream comes back in memory that belongs to this function, with its length in count. It is
  // copied into the seed first and then released through the memory manager.
  uint8_t* stream = source.Compress(0, -1, &count);
  if (!stream) throw std::runtime_error("no zlib stream");
  Save("binary", "zlib", Selected(3, stream, static_cast<size_t>(count)));
  MemoryManager_Free(stream);

  // Coded tile data of a 3 x 2 tilemap: one run of four words, then two words.
  const Bytes tiles = {3, 2, 0x83, 1, 0, 0, 0, 0x02, 2, 0, 0, 0, 3, 0, 0, 0};
  Save("binary", "tiles", Selected(4, tiles.data(), tiles.size()));

  // A debug side file: three code indices, two entries (one absent), scripts and instances.
  DataFileWriter debug;
  DebugInfoFields d;
  // The indices match the two entries below: 0 and 1 name them, and -1 names none. The second
  // entry is absent although an index points to it.
  d.indices = {0, 1, -1};
  d.entries = {Bytes{1, 2, 3, 4, 5}, std::nullopt};
  d.scripts = {7, 8};
  d.instances = {100001};
  writeDebugInfo(debug, d);
  const Bytes side = debug.build();
  Save("binary", "debug-side-file", Selected(5, side.data(), side.size()));

  // Input: a frame file of two records (typed text, a key and the mouse),
  // and a recording of three frames of every device and the keyboard.
  {
    // Starts from a known input state, so the frames hold only what the next lines set.
    IO_ResetState();
    IO_SetKeyboardString("seed");
    g_IOState.keyDown[static_cast<unsigned char>('A')] = 1;
    g_IOState.mouseX = 12;
    Bytes frames(2 * kIO_FrameRecordSize);
    IO_FrameRecord_Write(frames.data());
    // The button goes down between the two writes, so the second record differs from the first and
    // a reader sees a change from one frame to the next.
    g_IOState.buttonDown[0] = 1;
    IO_FrameRecord_Write(frames.data() + kIO_FrameRecordSize);
    Save("binary", "frame-file", Selected(6, frames.data(), frames.size()));

    fuzzsupport::RuntimeWorld world;
    InputRecorder_Reset();
    InputRecorder_StartRecording(kInputRecord_AllMice | kInputRecord_Keyboard);
    for (int i = 0; i < 3; ++i) InputRecorder_RecordFrame();
    // The buffer belongs to the recorder. Its bytes are copied into plainRecording before the
    // reset below, after which this pointer must not be used.
    const IBuffer* recording = g_InputRecorder.recordBuffer;
    Bytes plainRecording(recording->GetData(), recording->GetData() + recording->GetUsedSize());
    // No call here ends the recording, so the frame count is put into the copy by hand. It must
    // match the number of RecordFrame calls in the loop above. Only one byte is set, which is
    // enough for counts up to 255.
    plainRecording[kInputRecorder_FrameCountOffset] = 3;
    Save("binary", "input-recording", Selected(7, plainRecording.data(), plainRecording.size()));
    // Clears the recorder and the input state, so that nothing set here carries over into the
    // seeds made afterwards.
    InputRecorder_Reset();
    IO_ResetState();
  }
}

// Vector data: shapes with every fill kind, strokes, masks and, before
// version 8, embedded palette and 32-bit bitmaps; at version 8 the fills
// and bitmaps name the sprite's page entries (0 and 1).
Bytes VectorSeed(int32_t version, bool pageEntries) {
  VectorDataSpec spec;
  spec.version = version;
  spec.shared = {0xFF, 0xD8, 0xFF, 0xD9, 0x00};
  VectorBitmapSpec& palette = spec.bitmap(10);
  palette.format = 5;
  palette.width = palette.height = 2;
  // The 2 x 2 picture has one byte per pixel and rows filled up to 4 bytes: 0, 1 and two filler
  // bytes, then 1, 0 and two filler bytes. The palette below has 8 bytes, four for each of its two
  // colours.
  palette.image = {0, 1, 0, 0, 1, 0, 0, 0};
  palette.palette = {0, 0, 255, 255, 0, 255, 0, 128};
  palette.pageEntry = pageEntries ? 1 : 0;
  VectorBitmapSpec& wide = spec.bitmap(11);
  wide.format = 6;
  wide.width = 1;
  wide.height = 2;
  // One pixel wide and two high at four bytes per pixel, so exactly 8 bytes.
  wide.image = {1, 2, 3, 4, 5, 6, 7, 8};
  VectorShapeSpec& shape = spec.shape(1);
  VectorFillSpec linear, radial, bitmap;
  linear.kind = radial.kind = 2;
  radial.gradientType = 1;
  // The linear gradient has stops at both ends and in the middle. The radial one has a single stop
  // at 64, so every position before and after it has only one colour to take.
  linear.entries = {{0, 0xFF0000FFu}, {128, 0x80FFFFFFu}, {255, 0xFFFF0000u}};
  radial.entries = {{64, 0xFF00FF00u}};
  linear.pageEntry = pageEntries ? 0 : -1;
  bitmap.kind = 3;
  bitmap.bitmapId = 10;
  bitmap.mode = 2;
  // The fills are copied into the list, so they have to be complete by now. Their order sets their
  // numbers, and the loop below draws one square with each of the numbers 0 to 3.
  shape.fills = {VectorFillSpec::Solid(0xFF336699u), linear, radial, bitmap};
  shape.lineColours = {0xFFFFFFFFu};
  for (int32_t i = 0; i < 4; ++i) {
    // The squares are 5 wide and start every 6 units: 0, 6, 12 and 18. The last one ends at 23, so
    // the row fits the mask of 24 x 5 set below. Only the first square has a stroke, and the
    // others give -1 for no line style.
    const float x = float(i) * 6;
    shape.polygons.push_back({{x, 0, x + 5, 0, x + 5, 5, x, 5}, i, i == 0 ? 0 : -1, 1.0f});
  }
  VectorShapeSpec& mask = spec.shape(2);
  mask.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
  mask.polygons.push_back({{0, 0, 12, 0, 6, 9}, 0});
  // Items are numbered in the order they were added above: the bitmaps are 0 and 1, the first
  // shape is 2 and the mask shape is 3. Here the mask shape clips up to depth 2, where the first
  // shape lies. Adding another bitmap or shape earlier would shift these numbers.
  spec.frames.push_back({{VectorEntrySpec{.item = 3, .depth = 1, .clipDepth = 2}, VectorEntrySpec{.item = 2, .depth = 2},
                          VectorEntrySpec{.drawable = 0, .item = 0, .depth = 3}}});
  spec.frames.push_back({{VectorEntrySpec{.item = 2, .depth = 1, .mult = {128, 256, 256, 200}, .add = {10, 0, 0, -5}}}});
  spec.maskWidth = 24;
  spec.maskHeight = 5;
  std::vector<bool> solid(24 * 5);
  // Alternates three solid and three clear pixels. A pattern of six fits four times into a row of
  // 24, so all five rows are alike and the runs continue evenly across the row ends.
  for (size_t i = 0; i < solid.size(); ++i) solid[i] = (i / 3) % 2 == 0;
  // There is one list for each of the two frames: the encoded stripes and a single byte.
  spec.maskRuns = {encodeVectorMask(solid), {0xFF}};
  return makeVectorData(spec);
}

// The skeleton target's input: the atlas length, the atlas, the JSON.
Bytes SkeletonTexts(const std::string& atlas, const std::string& json) {
  // Only the atlas length is stored. The JSON has no length of its own and is simply the rest of
  // the input, so with an atlas of 100 bytes it starts at byte 104.
  Bytes out(4);
  const uint32_t n = uint32_t(atlas.size());
  std::memcpy(out.data(), &n, 4);
  out.insert(out.end(), atlas.begin(), atlas.end());
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

// Skeleton texts: the atlas length, the atlas and the skeleton JSON, with
// every attachment kind, skins, events and animations of every timeline.
Bytes SkeletonSeed(bool clipping) {
  const std::string atlas = makeAtlasText({{"page.png", 64, 32, {{"torso", 0, 0, 16, 16}, {"head", 16, 0, 8, 8}}}});
  // Without clipping this gives a small arm with regions and a bounding box. With clipping it
  // gains a clip at the front and a mesh at the end, while the events and animations stay the
  // same.
  SkeletonTextSpec s;
  s.bones = {{"root"}, {"arm", "root", 10, 0, 90}, {"hand", "arm", 5, 0}};
  s.slots = {{"body", "root", "torso"}, {"hand", "hand", "head"}, {"box", "root", "box"}};
  if (clipping) {
    // The clip goes in front of the other slots and the mesh behind them. The clip ends at the
    // "mesh" slot, so every slot in between falls inside its range.
    s.slots.insert(s.slots.begin(), SkeletonSlotSpec{"clip", "root", "clip"});
    s.slots.push_back({"mesh", "arm", "mesh"});
  }
  s.attachments = {{"default", "body", "torso", "region", "", 0, 0, 30, 16, 16},
                   {"default", "hand", "head"},
                   {"red", "hand", "head", "region", "torso"},
                   {"default", "box", "box", "boundingbox"}};
  // Index 3 is the bounding box in the list above. The vertices are attached by position, so the
  // index has to follow when that list changes.
  s.attachments[3].vertices = {-5, -5, 5, -5, 5, 5, -5, 5};
  if (clipping) {
    SkeletonAttachmentSpec clip{"default", "clip", "clip", "clipping"};
    clip.vertices = {-20, -20, 20, -20, 0, 20};
    clip.end = "mesh";
    SkeletonAttachmentSpec mesh{"default", "mesh", "mesh", "mesh", "torso"};
    // Four corners, given as 8 numbers here and 8 texture coordinates in the next line. The two
    // triangles share the edge between corners 0 and 2, and their indices must stay below 4.
    mesh.vertices = {-30, -30, 30, -30, 30, 30, -30, 30};
    mesh.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
    mesh.triangles = {0, 1, 2, 0, 2, 3};
    s.attachments.push_back(clip);
    s.attachments.push_back(mesh);
  }
  s.events = {{"step", 3, 0.5f, ""}, {"land", 0, 0, "thud"}};
  SkeletonAnimationSpec swing{"swing", 2.0f, {}};
  swing.timelines.push_back({"arm", "rotate", {{0, 0}, {1, 90}, {2, 0}}});
  swing.timelines.push_back({"arm", "scale", {{0, 1, 1}, {1, 2, 0.5f}}});
  swing.timelines.push_back({"body", "color", {{0, 0, 0, "ffffffff"}, {1, 0, 0, "ff000080"}}});
  // The keys name the events defined above. "step" brings values of its own, while "land" leaves
  // the values of its definition in place.
  swing.timelines.push_back({"", "events", {{0.25f, 0, 0, "step", 3, 0.5f}, {1.0f, 0, 0, "land"}}});
  SkeletonAnimationSpec lift{"lift", 1.0f, {}};
  lift.timelines.push_back({"root", "translate", {{0, 0, 0}, {1, 0, 10}}});
  // An empty name takes the attachment off the slot at 0.5, and the key at 0.75 puts "head" back.
  lift.timelines.push_back({"hand", "attachment", {{0.5f, 0, 0, ""}, {0.75f, 0, 0, "head"}}});
  s.animations = {swing, lift};
  const std::string json = makeSkeletonJson(s);
  return SkeletonTexts(atlas, json);
}

// The character of the tests: weighted meshes, every constraint, skins with
// their own bones, a linked mesh, every timeline kind; its atlas in both
// forms.
Bytes CharacterSeed(bool olderAtlas) {
  const std::string atlas = makeAtlasText(makeCharacterAtlas(), olderAtlas);
  const std::string json = makeSkeletonJson(makeCharacterSkeleton());
  return SkeletonTexts(atlas, json);
}

// Skins as the kit's editor writes them: one placeholder key ("face") that
// each skin renames to a picture of its own ("name"), an IK constraint only
// the "happy" skin switches on, and two animations, one keying what the
// other does not.
std::string NamedSkinsAtlas() {
  return makeAtlasText({{"hero.png", 64, 32,
                         {{"body", 0, 0, 16, 16}, {"face-happy", 16, 0, 8, 8}, {"face-sad", 24, 0, 8, 8},
                          {"hat", 32, 0, 8, 8}}}});
}

// Pairs with NamedSkinsAtlas. The picture names used here must be regions of that atlas, either
// directly or through the "name" entries set below.
std::string NamedSkinsJson() {
  SkeletonTextSpec s;
  s.bones = {{"root"}, {"hip", "root", 0, 10}, {"head", "hip", 0, 12, 90}, {"aim", "root", 12, 22}};
  s.slots = {{"body", "hip", "body"}, {"face", "head", "face"}, {"hat", "head", "hat"}};
  SkeletonConstraintSpec look;
  look.kind = "ik";
  look.name = "look";
  look.bones = {"head"};
  look.target = "aim";
  // Marks the constraint as one that applies only under a skin that lists it. The "happy" entry
  // two lines below does so.
  look.skin = true;
  s.constraints = {look};
  // Only "happy" needs an entry of its own, because it lists a constraint. "sad" appears only
  // through the attachment made for it.
  s.skins = {{"happy", {}, {"look"}, {}, {}}};
  s.attachments = {{"default", "body", "body", "region", "", 0, 0, 0, 16, 16},
                   {"default", "hat", "hat", "region", "", 10, 0, -90, 8, 8},
                   {"happy", "face", "face", "region", "", 4, 0, -90, 8, 8},
                   {"sad", "face", "face", "region", "", 4, 0, -90, 8, 8}};
  // The value is put into the JSON as it stands, which is why it carries its own quotes. Indices 2
  // and 3 are the two "face" attachments. The atlas has no region called "face", so without these
  // names neither skin would find its picture.
  s.attachments[2].extra = {{"name", "\"face-happy\""}};
  s.attachments[3].extra = {{"name", "\"face-sad\""}};
  SkeletonAnimationSpec wave{"wave", 1.0f, {}};
  wave.timelines.push_back({"hip", "rotate", {{0, 30}}});
  wave.timelines.push_back({"hat", "rgba", {{0, 0, 0, "ff000080"}}});
  wave.timelines.push_back({"hat", "attachment", {{0, 0, 0, ""}}});
  SkeletonKeySpec order(0);
  // Moves "body" two places later in the draw order: body, face, hat becomes face, hat, body.
  order.drawOrder = {{"body", 2}};
  wave.timelines.push_back({"", "drawOrder", {order}});
  SkeletonAnimationSpec idle{"idle", 1.0f, {}};
  // This animation keys only the root, so the hip rotation, the hat's colour, its removed
  // attachment and the draw order set by "wave" all have to go back when "idle" takes over.
  idle.timelines.push_back({"root", "translate", {{0, 0, 0}, {1, 0, 0}}});
  s.animations = {wave, idle};
  return makeSkeletonJson(s);
}

void Skeletons() {
  Save("skeleton", "arm", SkeletonSeed(false));
  Save("skeleton", "named-skins", SkeletonTexts(NamedSkinsAtlas(), NamedSkinsJson()));
  Save("skeleton", "clipped", SkeletonSeed(true));
  Save("skeleton", "character", CharacterSeed(false));
  Save("skeleton", "character-older-atlas", CharacterSeed(true));
  {
    // One page file listed 1,000 times: the reader counts the file once.
    std::string atlas = makeAtlasText({{"page.png", 64, 32, {{"torso", 0, 0, 16, 16}, {"head", 16, 0, 8, 8}}}}) + "\n";
    // The atlas text made above already lists the page once, so the loop starts at 1 and adds 999
    // more for a total of 1,000.
    for (int i = 1; i < 1000; ++i) atlas += "page.png\nsize: 64, 32\n\n";
    // The JSON of the plain arm seed is reused. Its place is found from the atlas length in the
    // first four bytes: it starts at 4 + armAtlas and runs to the end.
    const Bytes arm = SkeletonSeed(false);
    uint32_t armAtlas;
    std::memcpy(&armAtlas, arm.data(), 4);
    Save("skeleton", "page-listed-1000-times",
         SkeletonTexts(atlas, std::string(arm.begin() + 4 + armAtlas, arm.end())));
    // Nine page files whose images are 4096 x 4096 (the target reads a
    // file's own size from "#<width>x<height>" in its name) declared 64 x 32:
    // refused by their own size.
    std::string larger =
        makeAtlasText({{"page#4096x4096.png", 64, 32, {{"torso", 0, 0, 16, 16}, {"head", 16, 0, 8, 8}}}}) + "\n";
    // Adds eight pages to the first one, which makes nine. The number in each name keeps the names
    // distinct, so they count as separate files, unlike the repeated page above.
    for (int i = 1; i < 9; ++i) larger += "page" + std::to_string(i) + "#4096x4096.png\nsize: 64, 32\n\n";
    Save("skeleton", "page-files-larger-than-declared",
         SkeletonTexts(larger, std::string(arm.begin() + 4 + armAtlas, arm.end())));
  }
}

// Operations on skeleton instances' looks (fuzz_skeletonskin): the two text
// lengths, the texts, then opcodes with their arguments, each opcode followed
// by the byte that picks its instance.
class SkinOps {
 public:
  // Writes the opcode and then 0 for the first instance. The methods return the object itself, so
  // the arguments are chained on in the order in which the target reads them.
  SkinOps& Op(uint8_t code) { return U8(code).U8(0); }
  // Every other writer of this class ends up here, so m_ops holds the plain byte stream without
  // gaps or padding.
  SkinOps& U8(uint8_t v) {
    m_ops.push_back(v);
    return *this;
  }
  // Low byte first. The value goes through uint16_t before the shift, so no negative number is
  // shifted: -3 becomes 0xFD, 0xFF.
  SkinOps& I16(int16_t v) { return U8(uint8_t(v)).U8(uint8_t(uint16_t(v) >> 8)); }
  SkinOps& U32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) U8(uint8_t(v >> shift));
    return *this;
  }
  // Stores the float's own bits, low byte first, so the target gets back the exact value. 1.0f
  // becomes 00 00 80 3F.
  SkinOps& F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return U32(bits);
  }
  // A name given as its bytes (not one picked from the skeleton's).
  SkinOps& Name(const std::string& name) {
    // The 0x80 byte marks a name spelled out in the input, and one length byte follows, so names
    // can have up to 255 characters. "mix" becomes 80 03 followed by its three letters.
    U8(0x80).U8(uint8_t(name.size()));
    for (char c : name) U8(uint8_t(c));
    return *this;
  }
  SkinOps& Some() { return U8(1); }  // "not none"
  // Puts the two lengths and both texts in front of the operations, which start at 8 + a + j and
  // run to the end. The object is not changed.
  Bytes Seed(const std::string& atlas, const std::string& json) const {
    Bytes out(8);
    const uint32_t a = uint32_t(atlas.size()), j = uint32_t(json.size());
    std::memcpy(out.data(), &a, 4);
    std::memcpy(out.data() + 4, &j, 4);
    out.insert(out.end(), atlas.begin(), atlas.end());
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), m_ops.begin(), m_ops.end());
    return out;
  }

 private:
  Bytes m_ops;
};

void SkeletonSkins() {
  const std::string atlas = makeAtlasText(
      {{"page.png", 64, 64, {{"torso", 0, 0, 16, 16}, {"cap", 16, 0, 8, 8}, {"plate", 0, 16, 16, 16}, {"crown", 16, 16, 8, 8}}}});
  SkeletonTextSpec s;
  s.bones = {{"root"}, {"neck", "root", 0, -10}};
  s.slots = {{"body", "root", "torso"}, {"hat", "neck", "cap"}, {"box", "root", "box"}};
  s.attachments = {{"default", "body", "torso", "region", "", 0, 0, 0, 16, 16},
                   {"default", "hat", "cap", "region", "", 0, 0, 0, 8, 8},
                   {"armour", "body", "plate", "region", "", 0, 0, 0, 16, 16},
                   {"hats", "hat", "crown", "region", "", 0, 0, 0, 8, 8},
                   {"default", "box", "box", "boundingbox"}};
  // Index 4 is the bounding box, the last of the attachments above.
  s.attachments[4].vertices = {-8, -8, 8, -8, 8, 8, -8, 8};
  SkeletonAnimationSpec idle{"idle", 1.0f, {}};
  idle.timelines.push_back({"neck", "rotate", {{0, 0}, {1, 45}}});
  idle.timelines.push_back({"hat", "attachment", {{0.5f, 0, 0, "crown"}}});
  s.animations = {idle};
  const std::string json = makeSkeletonJson(s);

  // Skin objects: combined, shown, copied with the instance, collected.
  SkinOps skins;
  // The stream has no separators, so the arguments have to fit the opcode exactly: one byte too
  // few or too many shifts everything after it. The count 2 here is followed by exactly two skin
  // names.
  skins.Op(5).Name("mix").U8(2).Name("armour").Name("hats").Some();
  skins.Op(6).U8(0);
  skins.Op(0).U8(1);
  skins.Op(1);
  skins.Op(8).Name("hat").Name("cap").U8(0).Some().Some();
  skins.Op(9).Name("hat").Name("crown").U8(0);
  skins.Op(4).Name("armour").Some();
  // "ghost" is not a skin of this skeleton, so a skin is also combined from a name that cannot be
  // found.
  skins.Op(5).Name("lone").U8(1).Name("ghost").Some();
  skins.Op(7);
  skins.Op(2).U8(1);
  skins.Op(17);
  skins.U8(1);  // the collector's objects go before the instances
  Save("skeletonskin", "skins", skins.Seed(atlas, json));

  // Custom attachments: over a texture and from a sprite frame, shown,
  // replaced, copied, drawn, destroyed.
  SkinOps custom;
  // Makes "gem" over a texture. The two loops below add nine and then four floats that belong to
  // this same operation.
  custom.Op(11).Name("gem").Name("page").U8(0).I16(16).I16(16);
  for (float f : {0.0f, 0.0f, 0.5f, 1.0f, 2.0f, -3.0f, 1.0f, 1.0f, 30.0f}) custom.F32(f);
  for (float f : {1.0f, 0.5f, 0.25f, 1.0f}) custom.F32(f);
  custom.U8(0).Some().Some();
  custom.Op(8).Name("body").Name("gem").U8(1).Some().Some();
  // Reuses the name "gem" with other arguments, so the attachment that was just put on the slot is
  // replaced while it is in use.
  custom.Op(10).I16(4).I16(2).I16(8).I16(8).I16(1).I16(1).I16(10).I16(8).U8(1).U8(2).Some().Name("gem").U32(3);
  for (float f : {4.0f, 4.0f, 1.0f, 1.0f, 0.0f}) custom.F32(f);
  custom.U32(0x00FF8040).F32(1.0f).U8(1).Some().Some();
  custom.Op(0).U8(1);
  custom.Op(2).U8(0);
  custom.Op(14).Name("idle").U8(1).Some();
  custom.Op(15);
  for (float f : {12.0f, 100.0f, 100.0f, 1.0f, 1.0f, 90.0f}) custom.F32(f);
  custom.Op(16).U32(0xFFFFFFFF).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  custom.Op(12).Name("gem").Some();
  // Uses the name once more after opcode 12 was given it, so a slot is asked for an attachment
  // that is already gone.
  custom.Op(9).Name("body").Name("gem").U8(1);
  custom.U8(0);  // the instances go first
  Save("skeletonskin", "custom", custom.Seed(atlas, json));

  // The character: its skins (one with a linked mesh, one with a skin-only
  // bone) set, combined and drawn while it walks and attacks.
  SkinOps character;
  character.Op(4).Name("armoured").Some();
  character.Op(14).Name("walk").U8(1).Some();
  character.Op(15);
  for (float f : {7.0f, 100.0f, 100.0f, 1.0f, 1.0f, 30.0f}) character.F32(f);
  // Combines two of the character's skins under a new name. The number 2 must match the two names
  // that follow it.
  character.Op(5).Name("both").U8(2).Name("armoured").Name("cloaked").Some();
  character.Op(6).U8(0);
  character.Op(14).Name("attack").U8(0).Some();
  character.Op(15);
  for (float f : {12.0f, 50.0f, 80.0f, -1.0f, 1.0f, 0.0f}) character.F32(f);
  character.Op(16).U32(0xFFFFFFFF).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  character.Op(2).U8(1);
  character.U8(1);
  Save("skeletonskin", "character", character.Seed(makeAtlasText(makeCharacterAtlas()),
                                                   makeSkeletonJson(makeCharacterSkeleton())));

  // Renamed attachments and a skin's own constraint: the default skin, then
  // the others in turn (the shown face swapping by its key), an animation
  // change mid-play, a copy, a draw.
  SkinOps named;
  // Runs before any skin is set, so the first steps use the default skin, in which the "face" slot
  // has no attachment of its own.
  named.Op(15);
  for (float f : {0.0f, 50.0f, 50.0f, 1.0f, 1.0f, 0.0f}) named.F32(f);
  named.Op(4).Name("happy").Some();
  named.Op(14).Name("wave").U8(1).Some();
  named.Op(15);
  for (float f : {6.0f, 50.0f, 50.0f, 1.0f, 1.0f, 0.0f}) named.F32(f);
  // The skin changes while "wave" is still the current animation. Both skins use the key "face",
  // so the shown attachment can be swapped for the one that the new skin keeps under that key.
  named.Op(4).Name("sad").Some();
  named.Op(14).Name("idle").U8(1).Some();
  named.Op(15);
  for (float f : {7.0f, 50.0f, 50.0f, 1.0f, 1.0f, 0.0f}) named.F32(f);
  named.Op(9).Name("face").Name("face");
  named.U8(0);
  named.Op(1);
  named.Op(16).U32(0xFFFFFFFF).F32(0.5f).F32(0.0f).F32(50.0f).F32(50.0f);
  named.U8(0);
  Save("skeletonskin", "named-skins", named.Seed(NamedSkinsAtlas(), NamedSkinsJson()));
}

void Vectors() {
  // These versions hold their bitmaps themselves. Version 8 with page entries needs a sprite
  // around it and is made by SpriteFile. The vector target reads the data directly, so there is no
  // selector byte in front.
  for (int32_t version : {4, 5, 6, 7}) Save("vector", "v" + std::to_string(version), VectorSeed(version, false));
  {
    // A colour term of the most negative integer, which must be refused.
    VectorDataSpec spec;
    spec.version = 8;
    VectorShapeSpec& shape = spec.shape(1);
    shape.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
    shape.polygons.push_back({{0, 0, 1, 0, 1, 1}, 0, -1, 1.0f});
    // INT32_MIN has no positive counterpart in 32 bits, so a range check that negates the term or
    // takes its absolute value would overflow on it. The range that the vector target checks is
    // -65536 to 65536.
    spec.frames.push_back({{VectorEntrySpec{.mult = {256, INT32_MIN, 256, 256}}}});
    Save("vector", "colour-term-min", makeVectorData(spec));
  }
}

// A sequence record with every kind of track, tag, curve record and key, for
// the "SEQN" chunk and the sprites' own sequences.
SequenceRecordFields SeedSequence(int32_t firstTrackId) {
  // Every caller passes 0, the number of the first track. The tracks are added in order, so
  // "frames" has to stay in front for the link further down to reach it.
  SequenceRecordFields r;
  r.name = "seq_seed";
  r.loopMode = 1;
  r.length = 60;
  r.xOrigin = 3;
  // The key lies just short of the length of 60, so a message at the very end of the sequence is
  // covered.
  r.messages = {{59.9999f, 4, 0, 0, {SequenceChannelFields::Messages(0, {"hit", "miss"})}}};
  // This one curve is used twice below, once in the track's curve list and once embedded in a
  // channel.
  AnimCurveFields curve;
  curve.channels = {{"x", 1, 4, {{0, 0, 0, 0, 0, 0}, {0.5f, 2, 0.1f, 0, -0.1f, 0}, {1, 1, 0, 0, 0, 0}}},
                    {"y", 2, 2, {{0, 1, 0, 0, 0.2f, 0.2f}, {1, 0, -0.2f, 0, 0, 0}}}};
  SequenceTrackFields& frames = r.addTrack("GMSpriteFramesTrack", "frames");
  // The first key covers 0 to 2 and the second starts at 2, so they meet without a gap or an
  // overlap.
  frames.keyframes = {{0, 2, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(0)})}},
                      {2, 2, 1, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(1)})}}};
  SequenceTrackFields& real = r.addTrack("GMRealTrack", "rotation");
  real.tags = {{1, 0}, {2, 0}, {9, 0}};
  // The second curve record is absent, so the reader also has to handle an empty place in the
  // list.
  real.curves = {curve, std::nullopt};
  real.interpolation = 1;
  // Channel 1 of the key carries its curve inside itself, while channel 0 of the same key holds a
  // plain value.
  SequenceChannelFields embedded =
      SequenceChannelFields::Words(1, {SequenceWord::F(1), SequenceWord::I(1), SequenceWord::I(-1)});
  embedded.embeddedCurve = curve;
  real.keyframes = {{0, 10, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::F(2), SequenceWord::I(0), SequenceWord::I(0)}),
                                   embedded}}};
  SequenceTrackFields group;
  group.typeName = "GMGroupTrack";
  group.name = "group";
  SequenceTrackFields text;
  text.typeName = "GMTextTrack";
  text.keyframes = {{0, 1, 0, 0,
                     {SequenceChannelFields::Words(0, {SequenceWord::T("hi"), SequenceWord::I(1), SequenceWord::I(1),
                                                       SequenceWord::I(-1)})}}};
  SequenceTrackFields linked;
  linked.typeName = "GMSpriteFramesTrack";
  // Links this track to the one whose number was passed in. Both are sprite frame tracks, and this
  // one lies inside a group, so the link goes from a nested track to a top-level one.
  linked.tags = {{0, firstTrackId}};
  linked.keyframes = {{5, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(2)})}}};
  // text and linked are copied into the group, and the group is copied into the record by the next
  // line, so all three have to be complete before these steps.
  group.subTracks = {text, linked};
  r.tracks.push_back(group);
  SequenceTrackFields& colour = r.addTrack("GMColourTrack", "colour");
  colour.keyframes = {{0, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(-1), SequenceWord::I(0), SequenceWord::I(-1)})}}};
  SequenceTrackFields& strings = r.addTrack("GMStringTrack", "strings");
  strings.keyframes = {{0, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::T("s")})}}};
  SequenceTrackFields& audio = r.addTrack("GMAudioTrack", "audio");
  audio.keyframes = {{0, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(0), SequenceWord::I(-1), SequenceWord::I(0)})}}};
  r.addTrack("GMSequenceTrack", "nested").keyframes = {
      {0, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(0)})}}};
  // One event has a name and one has an empty name.
  r.events = {{0, "scr_move"}, {4, std::string()}};
  r.moments = {{10, 0, 0, 0, {SequenceChannelFields::Moment(0, "scr_move")}}};
  return r;
}

AnimCurveChunkFields SeedCurves() {
  AnimCurveChunkFields curves;
  // Index 0 has one channel with two points and index 1 has no channel, so a lookup into an empty
  // curve is possible.
  curves.curves = {{"curve_linear", {{"v", 0, 16, {{0, 0, 0, 0, 0, 0}, {1, 10, 0, 0, 0, 0}}}}},
                   {"curve_empty", {}}};
  return curves;
}

// Sprite files: a header, page entries and a sprite chunk with every layout
// and body.
Bytes SpriteFile(SpriteLayout layout, int32_t version, int32_t type) {
  // The same sprite is written for every combination. Layout and version choose the record's form,
  // and type chooses what follows it: masks for 0, vector data for 1 and a skeleton block for 2.
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  ChunkBuilder& t = w.addChunk("TPAG");
  std::vector<DataFileLabel> entries(3);
  t.u32(3);
  // The list of references comes first and the entries follow it, so the labels are made and
  // referred to here and only bound to their positions in the next loop.
  for (auto& e : entries) {
    e = w.newLabel();
    t.ref(e);
  }
  for (int16_t i = 0; i < 3; ++i) {
    t.bind(entries[static_cast<size_t>(i)]);
    for (int16_t v : {int16_t(4 * i), int16_t(0), int16_t(9), int16_t(2), int16_t(0), int16_t(0), int16_t(9),
                      int16_t(2), int16_t(9), int16_t(2), int16_t(0)})
      t.i16(v);
  }
  // The sprite chunk starts on a word, as the sequence records inside it
  // expect (their keyframe lists are aligned from the file's start).
  t.align(4);
  SpriteChunkFields f;
  SpriteEntryFields& s = f.add("spr_seed");
  s.layout = layout;
  s.version = version;
  s.type = type;
  s.width = 9;
  s.height = 2;
  // The right and bottom edges are inclusive: a width of 9 ends at 8 and a height of 2 ends at 1.
  s.bboxRight = 8;
  s.bboxBottom = 1;
  s.xOrigin = 4;
  s.sequenceRecord = SeedSequence(0);
  s.nineSlice = SpriteNineSliceFields{2, 0, 2, 0, true, {0, 1, 0, 1, 0}};
  // The third frame has no page entry but still counts as a frame, so it has a mask like the
  // others.
  s.frames = {entries[0], entries[1], std::nullopt};
  // A mask row takes (9 + 7) / 8 = 2 bytes, and two rows make 4 bytes for each mask. A change of
  // width or height has to change these lengths too.
  if (type == 0) s.masks = {Bytes(4, 0xF0), Bytes(4, 0x0F), Bytes(4, 0xFF)};
  // Version 8 vector data names page entries 0 and 1, which are the first two frames set above.
  if (type == 1) s.body = VectorSeed(8, true);
  if (type == 2) s.body = makeSkeletonBlock(version == 3 ? 3 : 1, "{\"s\":1}", "page.png", {{16, 16, 0}, {8, 8, 0}});
  f.addHole();
  SpriteEntryFields& one = f.add("spr_one_mask");
  one.width = 3;
  one.height = 3;
  one.frames = {entries[2], entries[2]};
  // Both frames share a single mask. Three pixels need one byte per row, so three rows take 3
  // bytes.
  one.masks = {Bytes(3, 0xE0)};
  writeSpriteChunk(w, f);
  w.addStringTable();
  return w.build();
}

void Sprites() {
  Save("sprite", "plain", SpriteFile(SpriteLayout::Plain, 0, 0));
  Save("sprite", "plain-count-word", SpriteFile(SpriteLayout::PlainCountWord, 0, 0));
  // Covers the three versions with bitmap bodies. The vector body is written only at version 3 and
  // the skeleton at 2 and 3, where SpriteFile also chooses a different form of the skeleton block.
  for (int32_t version : {1, 2, 3})
    Save("sprite", "bitmap-v" + std::to_string(version), SpriteFile(SpriteLayout::Versioned, version, 0));
  Save("sprite", "vector", SpriteFile(SpriteLayout::Versioned, 3, 1));
  Save("sprite", "skeleton-pages", SpriteFile(SpriteLayout::Versioned, 3, 2));
  Save("sprite", "skeleton-single", SpriteFile(SpriteLayout::Versioned, 2, 2));
}

// ---------------------------------------------------------------------------
// Images: one small picture in every format the decoders read.

// 12 x 10 pixels with flat areas, gradients and transparency, so that every
// "fioq" op kind appears.
Bytes SeedPixels(int32_t width, int32_t height) {
  Bytes out(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
      // The first two rows are plain opaque black, which gives an encoder one unbroken run of 24
      // equal pixels at a width of 12.
      const bool flat = y < 2;
      // The sum is cut to one byte and wraps: at x = 11, y = 9 it is 33 + 360 = 393, which is
      // stored as 137. The jumps are intended to be part of the picture.
      p[0] = flat ? 0 : static_cast<uint8_t>(x * 3 + y * 40);
      p[1] = flat ? 0 : static_cast<uint8_t>(y * 7);
      p[2] = flat ? 0 : static_cast<uint8_t>((x * 37) ^ (y * 11));
      // Column 5 is fully transparent and the others lose one step of alpha per column, so alpha
      // changes from pixel to pixel as well.
      p[3] = flat ? 255 : static_cast<uint8_t>(x == 5 ? 0 : 255 - x);
    }
  }
  return out;
}

// giflib calls this for every piece of output and compares the result with the length it asked
// for, so the full length has to be returned. UserData is the buffer passed to EGifOpen.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A 6 x 4 screen with an interlaced 4 x 3 frame at (1, 1) whose graphics
// control block makes index 2 transparent.
Bytes SeedGif() {
  // giflib keeps a pointer to this buffer until the file is closed, so out must stay in place and
  // is complete only after EGifCloseFile.
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  if (gif == nullptr) throw std::runtime_error("no GIF writer");
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Selects GIF89a. The older version has no extension blocks, and the transparency control below
  // is one.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 6, 4, 2, 0, map);
  GifByteType control[4] = {1, 0, 0, 2};
  // A graphics control block applies to the image that follows it, so it has to be written before
  // the image description.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  EGifPutImageDesc(gif, 1, 1, 4, 3, true, nullptr);
  GifPixelType rows[3][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 1, 2, 2}};
  // Interlacing writes rows 0, 8, 16 and so on first, then those from 4, then every fourth from 2
  // and finally the odd ones. With three rows this leaves 0, 2, 1.
  for (int y : {0, 2, 1}) EGifPutLine(gif, rows[y], 4);  // interlaced order for 3 rows
  EGifCloseFile(gif, &error);
  // giflib made its own copy of the colour map for the screen, so this one still belongs to the
  // function and is freed here.
  GifFreeMapObject(map);
  return out;
}

// The number of components has to fit the colour space: 3 for RGB, 1 for grey and 4 for CMYK.
// Together with the 16 x 8 size it sets the length of the sample buffer, for example 384 bytes for
// RGB.
Bytes SeedJpeg(int components, J_COLOR_SPACE space, bool progressive) {
  const int width = 16, height = 8;
  Bytes samples(static_cast<size_t>(width) * height * components);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13);
  return ImageEncode_Jpeg(samples.data(), width, height, components, space, 75, progressive);
}

void Images() {
  const int32_t w = 12, h = 10;
  const Bytes pixels = SeedPixels(w, h);
  Save("image", "fioq", ImageEncode_Fioq(pixels.data(), w, h));
  Save("image", "2zoq", ImageEncode_2zoq(pixels.data(), w, h));
  Save("image", "raw-rgba8", ImageEncode_Raw(pixels.data(), w, h, 6));
  Save("image", "raw-rgba4", ImageEncode_Raw(pixels.data(), w, h, 1));
  Bytes png;
  if (!PNG_EncodeToMemory(pixels.data(), w, h, &png)) throw std::runtime_error("no PNG");
  Save("image", "png", png);
  Save("image", "gif", SeedGif());
  Save("image", "jpeg-rgb", SeedJpeg(3, JCS_RGB, false));
  Save("image", "jpeg-grey-progressive", SeedJpeg(1, JCS_GRAYSCALE, true));
  Save("image", "jpeg-cmyk", SeedJpeg(4, JCS_CMYK, false));
  // An ASTC image of 16 x 16 in 4 x 4 blocks: constant-colour (void-extent)
  // blocks of opaque red.
  Bytes astc{0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 16, 0, 0, 16, 0, 0, 1, 0, 0};
  // 16 x 16 pixels in blocks of 4 x 4 make 4 x 4 = 16 blocks of 16 bytes. With the 16-byte header
  // the file has 272 bytes, and a change of size in the header needs another block count.
  for (int block = 0; block < 16; ++block)
    astc.insert(astc.end(), {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF});
  Save("image", "astc", astc);
}

// RIFF WAVE images: PCM of each channel count and bit depth the mixer plays,
// one with an extra chunk of odd length (padded) before its data.
Bytes Wav(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& samples, bool extraChunk) {
  Bytes out;
  // Writes the low bytes of a value first, as RIFF requires, using 2 or 4 of them depending on the
  // field.
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&out](const char* id) { out.insert(out.end(), id, id + 4); };
  tag("RIFF");
  // The size is not known yet, so a zero holds its place until all chunks are in.
  put(0, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  // Bytes per second, then bytes per frame. For 22050 Hz mono with 16 bits these are 44100 and 2.
  // They follow from the other fields, so a reader may check them.
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  if (extraChunk) {
    tag("LIST");
    // The length says 3 although four bytes follow. RIFF pads odd chunks to an even length and
    // does not count the padding, so a reader has to skip one byte more to find "data".
    put(3, 4);
    out.insert(out.end(), {'a', 'b', 'c', 0});
  }
  tag("data");
  put(static_cast<uint32_t>(samples.size()), 4);
  out.insert(out.end(), samples.begin(), samples.end());
  // The RIFF size leaves out its own tag and size word. With 64 sample bytes and no extra chunk
  // the file has 12 + 24 + 8 + 64 = 108 bytes, so 100 is stored.
  const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return out;
}

void Wavs() {
  // The same 64 bytes serve every format and give a different number of frames in each: 64 as mono
  // 8-bit, 32 as mono 16-bit or stereo 8-bit, and 16 as stereo 16-bit.
  Bytes samples(64);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37);
  Save("wav", "mono8", Wav(1, 8000, 8, samples, false));
  Save("wav", "mono16-list", Wav(1, 22050, 16, samples, true));
  Save("wav", "stereo8", Wav(2, 11025, 8, samples, false));
  Save("wav", "stereo16", Wav(2, 44100, 16, samples, false));
}

// ---------------------------------------------------------------------------
// Sounds

// An Ogg Vorbis tone from the encoder tool, or a bare page tag without it.
std::string g_oggEncode;
// The encoder writes to a file directly in g_out, which must exist by then. The seed functions
// that main runs before Sounds have created it.
Bytes OggTone(int channels, int frames) {
  Bytes bytes{'O', 'g', 'g', 'S', 0, 2};
  if (g_oggEncode.empty()) return bytes;
  const std::string path = g_out + "/tone.ogg";
  const std::string command =
      g_oggEncode + " " + path + " " + std::to_string(channels) + " 8000 " + std::to_string(frames) + " 440 0.5";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ogg-encode failed");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  // Drops the bare page tag, which is only the result when no encoder was given.
  bytes.clear();
  // c is an int so that EOF stays different from the byte 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  std::remove(path.c_str());
  return bytes;
}

void Sounds() {
  const Bytes mono = OggTone(1, 400);
  const Bytes stereo = OggTone(2, 300);
  // Six samples in two channels make three frames. They include both 16-bit limits, 32767 and
  // -32768.
  const std::vector<uint8_t> wav16 = buildWavImage({0, 1000, -1000, 32767, -32768, 5}, 2, 22050);
  const std::vector<uint8_t> wav8 = buildWavImage({0, 256, -256}, 1, 8000, 8);
  DataFileWriter w;
  SoundChunkFields sounds;
  // The last two numbers are the audio group and the place within it. The first three sounds use
  // places 0 to 2 of group 0, which match the three items of the audio data chunk below. The last
  // one is in group 1, whose data is not in this file.
  sounds.entries = {SoundEntryFields{"a.wav", 101, 1.0f, 0, 0}, std::nullopt, SoundEntryFields{"b.wav", 104, 0.5f, 0, 1},
                    SoundEntryFields{"c.ogg", 103, 1.0f, 0, 2}, SoundEntryFields{"d.ogg", 102, 1.0f, 1, 0}};
  writeSoundChunk(w, sounds);
  writeAudioGroupChunk(w, {"audiogroup_default", "music"});
  writeAudioDataChunk(w, {wav16, wav8, mono});
  const Bytes file = w.build();
  Save("sound", "chunks", Selected(0, file.data(), file.size()));
  // Group 1's entries by kind: 101, 102, 103, 104, ... (see fuzz_sound.cpp).
  const Bytes group = buildAudioGroupFile({wav16, stereo, mono, wav8});
  Save("sound", "group-file", Selected(1, group.data(), group.size()));
}

// JSON seeds: a save-like text with the special strings, written by the
// conversion itself, for the struct and map readers; a secure form of a map
// (its header is the fuzz target's, so only the body is kept).
std::string FuzzMachineId() { return "fuzz-machine"; }

void Json() {
  // The world must be in place before the first list or map is made, and it lasts until after the
  // clean-up at the end.
  fuzzsupport::RuntimeWorld world;
  const int32_t list = DsList_Create();
  RValue one = Number(1.5), word = Text("a/b");
  DsList_Get(list)->Add(&one);
  DsList_Get(list)->Add(&word);
  const int32_t map = DsMap_Create();
  CDS_Map* m = DsMap_Get(map);
  m->AddKeyValue("name", 0, "player");
  m->AddKeyValue("nan", 0, "@@nan$$");
  m->AddKeyValue("big", 0, "@i64@20000000000001$i64$");
  m->AddKeyValue("ref", 0, "@ref ds_map(0)");
  RValue key = Text("items"), marked = Number(list);
  // The list is stored as a number, and this mark in the kind tells the conversion to write the
  // list's contents under "items" instead of that number.
  marked.kind |= DS_MARK_LIST;
  m->Add(&key, &marked);
  std::string text;
  DsMap_ToJsonText(map, &text, false, false);
  // The same text is saved under two selectors, so the struct reader and the map reader both start
  // from identical input.
  Save("json", "struct", Selected(0, text));
  Save("json", "map", Selected(1, text));
  // The secure form depends on the machine id. A fixed one gives the same seed on every machine,
  // and it has to be in place before the map is encoded. The source is taken away again
  // afterwards.
  System_SetMachineIdSource(FuzzMachineId);
  Save("json", "secure", Selected(2, DsMapSecure_Encode(map).substr(kDsMapSecureHeaderSize)));
  System_SetMachineIdSource(nullptr);
  for (RValue* v : {&one, &word, &key, &marked}) RValue_Free(v);
  Ds_FreeAll();
}

// Small clips of each kind the player meets: raw YUYV frames with and
// without PCM sound, and MPEG-4 frames, in NUT.
void Videos() {
  struct Clip {
    const char* name;
    VideoClipSpec::Codec codec;
    int32_t width, height, frames;
    bool audio;
  };
  const Clip clips[] = {
      {"raw-yuyv", VideoClipSpec::Codec::RawYUYV, 16, 8, 3, false},
      {"raw-yuyv-pcm", VideoClipSpec::Codec::RawYUYV, 16, 8, 3, true},
      {"mpeg4", VideoClipSpec::Codec::MPEG4, 32, 16, 4, false},
      {"mpeg4-pcm", VideoClipSpec::Codec::MPEG4, 32, 16, 3, true},
  };
  // The clip writer works on a path, so each clip goes through this one file, which is overwritten
  // every time and removed after the loop. It lies directly in g_out, which earlier seeds have
  // created.
  const std::string scratch = g_out + "/video-scratch.nut";
  for (const Clip& c : clips) {
    VideoClipSpec spec;
    spec.codec = c.codec;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = c.frames;
    spec.audio = c.audio;
    spec.sampleRate = 8000;
    spec.channels = 1;
    // The callback holds a reference to spec, which lives in the same pass of the loop and so
    // outlasts the write. The height is read when the callback runs.
    spec.fill = [&spec](int32_t n, uint8_t* yuyv, int32_t stride) {
      for (int32_t row = 0; row < spec.height; ++row) {
        // The remainder keeps every byte between 16 and 235, the usual range of video luma. The
        // frame number n shifts the pattern, so successive frames differ.
        for (int32_t i = 0; i < stride; ++i) yuyv[row * stride + i] = uint8_t(16 + (row * 7 + i * 3 + n * 11) % 220);
      }
    };
    std::string error;
    if (!VideoClip_Write(scratch.c_str(), spec, &error)) throw std::runtime_error("video seed " + std::string(c.name) + ": " + error);
    std::FILE* f = std::fopen(scratch.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + scratch);
    Bytes bytes;
    uint8_t chunk[4096];
    // Reads in blocks until fread returns 0. The last block may be shorter, and only its n bytes
    // are appended.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    Save("video", c.name, bytes);
  }
  std::remove(scratch.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Zip archives

// An archive made in memory with libzip; a link entry is marked as one.
Bytes ZipOf(const std::vector<std::pair<std::string, std::string>>& entries, const char* link) {
  // Builds the archive in a memory source instead of a file. A null link means that no entry is
  // marked.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot start a zip archive");
  // zip_close releases the archive's hold on the source. The extra reference taken here keeps the
  // buffer alive, so that it can be read afterwards.
  zip_source_keep(target);
  for (const auto& [name, bytes] : entries) {
    // libzip does not copy the contents here but reads them at zip_close, so the entries must stay
    // alive until then. The raw flag keeps the names exactly as given, which the path seeds need.
    const zip_int64_t index =
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_RAW);
    // On Unix the file mode sits in the upper 16 bits of the external attributes. 0120777 is a
    // symbolic link with full permissions, and the entry's contents are then the link's target.
    if (link && name == link) zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
  }
  // zip_close writes the archive and frees the handle. Only then can the source be opened for
  // reading.
  if (zip_close(archive) != 0 || zip_source_open(target) != 0) throw std::runtime_error("cannot write a zip archive");
  // The end position gives the archive's size for the output buffer, and the second seek goes back
  // to the start before the read.
  zip_source_seek(target, 0, SEEK_END);
  Bytes out(size_t(zip_source_tell(target)));
  zip_source_seek(target, 0, SEEK_SET);
  zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  // Gives back the reference kept above, which frees the buffer.
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

void Zips() {
  Save("zip", "plain", ZipOf({{"sub/file.txt", "hello"}, {"empty/", ""}, {"b.bin", std::string(300, 'b')}}, nullptr));
  // Covers the entries that would land outside the target folder: a climb at the start of the
  // name, one in the middle, an absolute path and a link. The zip target checks that every
  // extracted file lies below its folder.
  Save("zip", "escapes", ZipOf({{"../evil.txt", "evil"}, {"a/../../x", "x"}, {"/abs", "a"}, {"ln", "/etc"}}, "ln"));
}

// ---------------------------------------------------------------------------
// The game's save file: payload texts the target enciphers with their digest
// (a store's entries with a device id and a salt, an empty object, a text
// that is no JSON), and raw bytes.

void SafeSaves() {
  Save("safesave", "store", Selected(1, "{\"_safeini_devID\":\"-1_0_x__y\",\"save_volbgm\":0.8,"
                                        "\"save_isFirstRun\":0,\"_safeini_salt\":\"abcdefgh\"}"));
  Save("safesave", "empty", Selected(1, "{}"));
  Save("safesave", "text", Selected(1, "not json"));
  Save("safesave", "bytes", Selected(0, std::string(48, '\x5a')));
}

// Saved games: the target's own game save unchanged, with edits (another
// version, words set to -1 and to 1e9, fields set to -1) and cut; an empty
// raw save. An edit is a 4-byte offset (or 2-byte field number), a length
// byte and the bytes.
Bytes SaveEdit(uint32_t offset, std::initializer_list<uint8_t> bytes) {
  // The length takes one byte, so an edit holds at most 255 bytes. SaveEdit(0, {0x55, 0x03, 0, 0})
  // gives four zero bytes, then 4, then the four bytes themselves.
  Bytes b(4);
  std::memcpy(b.data(), &offset, 4);
  b.push_back(static_cast<uint8_t>(bytes.size()));
  b.insert(b.end(), bytes);
  return b;
}

void GameStates() {
  // The first byte is the mode: 1 takes edits by offset, here none, 2 cuts the save, 3 takes edits
  // by field number and 0 means that the rest is the raw save.
  Save("gamestate", "unchanged", Bytes{1});
  Bytes version{1};
  // The word is stored low byte first: 0x0355 is 853, the version named in the seed.
  const Bytes edit = SaveEdit(0, {0x55, 0x03, 0, 0});
  version.insert(version.end(), edit.begin(), edit.end());
  Save("gamestate", "version-853", version);
  Bytes words{1};
  // Each offset is four times the one before, so the edits spread from the start of the save
  // further into it.
  for (uint32_t at : {64u, 256u, 1024u, 4096u}) {
    const Bytes minus = SaveEdit(at, {0xFF, 0xFF, 0xFF, 0xFF});
    words.insert(words.end(), minus.begin(), minus.end());
  }
  // Low byte first this is 0x3B9ACA00, which is 1,000,000,000.
  const Bytes large = SaveEdit(2048, {0x00, 0xCA, 0x9A, 0x3B});
  words.insert(words.end(), large.begin(), large.end());
  Save("gamestate", "words", words);
  Save("gamestate", "cut-half", Bytes{2, 0x00, 0x10, 0x00, 0x00});
  // Field edits: fields from the run header to the virtual keys, each set
  // to -1.
  Bytes fields{3};
  // The numbers are spread over the 16-bit range. Each edit takes 7 bytes: two for the number with
  // the low byte first, a length of 4 and the four bytes of -1.
  for (uint16_t number : {uint16_t(0), uint16_t(0x800), uint16_t(0x4000), uint16_t(0x8000), uint16_t(0xC000)}) {
    fields.push_back(static_cast<uint8_t>(number));
    fields.push_back(static_cast<uint8_t>(number >> 8));
    fields.insert(fields.end(), {4, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  Save("gamestate", "fields", fields);
  // A field's twin copied over it (length 0).
  Save("gamestate", "copies", Bytes{3, 0x00, 0x40, 0, 0x00, 0x80, 0});
  Save("gamestate", "raw-empty", Bytes{0});
}

// Filter and effect descriptions: a FEDS chunk of a filter with every kind
// of parameter and an effect, and the info texts alone.
void Effects() {
  // The parameters vary on purpose: g_Colour has a default per element but a single minimum and
  // maximum, g_Waves has 2 x 3 values and one default, and the list ends with a bare 5 that is not
  // an object at all.
  const std::string filter =
      R"({"name": "_filter_tint", "displayname": "Tint", "type": "filter", "parameters": [)"
      R"({"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 0.5, 0.25, 1], "min": [0], "max": [1]},)"
      R"({"name": "g_Waves", "type": "float", "elements": 2, "arraysize": 3, "default": [0.5]},)"
      R"({"name": "g_Speed", "type": "float", "elements": 1, "default": 0.5, "convertValueToTimeModulated": 2},)"
      R"({"name": "g_Count", "type": "int", "elements": 1, "default": 3},)"
      R"({"name": "g_On", "type": "bool", "elements": 1, "default": true},)"
      R"({"name": "g_Noise", "type": "sampler", "elements": 1, "default": "spr_noise", "options": "filter|repeat"},)"
      R"(5]})";
  const std::string effect = R"({"name": "_effect_wind", "type": "effect"})";
  EffectChunkFields fields;
  // The name passed here repeats the one inside the text, so the two have to be changed together.
  fields.add("_filter_tint", filter);
  fields.add("_effect_wind", effect);
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  writeEffectChunk(w, fields);
  w.addStringTable();
  const Bytes file = w.build();
  Save("effects", "chunk", Selected(0, file.data(), file.size()));
  Save("effects", "filter-info", Selected(1, filter));
  Save("effects", "effect-info", Selected(1, effect));
}

void GamepadMappings() {
  // Takes the length up to the terminating zero, so the texts cannot hold zero bytes.
  auto text = [](const char* t) { return Bytes(t, t + std::strlen(t)); };
  Save("gamepadmap", "db", text("# Linux\n"
                                "030000004c050000c405000011010000,PS4 Controller,a:b0,b:b1,back:b8,dpdown:h0.4,"
                                "dpleft:h0.8,dpright:h0.2,dpup:h0.1,leftx:a0,lefty:a1~,lefttrigger:a2,"
                                "righttrigger:a5,hint:SDL_X:=1,crc:1234,platform:Linux,\r\n"
                                "030000007d0400000840000000000000,Gravis,+leftx:h0.2,-leftx:h0.8,dpup:-a1,"
                                "dpdown:+a1,platform:Windows,\n"));
  // A line with almost every binding cut short or out of form: a letter for a number, a hat
  // without its direction, a negative button and an empty value.
  Save("gamepadmap", "short", text("g,n,a:a,b:h0,x:b-1,y:h1.,leftx:,"));
}

// Network input: the mode byte of fuzz_network, then its input.
void Network() {
  // Does the same as Selected but for a byte vector, with the mode of the network target as the
  // first byte.
  const auto seed = [](uint8_t mode, const Bytes& rest) {
    Bytes out{mode};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  Save("network", "url", seed(0, text("wss://example.com:8080/chat?room=1")));
  Save("network", "url-ipv6", seed(0, text("ws://[::1]:81/x")));
  const uint8_t key[4] = {1, 2, 3, 4};
  Bytes client, server;
  // The WebSocket protocol allows a control frame between the pieces of a message. The text starts
  // with "frag" and is not final, a ping comes in between, and the continuation ends it as
  // "fragment".
  WebSocket_AppendFrame(&client, kWebSocket_Text, false, nullptr, "frag", 4);
  WebSocket_AppendFrame(&client, kWebSocket_Ping, true, nullptr, "p", 1);
  WebSocket_AppendFrame(&client, kWebSocket_Continuation, true, nullptr, "ment", 4);
  // 300 bytes exceed the 125 that fit the short length field, so this frame uses the 16-bit
  // length.
  const Bytes mid(300, 0x42);
  WebSocket_AppendFrame(&client, kWebSocket_Binary, true, nullptr, mid.data(), mid.size());
  // A close frame starts with its status code, high byte first: 0x03E8 is 1000, a normal close.
  WebSocket_AppendFrame(&client, kWebSocket_Close, true, nullptr, "\x03\xe8", 2);
  Save("network", "frames-client", seed(1, client));
  // Frames sent to a server must be masked, so these carry a key. The frames above travel to a
  // client and have none.
  WebSocket_AppendFrame(&server, kWebSocket_Binary, true, key, "hello", 5);
  WebSocket_AppendFrame(&server, kWebSocket_Pong, true, key, "", 0);
  Save("network", "frames-server", seed(2, server));
  Save("network", "headers", seed(3, text("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=1\r\n"
                                           "Set-Cookie: b=2\r\nX-Empty: \r\n\r\n")));
  // Two packets, a debugger packet and a bad header, as a stream and as one
  // datagram.
  const auto packet = [](uint32_t magic, uint32_t second, uint32_t third, const std::string& payload) {
    Bytes out(12);
    const uint32_t words[3] = {magic, second, third};
    std::memcpy(out.data(), words, 12);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  // The words are the magic, the header size of 12 and the payload size, here 5 for "hello". The
  // next packet has the same header with no payload.
  Bytes stream = packet(0xdeadc0de, 12, 5, "hello");
  const Bytes second = packet(0xdeadc0de, 12, 0, "");
  // In a debugger packet the third word counts the whole packet, so it is 12 + 4 = 16.
  const Bytes debug = packet(0xBE11C0DE, 44, 16, "dbug");
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), debug.begin(), debug.end());
  Save("network", "stream", seed(4, stream));
  // The header announces 3 bytes but 6 follow, so the size in the header and the size of the
  // datagram disagree.
  Save("network", "datagram", seed(5, packet(0xdeadc0de, 12, 3, "abcdef")));
  Save("network", "upgrade", seed(6, text("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
  Bytes reliable(12, 0);
  reliable[4] = 1;
  reliable[8] = 7;
  reliable.insert(reliable.end(), {'d', 'a', 't', 'a'});
  // The checksum covers everything after its own four bytes: 8 bytes of header and 4 of data. It
  // is computed last, because any later change to those bytes would make it wrong.
  const uint32_t crc = Hash_CRC32(reliable.data() + 4, reliable.size() - 4);
  std::memcpy(reliable.data(), &crc, 4);
  Save("network", "reliable", seed(7, reliable));
  {
    // A client's pings, a message in two fragments, a pong and a close.
    const uint8_t key[4] = {1, 2, 3, 4};
    std::vector<uint8_t> frames;
    WebSocket_AppendFrame(&frames, kWebSocket_Ping, true, key, "one", 3);
    WebSocket_AppendFrame(&frames, kWebSocket_Ping, true, key, "two", 3);
    WebSocket_AppendFrame(&frames, kWebSocket_Text, false, key, "hel", 3);
    WebSocket_AppendFrame(&frames, kWebSocket_Continuation, true, key, "lo", 2);
    WebSocket_AppendFrame(&frames, kWebSocket_Pong, true, key, "", 0);
    const uint8_t code[2] = {0x03, 0xE8};
    WebSocket_AppendFrame(&frames, kWebSocket_Close, true, key, code, 2);
    Save("network", "server-client-frames", seed(8, frames));
    // Flooding peers: a WebSocket client's pings and a message (first byte
    // 0), and a packet client's small packets (first byte 1), sent without
    // pause.
    std::vector<uint8_t> pings{0};
    // The peer's first byte, 0 here and 1 for the packet client below, stands in front of the
    // frames and is not part of them.
    for (int i = 0; i < 8; ++i) WebSocket_AppendFrame(&pings, kWebSocket_Ping, true, key, "flood", 5);
    WebSocket_AppendFrame(&pings, kWebSocket_Binary, true, key, "msg", 3);
    Save("network", "flood-pings", seed(9, pings));
    Bytes packets{1};
    for (int i = 0; i < 8; ++i) {
      const Bytes one = packet(0xdeadc0de, 12, 4, "tiny");
      packets.insert(packets.end(), one.begin(), one.end());
    }
    Save("network", "flood-packets", seed(9, packets));
    // Sends and receives interleaved: packets sent past what the peer
    // reads, passes, a header announcing a large packet and its filler,
    // hostile bytes, then the peer reading.
    const Bytes steps{0, 60, 0, 90, 0, 120, 1, 4, 2, 0, 0, 200, 4, 40, 5, 100, 5, 100,
                      1, 255, 3, 4, 'a', 'b', 'c', 'd', 0, 255, 2, 0, 1, 255, 1, 255};
    Save("network", "send-receive-interleaved", seed(10, steps));
    // Many clients sharing the bound of all queues: packets to each past
    // what their peers read, reads, passes, a client going and coming
    // (outside a pass, then within one).
    const Bytes shared{6, 0, 200, 4, 200, 8, 200, 12, 200, 16, 200, 20, 200, 0, 255, 4, 255, 8, 255,
                       12, 255, 16, 255, 20, 255, 1, 4, 2, 0, 7, 8, 3, 16, 0, 120, 5, 255, 3, 40, 2, 0,
                       0, 255, 4, 255, 8, 255};
    Save("network", "send-receive-shared-bound", seed(11, shared));
  }
}

// Rollback states written by the state writer: two instances whose variables
// hold a number, a text, an array both share, a struct that holds itself and
// references to each other, with and without the random state's tail.
void RollbackStates() {
  fuzzsupport::RuntimeWorld world;
  // The ids are used twice below: as the keys of the writer's map and, for b, as the target of the
  // reference held by a.
  auto* a = new CInstance(10, 20, 100000, -1, false);
  auto* b = new CInstance(30, 40, 100001, -1, false);
  a->SetPathSpeed(2);
  RValue shared;
  shared.flags = 0;
  // The value is given a defined kind first, so that the array is set up on a clean value.
  RValue_InitUndefined(&shared);
  RefArray* array = RValue_InitArray(&shared);
  array->Resize(2);
  RValue_SetReal(&array->m_pElements[0], 1);
  RValue_SetString(&array->m_pElements[1], "two");
  RValue loop;
  loop.flags = 0;
  TGObjectBase* s = RValue_InitStruct(&loop);
  Struct_InitObject(&loop);
  // The struct holds itself under "me", so a writer that simply followed the contents would not
  // come to an end.
  s->SetProp("me", &loop, 0);
  RValue ref;
  ref.flags = 0;
  RValue_InitRef(&ref, REFTYPE_INSTANCE, b->id);
  a->SetPropReal("hp", 3, 0);
  a->SetPropString("name", "player", 0);
  // The same array goes into both instances, so the state has to keep it as one shared array and
  // not as two.
  a->SetProp("list", &shared, 0);
  a->SetProp("loop", &loop, 0);
  a->SetProp("friend", &ref, 0);
  b->SetProp("list", &shared, 0);
  // b points to a, while a's "friend" refers to b, which closes a loop between the two instances.
  b->SetPropObject("owner", a, 0);
  IBuffer image(64, eBuffer_Grow, 1);
  // The state starts with 16 bytes: the frame in 8, the room in 4 and the number of instances in
  // 4. The count must match the WriteInstance calls below.
  const uint64_t frame = 12;
  const int32_t room = 0;
  const int32_t count = 2;
  image.WriteBlock(eBuffer_U8, &frame, 8);
  image.WriteBlock(eBuffer_U8, &room, 4);
  image.WriteBlock(eBuffer_U8, &count, 4);
  // The map gives each instance id its place in the state. It has to hold every instance written,
  // in the order in which they are written.
  RollbackSerializer writer({{a->id, 0}, {b->id, 1}});
  writer.WriteInstance(&image, a);
  writer.WriteInstance(&image, b);
  // Takes the bytes up to the write position, since the buffer may have more room than was used.
  Bytes state(image.GetData(), image.GetData() + image.GetPosition());
  Save("rollback", "no-random", Selected(0, state.data(), state.size()));
  // The state without the tail has been saved already. The random state is appended to the same
  // bytes, so the two seeds differ only in that part.
  for (int i = 0; i < kRollbackRandomStateBytes; ++i) state.push_back(static_cast<uint8_t>(i * 7));
  Save("rollback", "two-instances", Selected(0, state.data(), state.size()));
  {
    // Large values: a 64 KiB text and a 5,000-element array.
    auto* big = new CInstance(0, 0, 100002, -1, false);
    big->SetPropString("blob", std::string(64 * 1024, 'x').c_str(), 0);
    RValue many;
    many.flags = 0;
    RValue_InitUndefined(&many);
    RefArray* elements = RValue_InitArray(&many);
    elements->Resize(5000);
    for (int32_t i = 0; i < 5000; ++i) RValue_SetReal(&elements->m_pElements[i], i);
    big->SetProp("many", &many, 0);
    // A second buffer, because the first still holds the two-instance state. It starts at 64 bytes
    // and has to grow many times for these values.
    IBuffer large(64, eBuffer_Grow, 1);
    const int32_t one = 1;
    large.WriteBlock(eBuffer_U8, &frame, 8);
    large.WriteBlock(eBuffer_U8, &room, 4);
    large.WriteBlock(eBuffer_U8, &one, 4);
    RollbackSerializer bigWriter(std::map<int32_t, int32_t>{{big->id, 0}});
    bigWriter.WriteInstance(&large, big);
    Bytes bigState(large.GetData(), large.GetData() + large.GetPosition());
    Save("rollback", "large-values", Selected(0, bigState.data(), bigState.size()));
    RValue_Free(&many);
    big->FreeNow();
  }
  // Releases the values first and then the instances, all while the world still exists. The
  // prototype is dropped last, when no instance made here is left.
  RValue_Free(&shared);
  RValue_Free(&loop);
  a->FreeNow();
  b->FreeNow();
  Instance_ForgetPrototype();
}

// Programs over every handler the interpreter runs.
void Bytecode() {
  // Each pair is a seed name and its program text. In "loop", 10 is pushed, each pass takes 1 away
  // and tests a copy, so the body runs ten times and leaves 0. String numbers must stay below 8,
  // the size of the table passed to the verifier.
  const char* programs[][2] = {
      {"arithmetic", "push.d 7.5\npush.i 2\nrem.i.d\npush.l 3\nconv.d.l\nmul.l.l\nconv.l.v\npush.i 4\nadd.i.v\n"
                     "push.i 0\nmod.i.v\npopz.v"},
      {"bitwise", "push.i -8\npush.i 1\nshr.i.i field=0x8000\npush.l 5\nand.l.i\nnot.l\nneg.l\npush.b 1\n"
                  "push.b 0\nxor.b.b\nconv.b.i\nor.i.l\npush.i 3\nshl.i.l\npush.d 2.5\npush.b 1\nor.b.d\n"
                  "xor.d.l\npush.d 6\nconv.d.v\nand.v.l\npush.b 1\nor.b.v\npush.i 2\nshr.i.v\nret.v"},
      {"compare", "push.d 1\npush.d 1.000001\nset.d.d eq\nbf skip\npush.i 3\nconv.i.v\npush.d 2\n"
                  "set.d.v gt\npopz.b\nskip:\nexit"},
      {"stack", "pushi.i 1\npushi.i 2\ndup.i 1\ndup.i swap 1 2\npush.d 1\nconv.d.v\ndup.v 0\n"
                "dup.v swap 1 1\npopz.v\npopz.v\nret.e"},
      {"loop", "pushi.i 10\ntop:\npushi.i 1\nsub.i.i\ndup.i 0\nbt top"},
      {"strings", "push.s 1\npush.s 2\nadd.s.s\npush.s 3\nsub.s.s\npush.s 2\nconv.s.v\npush.s 1\n"
                  "set.s.v lt\npopz.b\npushi.i 3\npush.s 1\nmul.s.i\npush.s 6\nset.s.s gt\nret.i"},
      {"value-rules", "push.s 4\npush.d 1.5\nadd.d.s mode=1\npush.s 2\nsub.s.v mode=1\npush.u 0\n"
                      "mod.u.v mode=1\npush.s 5\nset.s.v kind=12\npush.d 1\nset.d.e kind=7\npopz.b\npopz.b"},
      {"variables", "push.d 2\npopvar.d global 100000\npushvar global 100000\npusharg 1\nadd.v.v\n"
                    "popvar.v local 100001\npushloc 100001\nret.v"},
      {"with", "pushi.i -1\npushenv done\nbody:\npushi.i 1\npopz.i\ndone:\npopenv body\nexit"},
      {"with-value", "push.d 100000\nconv.d.v\npushi.i -9\npushenv done\nbody:\npushi.i 1\npopz.i\ndone:\n"
                     "popenv body\npusharg 0\npushi.i -9\npushenv d2\nb2:\npushi.i 2\npopz.i\nd2:\npopenv b2\nexit"},
      {"conversions", "push.s 2\nconv.s.d\nconv.d.s\nconv.s.d\npush.s 0\nconv.s.i\nconv.i.d\nadd.d.d\npush.s 4\n"
                      "conv.s.b\nconv.b.d\nadd.d.d\nconv.d.v\npush.l -5\nconv.l.s\nconv.s.v mode=2\nadd.v.v\n"
                      "push.s 3\nconv.s.v mode=1\nconv.b.v\nadd.v.v\nconv.v.s\nconv.s.v\nret.v"},
      {"bound-call", "push.d 3\nconv.d.v\npush.d 0\nconv.d.v\npusharg 1\ncallv 1\nret.v"},
      // Sequences the normal loop runs through fused handlers.
      {"fused-locals", "push.d 1\nconv.d.v\npopvar.v local 100000\npush.d 2\nconv.d.v\npopvar.v local 100001\n"
                       "pushloc 100000\npushloc 100001\nadd.v.v\npopvar.v local 100002\n"
                       "pushloc 100002\npushi.i 3\nmul.i.v\npopvar.v local 100000\npushloc 100000\npush.d 0.5\n"
                       "div.d.v\npushloc 100000\npush.d 10\nset.d.v lt\nbt skip\npush.d 1\nconv.d.v\nadd.v.v\n"
                       "skip:\nret.v"},
      // Strings 1 "abc", 2 "12", 3 "2.5", 4 "0x10".
      {"bitwise-strings", "push.s 2\npush.i 3\nor.i.s\npush.s 3\nconv.s.v\nand.v.d\npush.s 4\nshl.s.v\n"
                          "push.l 7\npush.s 2\nshr.s.l field=0x8000\npopz.l\npush.s 3\nneg.s\nadd.v.v\n"
                          "push.s 2\nconv.s.v\nnot.v\nxor.v.v\npush.s 1\nnot.s\nadd.v.v\nret.v"},
      {"bitwise-script", "push.s 2\npush.d 10\nand.d.s mode=1\npush.i -1\npush.i 0\nshr.i.i field=0x8100\n"
                         "or.v.v mode=1\npush.u 0\nxor.u.v mode=1\npush.i 1\npush.i 32\nshl.i.i mode=1\n"
                         "shl.v.v mode=1\nneg.v mode=1\nneg.v mode=2\nnot.v mode=2\nnot.v mode=1\nconv.b.v\n"
                         "push.s 1\nneg.s mode=1\nadd.v.v mode=2\nret.v"},
      {"errors-reached", "push.s 3\npush.d 1.5\nadd.d.s\npopz.d\npush.s 1\npush.i 3\nmul.i.s\npopz.d\n"
                         "push.d 1\nconv.d.ds\npush.d 1\nset.u.d ne\npopz.b\nexit"},
      {"swap-forms", "pushi.i 1\npushi.i 2\npushi.i 3\npushi.i 4\npopswap.i 2 0\npopswap.d 2 1\npopswap.i 0 0\n"
                     "push.s 2\npopswap.s 2 0\npopz.i\npopz.i\nconv.s.v\nret.v"},
      {"strict", "push.d 3\npusharg 0\nset.v.d kind=14\npusharg 1\npusharg 1\nset.v.v kind=14\nand.b.b\n"
                 "push.i 3\nconv.i.v\npush.b 1\nset.b.v kind=15\nor.b.b\nconv.b.v\nret.v"},
      {"fused-stack", "push.i 5\npushi.i 2\nadd.i.i\npush.i 3\nsub.i.i\ndup.i 0\npush.i 4\nset.i.i gt\nbf skip\n"
                      "push.d 1.5\nconv.d.v\npush.d 2\nmul.d.v\npopz.v\nskip:\nconv.i.v\nret.v"},
  };
  // A seed the verifier refuses never reaches the handlers: each one must
  // pass, with the fuzz target's table of eight strings.
  for (const auto& program : programs) {
    // The seed is the bare code without a selector byte. Checking it here stops the whole tool at
    // the first bad program and names it.
    const std::vector<uint8_t> code = VM_Assemble(program[1]);
    std::string error;
    if (!VM_VerifyCode(code.data(), int32_t(code.size()), &error, nullptr, nullptr, 8)) {
      throw std::runtime_error(std::string("bytecode seed \"") + program[0] + "\" is refused: " + error);
    }
    Save("bytecode", program[0], code);
  }
}

// Debugger requests as the target takes them: the length word, the command
// and its arguments (the target puts the magic and 44 in front).
struct DebugSeed {
  // The leading zero word holds the place of the length, which Done fills in once all arguments
  // are there.
  explicit DebugSeed(uint32_t command) { U32(0).U32(command); }
  DebugSeed& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The low half comes first, which gives the same bytes as one 64-bit little-endian number.
  DebugSeed& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  // The length includes the terminating zero: "new" is written as 4, its three letters and a zero.
  DebugSeed& Str(const std::string& text) {
    U32(static_cast<uint32_t>(text.size() + 1));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
  }
  DebugSeed& Program(const std::vector<uint8_t>& code) {
    // The code's size stands in front of its bytes, so the code may contain any values.
    Str("x + 1").U32(static_cast<uint32_t>(code.size()));
    bytes.insert(bytes.end(), code.begin(), code.end());
    // Three lists follow the code, each with one entry: the names "x" and "abs" and the string
    // "s".
    return U32(1).Str("x").U32(1).U32(0).U32(0).U32(1).Str("abs").U32(1).U32(0).U32(1).Str("s").U32(1).U32(8);
  }
  // Call this last, since it counts what has been added so far. The 8 extra bytes stand for the
  // magic and the 44 that the target adds: a request without arguments has 8 bytes here and gets
  // the length 16.
  std::vector<uint8_t> Done() {
    const uint32_t n = static_cast<uint32_t>(bytes.size() + 8);
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    return bytes;
  }
  std::vector<uint8_t> bytes;
};

void Debugger() {
  const std::vector<uint8_t> code = VM_Assemble("push.d 2.5\nconv.d.v\npush.i 1\nconv.i.v\nadd.v.v");
  Save("debugger", "status", DebugSeed(1).U32(7).U32(3).Done());
  Save("debugger", "instances", DebugSeed(7).U32(2).U32(0xFFFFFFFFu).U32(100001).Done());
  Save("debugger", "structs", DebugSeed(8).U32(1).U64(0x1000).Done());
  Save("debugger", "watch", DebugSeed(10).U32(1).U32(5).Program(code).Done());
  Save("debugger", "game-state", DebugSeed(11).U32(0x7F).Done());
  Save("debugger", "arrays", DebugSeed(12).U32(1).U64(0x2000).U32(0).Done());
  // The 7 is the number of requests that follow. The loop adds one for each kind from 0 to 6, with
  // 1 for the even kinds and 0xFFFFFFFF for the odd ones.
  DebugSeed ds(13);
  ds.U32(7);
  for (uint32_t kind = 0; kind < 7; ++kind) ds.U32(kind).U32(0).U32(kind % 2 ? 0xFFFFFFFFu : 1);
  Save("debugger", "ds", ds.Done());
  Save("debugger", "buffer", DebugSeed(16).U32(2).U32(0).U32(1).U32(1).U32(0).Done());
  Save("debugger", "set-value", DebugSeed(17).U32(0).U32(0).U32(1).U32(0).U32(1).Str("new").Done());
  Save("debugger", "batch", DebugSeed(19).U32(4).U32(1).U32(0).U32(0).U32(15).U32(9).U32(13).U32(1).U32(5).U32(0).U32(0).Done());
  Save("debugger", "breakpoints", DebugSeed(9).U32(1).U64(0x3000).U32(1).U32(0).Done());
  Save("debugger", "game-data", DebugSeed(2).Done());
  Save("debugger", "blob", DebugSeed(21).Done());
  Save("debugger", "step", DebugSeed(6).U32(1).Done());
}

int main(int argc, char** argv) {
  // The encoder path is optional. Without it the Ogg seeds shrink to a bare page tag, and
  // everything else is written as usual.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make-fuzz-seeds <output folder> [ogg-encode]\n");
    return 2;
  }
  g_out = argv[1];
  if (argc == 3) g_oggEncode = argv[2];
  fuzzsupport::QuietConsoles();
  try {
    // The first Save creates the output folder, and Sounds and Videos need it for their scratch
    // files, so neither of them may come first. An exception ends the run at that point, and the
    // seeds written before it stay.
    DataFiles();
    RoomFiles();
    Textures();
    Ini();
    Ds();
    Json();
    Binary();
    Images();
    Sprites();
    Vectors();
    Skeletons();
    SkeletonSkins();
    Shaders();
    Fonts();
    Wavs();
    Sounds();
    Zips();
    SafeSaves();
    GameStates();
    GamepadMappings();
    Videos();
    RollbackStates();
    Network();
    Effects();
    Bytecode();
    Debugger();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
    // 1 means that a seed could not be made, which differs from the 2 returned for wrong
    // arguments, so a build script can tell the two apart.
    return 1;
  }
  return 0;
}
