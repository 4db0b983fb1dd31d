// Writers of the chunks that bind the data file to the game's compiled
// scripts: "SCPT" (the scripts table), "GLOB" (global-initialisation code)
// and "CVEN" (game-end code). Code indices come from the game's own native
// code table, so the file always names the code the game was built with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Code/Code_Main.h"
#include "DataFile/DataFileWriter.h"

// One script: its name and the code index of its compiled body.
struct ScriptChunkEntry {
  std::string name;
  int32_t codeIndex = -1;
  bool constructor = false;  // written as bit 31 of the code index
};

// The "SCPT" chunk: a count, that many offsets (0 for an empty slot), then the
// entries {name offset, code index}.
ChunkBuilder& writeScripts(DataFileWriter& writer, const std::vector<std::optional<ScriptChunkEntry>>& scripts);
// A count, then that many code indices, under `tag`.
ChunkBuilder& writeCodeIndexList(DataFileWriter& writer, std::string_view tag, const std::vector<int32_t>& indices);
inline ChunkBuilder& writeGlobalInit(DataFileWriter& writer, const std::vector<int32_t>& indices) {
  return writeCodeIndexList(writer, "GLOB", indices);
}
inline ChunkBuilder& writeGameEnd(DataFileWriter& writer, const std::vector<int32_t>& indices) {
  return writeCodeIndexList(writer, "CVEN", indices);
}

// The code index of the entry with this name; std::logic_error when the table
// has none.
int32_t codeIndexOf(const NativeCodeTable& table, std::string_view codeName);
// A script named after its code entry (or `scriptName`) bound to that entry.
ScriptChunkEntry scriptFromCode(const NativeCodeTable& table, std::string_view codeName, bool constructor = false,
                                std::optional<std::string> scriptName = std::nullopt);
// Code indices of the named entries, in the order given.
std::vector<int32_t> codeIndicesOf(const NativeCodeTable& table, const std::vector<std::string>& codeNames);

// Everything the table implies: each "csl_Script..." entry becomes a script
// named as its entry (constructors named in `constructors`), each
// "csl_GlobalScript..." entry a global-initialisation code index, both in
// code-index order.
struct CompiledScriptChunks {
  std::vector<std::optional<ScriptChunkEntry>> scripts;
  std::vector<int32_t> globalInit;
};
CompiledScriptChunks scriptChunksFromCode(const NativeCodeTable& table,
                                          const std::vector<std::string>& constructors = {});
