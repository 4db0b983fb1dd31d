// Writers of the loader's own chunks.
#include "DataFile/DataFileChunks.h"

#include <stdexcept>

#include "DataFile/OffsetTable.h"

namespace {

// Turns plain structs into the chunks the loader reads, with strings and offsets left as
// references that the writer resolves at build time. Bytecode comes first: writeCode returns a
// layout holding a label and a position for each instruction word, and the function and variable
// writers use it to patch link distances into the code chunk and to point at the first link. That
// layout keeps a pointer to a chunk the writer owns, so the writer must outlive it.
uint32_t Count32(size_t n) {
  if (n > 0xffffffffu) throw std::logic_error("count past 32 bits");
  return static_cast<uint32_t>(n);
}

const CodeLayout& CheckRef(const CodeLayout& code, const CodeWordRef& r, bool needsWordBefore) {
  if (r.entry >= code.wordsAt.size() || r.word >= code.wordLabels[r.entry].size())
    throw std::logic_error("reference to a code word that does not exist");
  // Callers subtract 1 from the word index, which is unsigned and would wrap at 0.
  if (needsWordBefore && r.word == 0) throw std::logic_error("reference needs a word before it");
  return code;
}

// Byte position within the code chunk: word 3 of an entry whose words start at 20 is at 20 + 12 =
// 32. Indexes are not checked here, so CheckRef must run first.
size_t WordPosition(const CodeLayout& code, const CodeWordRef& r) { return code.wordsAt[r.entry] + 4 * size_t{r.word}; }

}  // namespace

// ---------------------------------------------------------------------------
// OPTN

int oldOptionsWordOf(int bit) {
  // Indexed by flag bit. The byte positions skipped between flags include those of the other
  // old-layout fields, such as 20, 32 and 56.
  static constexpr int kWords[32] = {0,  4,  -1, 12, 16, 24, 28, -1, 52, 60, 64, 68, 72, 76, 80, 88,
                                     92, 108, 116, -1, 124, 128, 132, 136, -1, -1, -1, -1, -1, -1, -1, -1};
  return bit >= 0 && bit < 32 ? kWords[bit] : -1;
}

ChunkBuilder& writeOptions(DataFileWriter& writer, const OptionsFields& f) {
  ChunkBuilder& c = writer.addChunk("OPTN");
  if (f.newLayout) {
    c.i32(f.firstWord).u32(f.version).u64(f.flags);
    // The zero runs keep later fields at their fixed bytes: the colour ends at 24, so 12 bytes
    // bring number36 to 36, and the 8 after number40 bring text52 to 52.
    c.i32(f.number16).u32(f.windowColour).zeros(12);
    c.i32(f.number36).i32(f.number40).zeros(8);
    c.stringRefOrNull(f.text52).u32(f.byte56);
  } else {
    // The whole block is zeroed first, so the fields can be patched in any order and the
    // constants' count lands at 140.
    c.zeros(140);
    for (int bit = 0; bit < 32; ++bit) {
      const int at = oldOptionsWordOf(bit);
      if (at >= 0) c.patchU32(static_cast<size_t>(at), (f.flags >> bit) & 1);
    }
    c.patchU32(20, static_cast<uint32_t>(f.number16));
    c.patchU32(32, f.windowColour);
    c.patchU32(56, static_cast<uint32_t>(f.number36));
    c.patchU32(84, static_cast<uint32_t>(f.number40));
    c.patchU32(112, f.byte56);
    // The text at byte 104 is a string reference: rewrite the chunk up to it.
    std::vector<uint8_t> head(c.raw().begin(), c.raw().end());
    // A string reference can only be appended, since its fixup records the current end of the
    // data. Cutting to 104 puts it in place, then the saved bytes from 108 on bring the block back
    // to 140.
    c.raw().resize(104);
    c.stringRefOrNull(f.text52);
    c.bytes(head.data() + 108, head.size() - 108);
  }
  c.u32(Count32(f.constants.size()));
  for (const auto& [name, value] : f.constants) c.stringRef(name).stringRef(value);
  return c;
}

// ---------------------------------------------------------------------------
// LANG

ChunkBuilder& writeLanguage(DataFileWriter& writer, const LanguageFields& f) {
  ChunkBuilder& c = writer.addChunk("LANG");
  c.u32(f.word0).u32(Count32(f.languages.size())).u32(Count32(f.entryNames.size()));
  for (const auto& name : f.entryNames) c.stringRefOrNull(name);
  for (const auto& lang : f.languages) {
    // Language records carry no text count of their own; the entry count in the chunk's header
    // governs them all, so a mismatch would shift every later field.
    if (lang.texts.size() != f.entryNames.size()) throw std::logic_error("a language needs one text per entry");
    c.stringRefOrNull(lang.name).stringRefOrNull(lang.region);
    for (const auto& text : lang.texts) c.stringRefOrNull(text);
  }
  return c;
}

// ---------------------------------------------------------------------------
// TAGS

ChunkBuilder& writeTags(DataFileWriter& writer, const TagsFields& f) {
  ChunkBuilder& c = writer.addChunk("TAGS");
  c.i32(f.version).u32(Count32(f.tags.size()));
  for (const auto& t : f.tags) c.stringRef(t);
  std::vector<DataFileLabel> assets = writeOffsetTable(writer, c, f.assets.size());
  for (size_t i = 0; i < f.assets.size(); ++i) {
    c.bind(assets[i]).i32(f.assets[i].key).u32(Count32(f.assets[i].tags.size()));
    for (const auto& t : f.assets[i].tags) c.stringRef(t);
  }
  return c;
}

// ---------------------------------------------------------------------------
// FEAT

ChunkBuilder& writeFeatures(DataFileWriter& writer, const std::vector<std::optional<std::string>>& names) {
  ChunkBuilder& c = writer.addChunk("FEAT");
  c.u32(Count32(names.size()));
  for (const auto& n : names) c.stringRefOrNull(n);
  return c;
}

// ---------------------------------------------------------------------------
// CODE, FUNC, VARI

CodeLayout writeCode(DataFileWriter& writer, const std::vector<CodeEntryFields>& entries) {
  CodeLayout layout;
  ChunkBuilder& c = writer.addChunk("CODE");
  layout.chunk = &c;
  std::vector<DataFileLabel> at = writeOffsetTable(writer, c, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    c.bind(at[i]).stringRef(entries[i].name).u32(Count32(entries[i].words.size() * 4));
    // Taken after the name and length words, so position 0 of the entry's code is its first
    // instruction.
    layout.wordsAt.push_back(c.size());
    layout.wordLabels.emplace_back();
    for (uint32_t w : entries[i].words) {
      // Labels add no bytes, so marking every word leaves the chunk's layout unchanged.
      layout.wordLabels.back().push_back(writer.newLabel());
      c.bind(layout.wordLabels.back().back()).u32(w);
    }
  }
  return layout;
}

namespace {

// Writes the distance to the next reference into each reference word (the
// last keeps its value): `mask` selects the bits that hold it.
void Chain(CodeLayout& code, const std::vector<CodeWordRef>& refs, uint32_t mask) {
  // Writing k + 1 < size avoids the unsigned wrap that size - 1 would give for an empty list. A
  // single reference is left untouched.
  for (size_t k = 0; k + 1 < refs.size(); ++k) {
    const size_t here = WordPosition(code, refs[k]);
    const int64_t distance = static_cast<int64_t>(WordPosition(code, refs[k + 1])) - static_cast<int64_t>(here);
    const uint8_t* p = code.chunk->raw().data() + here;
    const uint32_t old = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    // Bits outside the mask survive. With mask 0x0fffffff, a word 0xA0000005 at 20 whose successor
    // is at 44 becomes 0xA0000018. A backward link is stored as two's complement cut to the mask,
    // so -8 becomes 0x0ffffff8.
    code.chunk->patchU32(here, (old & ~mask) | (static_cast<uint32_t>(distance) & mask));
  }
}

}  // namespace

ChunkBuilder& writeFunctions(DataFileWriter& writer, CodeLayout& code, const std::vector<FunctionFields>& functions,
                             bool newLayout, const std::vector<CodeLocalsFields>& locals) {
  for (const auto& f : functions) {
    // All of a function's references are checked before Chain uses them as unchecked indexes. Only
    // the old layout needs a preceding word.
    for (const auto& r : f.references) CheckRef(code, r, !newLayout);
    Chain(code, f.references, 0xffffffffu);
  }
  ChunkBuilder& c = writer.addChunk("FUNC");
  if (newLayout) c.u32(Count32(functions.size()));
  for (const auto& f : functions) {
    c.stringRef(f.name).u32(Count32(f.references.size()));
    if (f.references.empty()) {
      c.u32(0);
    } else {
      const CodeWordRef& r = f.references.front();
      // In the old layout a first reference to word 3 is stored as the offset of word 2, while the
      // patched link still sits in word 3.
      c.ref(code.wordLabels[r.entry][newLayout ? r.word : r.word - 1]);
    }
  }
  if (newLayout) {
    c.u32(Count32(locals.size()));
    for (const auto& l : locals) {
      c.u32(Count32(l.locals.size())).stringRefOrNull(l.codeName);
      for (const auto& name : l.locals) c.u32(0).stringRefOrNull(name);
    }
  }
  return c;
}

ChunkBuilder& writeVariables(DataFileWriter& writer, CodeLayout* code, const VariablesFields& f) {
  for (const auto& v : f.variables) {
    if (v.references.empty()) continue;
    // A null layout is accepted as long as no variable has references; this check also covers the
    // dereference in the second loop.
    if (!code) throw std::logic_error("variable references need the code chunk");
    for (const auto& r : v.references) CheckRef(*code, r, true);
    // The masks preserve the top four bits of each word in the new layout and the top three in the
    // old one.
    Chain(*code, v.references, f.newLayout ? 0x0fffffffu : 0x1fffffffu);
  }
  ChunkBuilder& c = writer.addChunk("VARI");
  if (f.newLayout) c.u32(f.globalCount).u32(f.instanceCount).u32(f.maxLocals);
  for (const auto& v : f.variables) {
    c.stringRef(v.name);
    if (f.newLayout) c.i32(v.kind).i32(v.id);
    c.u32(Count32(v.references.size()));
    if (v.references.empty()) {
      c.u32(0);
    } else {
      const CodeWordRef& r = v.references.front();
      c.ref(code->wordLabels[r.entry][r.word - 1]);
    }
  }
  return c;
}

// ---------------------------------------------------------------------------
// Debug side file

void writeDebugInfo(DataFileWriter& writer, const DebugInfoFields& f) {
  ChunkBuilder& c = writer.addChunk("DBGI");
  c.u32(Count32(f.indices.size()));
  for (int32_t i : f.indices) c.i32(i);
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, f.entries);
  for (size_t i = 0; i < f.entries.size(); ++i) {
    // Padding follows the bytes, so a five-byte entry that starts aligned takes eight. Missing
    // entries leave their labels unbound.
    if (f.entries[i]) c.bind(labels[i]).bytes(f.entries[i]->data(), f.entries[i]->size()).align(4);
  }
  ChunkBuilder& s = writer.addChunk("SCPT");
  s.u32(Count32(f.scripts.size()));
  for (uint32_t v : f.scripts) s.u32(v);
  ChunkBuilder& n = writer.addChunk("INST");
  n.u32(Count32(f.instances.size()));
  for (uint32_t v : f.instances) n.u32(v);
}
