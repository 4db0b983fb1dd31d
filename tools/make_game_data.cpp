// make-game-data: writes the game's own data file.
//
//   make-game-data <output path>
//
// Each chunk of the game's data is written here by its chunk writer, in the
// order the runner expects; the file is replaced atomically.
#include <cstdio>
#include <exception>

#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/ExtensionChunk.h"
#include "DataFile/GameArt.h"
#include "DataFile/SDFShaders.h"
#include "DataFile/ShaderChunk.h"

namespace {

// The game's header: a 1280 x 720 window at 60 frames per second.
void WriteHeader(DataFileWriter& writer) {
  GameHeaderFields h;
  h.dataVersion = 17;
  h.configName = "Default";
  h.gameName = "Corvid";
  h.displayName = "Corvid";
  h.windowWidth = 1280;
  h.windowHeight = 720;
  h.infoFlags = 0;     // windowed
  h.featureFlags = 0;  // no optional features
  h.gameSpeed = 60;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-game-data <output path>\n");
    return 2;
  }
  try {
    DataFileWriter writer;
    WriteHeader(writer);
    WriteOptions(writer);
    writeLanguage(writer, LanguageFields{});
    writeTags(writer, TagsFields{});
    writeFeatures(writer, {});
    WriteExtensions(writer);
    // The sprites, their page entries, the default texture group and the
    // fallback image; the pages follow the code, after every page entry.
    const GameArtLayout art = writeGameArt(writer);
    // The game's own drawing uses the built-in shaders; the chunk holds the
    // distance-field text shaders the runner looks up by name.
    ShaderChunkFields shaders;
    addSDFShaders(shaders);
    writeShaderChunk(writer, shaders);
    // The fonts, on the page entries of their glyph sheets.
    writeGameFonts(writer, art);
    CodeLayout code = writeCode(writer, {});
    writeVariables(writer, &code, VariablesFields{});
    writeFunctions(writer, code, {}, true);
    writeGameArtPages(writer);
    // Later chunk writers are called here, in file order, before the string table.
    writer.addStringTable();
    writer.writeFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-game-data: %s\n", e.what());
    return 1;
  }
  return 0;
}
