// The test bytecode assembler (see VMAssembler.h).
#include "VMAssembler.h"

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace VMAssembler_cpp {
namespace {

// A word that waits for its label's address. Fixups are applied after the last line, so an
// instruction may name a label defined below it; wordOffset counts bytes into the output, as the
// label table does.
struct Fixup {
  size_t wordOffset;
  std::string label;
  int line;
  bool absolute = false;  // the word receives the label's byte offset
};

// Being noreturn, it lets the parsers below end on a failure path without returning a value.
[[noreturn]] void Fail(int line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// Each code fits in four bits, since two of them are packed into one type byte. An empty suffix,
// as in "add.", is not in the table and fails too.
int TypeCode(const std::string& suffix, int line) {
  static const std::map<std::string, int> codes = {{"d", 0}, {"f", 1}, {"i", 2},  {"l", 3}, {"b", 4},
                                                   {"v", 5}, {"s", 6}, {"ds", 7}, {"~", 8}, {"u", 9},
                                                   {"e", 15}};
  auto found = codes.find(suffix);
  if (found == codes.end()) Fail(line, "unknown type suffix '" + suffix + "'");
  return found->second;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8. The whole token must be used, so
// "7x" fails. stoll's own exceptions are logic_errors and are turned into Fail's runtime_error,
// which passes through this catch untouched.
int64_t ParseInt(const std::string& text, int line) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used, 0);
    if (used != text.size()) Fail(line, "bad number '" + text + "'");
    return v;
  } catch (const std::logic_error&) {
    Fail(line, "bad number '" + text + "'");
  }
}

double ParseReal(const std::string& text, int line) {
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size()) Fail(line, "bad number '" + text + "'");
    return v;
  } catch (const std::logic_error&) {
    if (text == "nan") return __builtin_nan("");
    if (text == "inf") return __builtin_inf();
    if (text == "-inf") return -__builtin_inf();
    Fail(line, "bad number '" + text + "'");
  }
}

// A scope code: a number or one of the scope names.
int ScopeCode(const std::string& text, int line) {
  // The caller keeps the low 16 bits of the code, so local (-7) is stored as 0xFFF9.
  static const std::map<std::string, int> names = {
      {"self", -1},      {"other", -2},  {"all", -3},      {"noone", -4},     {"global", -5},
      {"builtin", -6},   {"local", -7},  {"localorself", -8}, {"stacktop", -9}, {"array", -10},
      {"arg", -13},      {"unset", -14}, {"arguments", -15}, {"static", -16}};
  auto found = names.find(text);
  if (found != names.end()) return found->second;
  return int(ParseInt(text, line));
}

// Writes the low byte first: 0x84020007 becomes 07 00 02 84. The fixup pass reads and writes words
// with memcpy, which agrees with this order on a little-endian host.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// The low half goes first, so the eight bytes are little-endian as a whole.
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, uint32_t(v));
  Put32(out, uint32_t(v >> 32));
}

}  // namespace
}  // namespace VMAssembler_cpp

// Works in two passes: the first emits words line by line and notes labels and fixups, the second
// patches the words that name labels. An error throws, so no partial code is returned; a source
// without instructions gives an empty vector.
std::vector<uint8_t> VM_Assemble(const std::string& source) {
  using namespace VMAssembler_cpp;
  static const std::map<std::string, uint32_t> plain = {
      {"conv", 0x07}, {"mul", 0x08}, {"div", 0x09}, {"rem", 0x0A}, {"mod", 0x0B}, {"add", 0x0C},
      {"sub", 0x0D},  {"and", 0x0E}, {"or", 0x0F},  {"xor", 0x10}, {"neg", 0x11}, {"not", 0x12},
      {"shl", 0x13},  {"shr", 0x14}, {"set", 0x15}, {"ret", 0x9C}, {"exit", 0x9D}, {"popz", 0x9E},
      {"dup", 0x86},  {"pushi", 0x84}, {"popv", 0x05}, {"pushv", 0x80}};
  static const std::map<std::string, uint32_t> branches = {
      {"b", 0xB6}, {"bt", 0xB7}, {"bf", 0xB8}, {"pushenv", 0xBA}, {"popenv", 0xBB}};
  // These share the top byte 0xFF and are told apart by the low 16 bits, where -1 is stored as
  // 0xFFFF and -10 as 0xFFF6.
  static const std::map<std::string, int> extended = {
      {"break", 0},     {"chkindex", -1},   {"pushaf", -2},   {"popaf", -3},       {"pushac", -4},  {"setowner", -5},
      {"isstaticok", -6}, {"setstatic", -7}, {"savearef", -8}, {"restorearef", -9}, {"isnullish", -10}};
  static const std::map<std::string, uint32_t> tests = {{"none", 0}, {"lt", 1}, {"le", 2}, {"eq", 3},
                                                        {"ne", 4},   {"ge", 5}, {"gt", 6}};
  std::vector<uint8_t> out;
  std::map<std::string, size_t> labels;
  std::vector<Fixup> fixups;
  std::istringstream lines(source);
  std::string text;
  int line = 0;
  while (std::getline(lines, text)) {
    // Counted before anything is skipped, so that blank and comment lines keep the numbers in
    // error messages right.
    ++line;
    const size_t comment = text.find(';');
    if (comment != std::string::npos) text.resize(comment);
    std::istringstream words(text);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    // A loop, as several labels may stand before one instruction. A label takes the offset of the
    // next word emitted, so one on a line of its own names the following instruction, and one at
    // the end names the end of the code.
    while (!tokens.empty() && tokens[0].back() == ':') {
      const std::string name = tokens[0].substr(0, tokens[0].size() - 1);
      if (!labels.emplace(name, out.size()).second) Fail(line, "label '" + name + "' defined twice");
      tokens.erase(tokens.begin());
    }
    if (tokens.empty()) continue;
    // Mnemonic and type suffixes.
    std::vector<std::string> parts;
    {
      const std::string& m = tokens[0];
      size_t start = 0;
      // "add.i.d" splits into add, i and d; ".word" splits into an empty name and "word", which
      // the raw word test relies on.
      for (size_t dot; (dot = m.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(m.substr(start, dot - start));
      parts.push_back(m.substr(start));
    }
    const std::string& name = parts[0];
    // Must come before the suffixes are looked up, because TypeCode would reject "word".
    if (name.empty() && parts.size() == 2 && parts[1] == "word") {
      if (tokens.size() != 2) Fail(line, ".word takes one value");
      Put32(out, uint32_t(ParseInt(tokens[1], line)));
      continue;
    }
    // A missing suffix gives 0, the same code as d, so "add" assembles like "add.d.d".
    const int t1 = parts.size() > 1 ? TypeCode(parts[1], line) : 0;
    const int t2 = parts.size() > 2 ? TypeCode(parts[2], line) : 0;
    if (parts.size() > 3) Fail(line, "too many type suffixes");
    // The first type takes the low four bits and the second the high four: conv.i.v gives 2 | 5 <<
    // 4 = 0x52.
    const uint32_t typeByte = uint32_t(t1 | (t2 << 4));
    uint32_t field = 0;
    size_t arg = 1;
    // Named fields shared by the plain forms.
    auto takeOptions = [&]() {
      // Options apply from left to right. field= replaces the whole field while the others add
      // bits to it, so "field=3 lt" gives 0x0103 but "lt field=3" gives 3.
      for (; arg < tokens.size(); ++arg) {
        const std::string& t = tokens[arg];
        if (t.rfind("mode=", 0) == 0 || t.rfind("kind=", 0) == 0) {
          field |= uint32_t(ParseInt(t.substr(5), line) & 0xf) << 8;
        } else if (t.rfind("field=", 0) == 0) {
          field = uint32_t(ParseInt(t.substr(6), line)) & 0xffff;
        } else if (tests.count(t)) {
          field |= tests.at(t) << 8;
        } else {
          Fail(line, "unexpected '" + t + "'");
        }
      }
    };
    if (name == "push") {
      if (tokens.size() != 2) Fail(line, "push takes one value");
      // The first type decides how many operand words follow: push.i 7 becomes 0xC0020000 and then
      // 7, while d and l take two words.
      const uint32_t word = 0xC0000000u | (typeByte << 16);
      Put32(out, word);
      switch (t1) {
        case 0: {
          const double v = ParseReal(tokens[1], line);
          uint64_t bits;
          std::memcpy(&bits, &v, 8);
          Put64(out, bits);
          break;
        }
        case 1: {
          const float v = float(ParseReal(tokens[1], line));
          uint32_t bits;
          std::memcpy(&bits, &v, 4);
          Put32(out, bits);
          break;
        }
        case 3:
          Put64(out, uint64_t(ParseInt(tokens[1], line)));
          break;
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
          // Only the low 32 bits are kept, so -1 is written as 0xFFFFFFFF.
          Put32(out, uint32_t(ParseInt(tokens[1], line)));
          break;
        default:
          break;
      }
      continue;
    }
    if (branches.count(name)) {
      if (tokens.size() != 2) Fail(line, name + " takes a label");
      // Recorded before the word is written, so the offset is that of the branch word itself, from
      // which the distance is measured.
      fixups.push_back({out.size(), tokens[1], line});
      Put32(out, (branches.at(name) << 24) | (name == "popenv" ? typeByte << 16 : 0));
      continue;
    }
    if (extended.count(name)) {
      // Without a suffix the type is 15 (no operand), as in the break word.
      const uint32_t extendedType = parts.size() > 1 ? typeByte : 0x0Fu;
      // A bare chkindex gives 0xFF0FFFFF, and chkindex.i gives 0xFF02FFFF.
      Put32(out, 0xFF000000u | (extendedType << 16) | (uint32_t(extended.at(name)) & 0xffff));
      continue;
    }
    if (name == "pushref") {
      if (tokens.size() != 3) Fail(line, "pushref takes a kind and an index");
      Put32(out, 0xFF000000u | (2u << 16) | (uint32_t(-11) & 0xffff) | 0x40000000u);
      // The kind fills the top byte and the index the low 24 bits: "pushref 1 5" has the operand
      // 0x01000005.
      Put32(out, (uint32_t(ParseInt(tokens[1], line)) << 24) | (uint32_t(ParseInt(tokens[2], line)) & 0xffffff));
      continue;
    }
    if (name == "callv") {
      if (tokens.size() != 2) Fail(line, "callv takes an argument count");
      Put32(out, 0x99000000u | (5u << 16) | (uint32_t(ParseInt(tokens[1], line)) & 0xffff));
      continue;
    }
    if (name == "call") {
      if (tokens.size() != 3) Fail(line, "call takes an id and an argument count");
      // The source names the id first, but the argument count goes into the instruction word and
      // the id into the operand: "call.i 100 2" gives 0xD9020002, then 100.
      Put32(out, 0xD9000000u | (2u << 16) | (uint32_t(ParseInt(tokens[2], line)) & 0xffff));
      Put32(out, uint32_t(ParseInt(tokens[1], line)));
      continue;
    }
    if (name == "dup") {
      if (tokens.size() == 4 && tokens[1] == "swap") {
        // Bit 15 marks the swap form, so the plain count below is masked to 15 bits. "swap 1 2"
        // gives 0x8000 | 1 | 2 << 11 = 0x9001.
        field = 0x8000u | (uint32_t(ParseInt(tokens[2], line)) & 0x7ff) | ((uint32_t(ParseInt(tokens[3], line)) & 0xf) << 11);
      } else if (tokens.size() == 2) {
        field = uint32_t(ParseInt(tokens[1], line)) & 0x7fff;
      } else {
        Fail(line, "dup takes a count or 'swap A B'");
      }
      Put32(out, 0x86000000u | (typeByte << 16) | field);
      continue;
    }
    if (name == "pusharg") {
      // push.v of argument N of the current frame: scope -13, depth 0, no index.
      if (tokens.size() != 2) Fail(line, "pusharg takes an argument number");
      Put32(out, 0xC0050000u | (uint32_t(-13) & 0xffff));
      // The top bits are the two that pushvar sets when it has no stackindex or stackscope option.
      // The argument number is cut to eight bits.
      Put32(out, 0xA0000000u | (uint32_t(ParseInt(tokens[1], line)) & 0xff));
      continue;
    }
    if (name == "pushvar" || name == "popvar" || name == "popfirst") {
      // pushvar SCOPE ID [stackindex] [stackscope] [write] [plus]
      // popvar.T (the value beneath) and popfirst.T (the value on top).
      if (tokens.size() < 3) Fail(line, name + " takes a scope and a variable id");
      const int scope = ScopeCode(tokens[1], line);
      // The id keeps 27 bits, which leaves the top bits free for the flags below.
      uint32_t reference = uint32_t(ParseInt(tokens[2], line)) & 0x7FFFFFFu;
      // Both flags start set and the stack options clear them: a set bit means that the index, or
      // the scope, is not taken from the stack.
      reference |= 0x80000000u | 0x20000000u;
      for (size_t k = 3; k < tokens.size(); ++k) {
        const std::string& option = tokens[k];
        if (option == "stackindex") {
          reference &= ~0x80000000u;
        } else if (option == "stackscope") {
          reference &= ~0x20000000u;
        } else if (option == "write") {
          reference |= 0x10000000u;
        } else if (option == "plus") {
          reference |= 0x40000000u;
        } else {
          Fail(line, "unexpected '" + option + "'");
        }
      }
      uint32_t word;
      if (name == "pushvar") {
        word = 0xC0050000u;
      } else {
        // The suffix count is tested because t1 is 0 for a missing suffix, which would mean d
        // rather than the default v. "popvar.i local 3" gives the word 0x4525FFF9.
        const uint32_t valueType = parts.size() > 1 ? uint32_t(t1) : 5u;
        word = 0x45000000u | ((name == "popvar" ? 5u : 2u) << 16) | (valueType << 20);
      }
      Put32(out, word | (uint32_t(scope) & 0xffff));
      Put32(out, reference);
      continue;
    }
    if (name == "pushloc" || name == "pushglb" || name == "pushbltn") {
      if (tokens.size() != 2) Fail(line, name + " takes a variable id");
      const uint32_t opcode = name == "pushloc" ? 0xC1u : name == "pushglb" ? 0xC2u : 0xC3u;
      // The opcode itself implies the scope, so the field stays 0 and the operand is the bare id
      // without flags.
      Put32(out, (opcode << 24) | (5u << 16));
      Put32(out, uint32_t(ParseInt(tokens[1], line)));
      continue;
    }
    if (name == "popswap") {
      // popswap.T D MOVE: the stack-swap form, D and MOVE in 4-byte words.
      if (tokens.size() != 3) Fail(line, "popswap takes a distance and a move");
      const uint32_t d = uint32_t(ParseInt(tokens[1], line)) & 0xff;
      const uint32_t move = uint32_t(ParseInt(tokens[2], line)) & 0xff;
      // "popswap.v 2 1" gives 0x055F0102: the type in bits 20-23, the move in the second byte and
      // the distance in the lowest.
      Put32(out, 0x050F0000u | (uint32_t(t1) << 20) | (move << 8) | d);
      continue;
    }
    if (name == "pushaddr") {
      // push.i of a label's byte offset (try blocks' catch and finally).
      if (tokens.size() != 2) Fail(line, "pushaddr takes a label");
      Put32(out, 0xC0020000u);
      // Recorded after the push word, unlike a branch, so that the fixup lands on the operand. The
      // zero written next reserves the four bytes it overwrites.
      fixups.push_back({out.size(), tokens[1], line, true});
      Put32(out, 0);
      continue;
    }
    if (name == "pushi") {
      if (tokens.size() != 2) Fail(line, "pushi takes a value");
      // The value is cut to the 16-bit field: pushi.i -1 gives 0x8402FFFF.
      Put32(out, 0x84000000u | (typeByte << 16) | (uint32_t(ParseInt(tokens[1], line)) & 0xffff));
      continue;
    }
    auto found = plain.find(name);
    if (found == plain.end()) Fail(line, "unknown mnemonic '" + name + "'");
    takeOptions();
    Put32(out, (found->second << 24) | (typeByte << 16) | field);
  }
  // Runs once all the lines are read, when every label has its final offset.
  for (const Fixup& fix : fixups) {
    auto found = labels.find(fix.label);
    if (found == labels.end()) Fail(fix.line, "undefined label '" + fix.label + "'");
    if (fix.absolute) {
      const uint32_t offset = uint32_t(found->second);
      std::memcpy(&out[fix.wordOffset], &offset, 4);
      continue;
    }
    // Counted in words from the branch word, negative when going back. Each instruction adds whole
    // words, so the division is exact: a branch at byte 8 to a label at byte 20 gives 3, to byte 0
    // gives -2.
    const int64_t words = (int64_t(found->second) - int64_t(fix.wordOffset)) / 4;
    uint32_t word;
    std::memcpy(&word, &out[fix.wordOffset], 4);
    // The distance is a 23-bit two's complement number below the opcode, so b with -2 becomes
    // 0xB67FFFFE.
    word = (word & 0xFF800000u) | (uint32_t(words) & 0x7FFFFF);
    std::memcpy(&out[fix.wordOffset], &word, 4);
  }
  return out;
}
