// Game data files for the start-up and loader tests, made with the writers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "support/HeaderFixtures.h"

namespace startupfixtures {

inline GameHeaderFields Header() { return headerfixtures::Header("Startup Fixture", {0}, 30); }

// A complete file: header, every chunk the loader reads itself, a few chunks
// kept for later readers, and the string table. `extra` may add chunks before
// the string table. `header` replaces the usual header.
inline std::vector<uint8_t> GoodFile(const std::function<void(DataFileWriter&)>& extra = nullptr,
                                     const GameHeaderFields& header = Header()) {
  DataFileWriter w;
  writeGameHeader(w, header);
  OptionsFields o;
  o.constants = {{"@@VersionMajor", "2"}, {"Colour", "red"}};
  writeOptions(w, o);
  LanguageFields lang;
  lang.entryNames = {std::string("hello")};
  lang.languages = {{std::string("English"), std::string("GB"), {std::string("Hello")}}};
  writeLanguage(w, lang);
  TagsFields tags;
  tags.tags = {"enemy", "boss"};
  tags.assets = {{(1 << 24) | 3, {"enemy"}}};
  writeTags(w, tags);
  writeFeatures(w, {std::string("feature one")});
  w.addChunk("SPRT").u32(0);  // kept for the sprite reader
  w.addChunk("ROOM").u32(0);  // kept for the room reader
  w.addChunk("NINE").u32(0);  // reported and ignored
  w.addChunk("DAFL");         // empty: skipped
  writeTexturePages(w, {texturePageFor(0, 0, 16, 16, 0)});
  CodeLayout code = writeCode(w, {{"csl_Script_main", {0x11000000u, 0, 0}}});
  VariablesFields vars;
  vars.variables = {{"my_variable", -1, -1, {{0, 1}}}};
  writeVariables(w, &code, vars);
  writeFunctions(w, code, {}, true);
  writeTextures(w, {TextureFields{0, 0, 16, 16, 0, std::vector<uint8_t>{1, 2, 3, 4}}});
  if (extra) extra(w);
  w.addStringTable();
  return w.build();
}

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace startupfixtures
