/*
 * Turns entries of the native code table into script records and code index lists, and writes them
 * as data file chunks. Names are resolved to indices first, either one by one through codeIndexOf
 * or for the whole table by scriptChunksFromCode, and the writers then store those numbers
 * unchecked. A name that can't be resolved throws before anything reaches a writer.
 */
#include "DataFile/ScriptChunks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "DataFile/OffsetTable.h"

ChunkBuilder& writeScripts(DataFileWriter& writer, const std::vector<std::optional<ScriptChunkEntry>>& scripts) {
  ChunkBuilder& c = writer.addChunk("SCPT");
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, scripts);
  for (size_t i = 0; i < scripts.size(); ++i) {
    const auto& s = scripts[i];
    if (!s) continue;
    // An empty slot has no record, so its label stays unbound; every other label must be bound
    // exactly where its record starts.
    c.bind(at[i]);
    c.stringRef(s->name);
    uint32_t index = static_cast<uint32_t>(s->codeIndex);
    // Bit 31 is the constructor flag, so the index itself must stay below 2^31: a constructor at
    // index 5 is stored as 0x80000005.
    if (s->constructor) index |= 0x80000000u;
    c.u32(index);
  }
  return c;
}

ChunkBuilder& writeCodeIndexList(DataFileWriter& writer, std::string_view tag, const std::vector<int32_t>& indices) {
  ChunkBuilder& c = writer.addChunk(tag);
  c.u32(static_cast<uint32_t>(indices.size()));
  for (int32_t i : indices) c.i32(i);
  return c;
}

int32_t codeIndexOf(const NativeCodeTable& table, std::string_view codeName) {
  // A string_view need not end in a zero byte, so the lookup gets a terminated copy.
  const std::string name(codeName);
  const int32_t index = NativeCodeTable_IndexOf(table, name.c_str());
  if (index < 0) throw std::logic_error("the game's code table has no entry named " + name);
  return index;
}

ScriptChunkEntry scriptFromCode(const NativeCodeTable& table, std::string_view codeName, bool constructor,
                                std::optional<std::string> scriptName) {
  ScriptChunkEntry e;
  e.codeIndex = codeIndexOf(table, codeName);
  e.name = scriptName ? *scriptName : std::string(codeName);
  e.constructor = constructor;
  return e;
}

std::vector<int32_t> codeIndicesOf(const NativeCodeTable& table, const std::vector<std::string>& codeNames) {
  std::vector<int32_t> out;
  out.reserve(codeNames.size());
  for (const auto& n : codeNames) out.push_back(codeIndexOf(table, n));
  return out;
}

// The index stored is the position in the table, so skipped entries still count: a script at
// position 7 keeps index 7 even if it is the first one found. A null table gives empty lists.
CompiledScriptChunks scriptChunksFromCode(const NativeCodeTable& table, const std::vector<std::string>& constructors) {
  CompiledScriptChunks out;
  for (uint32_t i = 0; table.entries && i < table.count; ++i) {
    const char* name = table.entries[i].name;
    if (!name) continue;
    const std::string_view n(name);
    // The two prefixes exclude each other, and entries with neither are left out.
    if (n.starts_with("csl_GlobalScript")) {
      out.globalInit.push_back(static_cast<int32_t>(i));
    } else if (n.starts_with("csl_Script")) {
      const bool ctor = std::find(constructors.begin(), constructors.end(), n) != constructors.end();
      out.scripts.push_back(ScriptChunkEntry{std::string(n), static_cast<int32_t>(i), ctor});
    }
  }
  return out;
}
