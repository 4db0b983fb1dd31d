// Writers of the chunks the runner's loader reads itself: options ("OPTN",
// both layouts), language ("LANG"), asset tags ("TAGS"), feature names
// ("FEAT"), bytecode ("CODE") with its function ("FUNC") and variable
// ("VARI") reference chains, texture pages ("TXTR", "TPAG"), and the debug
// side file. Each takes a struct mirroring what its reader reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/TextureChunks.h"

// ---------------------------------------------------------------------------
// OPTN

struct OptionsFields {
  bool newLayout = true;
  int32_t firstWord = -1;   // new layout: any negative value
  uint32_t version = 2;     // new layout
  // Flag bits as the new layout numbers them; the old layout writes each as
  // its own word (bit 0 at byte 0, bit 1 at byte 4, ...).
  uint64_t flags = 0;
  int32_t number16 = 100;   // new byte 16, old byte 20
  uint32_t windowColour = 0xFFFFFF;
  int32_t number36 = 0;     // new byte 36, old byte 56
  int32_t number40 = 0;     // new byte 40, old byte 84
  std::optional<std::string> text52;  // new byte 52, old byte 104
  uint32_t byte56 = 0;      // new byte 56, old byte 112
  std::vector<std::pair<std::string, std::string>> constants;  // name, value
};
ChunkBuilder& writeOptions(DataFileWriter& writer, const OptionsFields& fields);
// Byte position of each flag bit's word in the old layout (-1: no word).
int oldOptionsWordOf(int bit);

// ---------------------------------------------------------------------------
// LANG

struct LanguageFields {
  uint32_t word0 = 1;
  std::vector<std::optional<std::string>> entryNames;
  struct Language {
    std::optional<std::string> name;
    std::optional<std::string> region;
    std::vector<std::optional<std::string>> texts;  // one per entry
  };
  std::vector<Language> languages;
};
ChunkBuilder& writeLanguage(DataFileWriter& writer, const LanguageFields& fields);

// ---------------------------------------------------------------------------
// TAGS

struct TagsFields {
  int32_t version = 1;
  std::vector<std::string> tags;
  struct Asset {
    int32_t key;  // (asset kind << 24) | index
    std::vector<std::string> tags;
  };
  std::vector<Asset> assets;
};
ChunkBuilder& writeTags(DataFileWriter& writer, const TagsFields& fields);

// ---------------------------------------------------------------------------
// FEAT

ChunkBuilder& writeFeatures(DataFileWriter& writer, const std::vector<std::optional<std::string>>& names);

// ---------------------------------------------------------------------------
// CODE, FUNC and VARI.
//
// The code chunk holds a count, the entry offsets, then each entry
// {name offset, length in bytes, instruction words}. A reference names one
// instruction word of one entry; the function and variable writers chain
// their references through those words.

struct CodeEntryFields {
  std::string name;
  std::vector<uint32_t> words;
};
struct CodeLayout {
  ChunkBuilder* chunk = nullptr;
  std::vector<size_t> wordsAt;                          // chunk position of each entry's word 0
  std::vector<std::vector<DataFileLabel>> wordLabels;   // a label on every word
};
struct CodeWordRef {
  uint32_t entry;
  uint32_t word;
};
CodeLayout writeCode(DataFileWriter& writer, const std::vector<CodeEntryFields>& entries);

struct FunctionFields {
  std::string name;
  // New layout: the reference is the word itself. Old layout: the reference
  // offset is the word before the one that is replaced (word index >= 1).
  std::vector<CodeWordRef> references;
};
struct CodeLocalsFields {
  std::optional<std::string> codeName;
  std::vector<std::optional<std::string>> locals;
};
// Writes the chain words into the code chunk and appends "FUNC"; the code
// locals follow the functions in the new layout.
ChunkBuilder& writeFunctions(DataFileWriter& writer, CodeLayout& code, const std::vector<FunctionFields>& functions,
                             bool newLayout, const std::vector<CodeLocalsFields>& locals = {});

struct VariableFields {
  std::string name;
  int32_t kind = -1;
  int32_t id = -1;
  // The replaced word; the reference offset is the word before it (word index >= 1).
  std::vector<CodeWordRef> references;
};
struct VariablesFields {
  bool newLayout = true;
  uint32_t globalCount = 0;
  uint32_t instanceCount = 0;
  uint32_t maxLocals = 0;
  std::vector<VariableFields> variables;
};
ChunkBuilder& writeVariables(DataFileWriter& writer, CodeLayout* code, const VariablesFields& fields);

// TXTR, TPAG, EMBI and TGIN: DataFile/TextureChunks.h.

// ---------------------------------------------------------------------------
// Debug side file: DBGI {index table, offset table} and the SCPT and INST
// tables, in a file of its own.

struct DebugInfoFields {
  std::vector<int32_t> indices;                               // code index -> entry
  std::vector<std::optional<std::vector<uint8_t>>> entries;  // none: offset 0
  std::vector<uint32_t> scripts;
  std::vector<uint32_t> instances;
};
void writeDebugInfo(DataFileWriter& writer, const DebugInfoFields& fields);
