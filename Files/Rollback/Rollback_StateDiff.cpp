// Diagnostics of rollback saved states: the summary and hex dump of one state,
// and the comparison of two (base first), each line on the debug console.
// Both read their own copies (fixed buffers, instances outside every room)
// and free them even when a run-time error ends the comparison.
//
// What they write is bounded, so that a large state (a long text, a big
// array) slows nothing: the hex dump shows the first kDumpBytes of a state,
// a text in a diff line its first kTextShown characters with its length, an
// array its first kArrayDiffsShown differing elements and how many more
// differ; and everything written about one frame (its states' logs and their
// comparison) stays within kFrameLogBudget bytes, past which one line says
// the rest is left out.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_SavedState.h"
#include "Sequence/Sequence_Class.h"

namespace Rollback_StateDiff {
namespace {

// Counts formatted characters as Say adds them up, without terminators. The closing note that the
// rest is left out is not counted, so the console gets at most this plus that one line.
constexpr size_t kFrameLogBudget = 64 * 1024;
constexpr int32_t kDumpBytes = 4096;
// Measured with strlen, so a text of 200 bytes is printed whole and one of 201 is cut to its first
// 200 and followed by its length.
constexpr size_t kTextShown = 200;
constexpr int32_t kArrayDiffsShown = 16;

// The budget of the frame being reported (its number read from the state),
// the lines asked for (also those not written) and how deep the quiet walks
// of long arrays go.
struct FrameLog {
  // Tells "no frame begun yet" from frame 0, which is also the default of the number below.
  // Without it the first report about frame 0 would look like a continuation.
  bool any = false;
  uint64_t frame = 0;
  size_t written = 0;
  bool overNoted = false;
  // Goes up on each call of Say, printed or not. CompareArray reads it before and after an element
  // to learn whether that element differed, which has to work even while output is muted or the
  // budget is gone. BeginFrame leaves it alone.
  uint64_t asked = 0;
  // A depth rather than a flag: an array nested in a muted one may raise and lower it again
  // without ending the outer array's silence.
  int32_t quiet = 0;
};
FrameLog s_log;

// Opens the budget for a frame. Repeating the number of the current frame changes nothing, which
// is how the logs of a frame's states and their comparison share one allowance. Only the last
// number is remembered, so returning to an earlier frame after another one starts from zero.
void BeginFrame(uint64_t frame) {
  if (s_log.any && s_log.frame == frame) return;
  s_log.any = true;
  s_log.frame = frame;
  s_log.written = 0;
  s_log.overNoted = false;
}

// True only once a piece has been refused, not when the count merely equals the budget. Loops ask
// it to stop early, since everything they would still say is dropped.
bool BudgetSpent() { return s_log.overNoted; }

// One piece of a line on the debug console, within the frame's budget.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  // Must come before the early return, or CompareArray could not see differences that are found
  // while the output is muted.
  ++s_log.asked;
  if (s_log.quiet > 0 || s_log.overNoted) return;
  char small[512];
  va_list ap;
  va_start(ap, format);
  // The result is the full length the text needs, even when the small buffer cut it. That length
  // drives both the budget check and the choice of the larger buffer below.
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return;
  // A piece that does not fit is dropped whole: with 65500 bytes written, a piece of 40 would
  // reach 65540, past 65536. From then on shorter pieces are refused too, so the log ends at one
  // point instead of having gaps.
  if (s_log.written + size_t(n) > kFrameLogBudget) {
    s_log.overNoted = true;
    g_pDebugConsole->Output("\n... the log of frame %llu has reached its %zu bytes: the rest is left out\n",
                            static_cast<unsigned long long>(s_log.frame), kFrameLogBudget);
    return;
  }
  s_log.written += size_t(n);
  // The terminator needs a place, so 511 characters still fit the stack buffer and 512 take the
  // path below.
  if (size_t(n) < sizeof small) {
    // The finished text goes through "%s" because names and strings from the game may hold percent
    // signs, which must not be read as a format again.
    g_pDebugConsole->Output("%s", small);
    return;
  }
  std::string text(size_t(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started anew for the second
  // pass. The extra character in the string is room for the terminator and is removed afterwards.
  va_start(ap, format);
  std::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  text.pop_back();
  g_pDebugConsole->Output("%s", text.c_str());
}

// A text as a diff line shows it: the first kTextShown characters, and the
// length when there are more.
std::string Shown(const char* text) {
  // Keeps a missing text distinguishable from an empty one, which CompareText reports as a
  // difference.
  if (!text) return "<none>";
  const size_t length = std::strlen(text);
  if (length <= kTextShown) return text;
  return std::string(text, kTextShown) + "... (" + std::to_string(length) + " characters)";
}

// A fixed, byte-aligned reader over a state where it lies (nothing writes
// to it), from its start.
std::unique_ptr<IBuffer> ReaderOf(const uint8_t* block, int32_t size) {
  // A null block or a size of zero or less becomes an empty reader, from which Take yields zeros.
  // Callers therefore need no check of their own.
  const bool any = block && size > 0;
  return std::make_unique<IBuffer>(any ? const_cast<uint8_t*>(block) : nullptr, any ? size : 0, eBuffer_Fixed, 1,
                                   false);
}

template <typename T>
T Take(IBuffer* buffer) {
  // With fewer bytes left than the type needs, the result is zero and nothing is read. A truncated
  // state thus prints zeros at its end instead of reading past the block.
  T value{};
  if (buffer->GetSize() - buffer->GetPosition() >= static_cast<int32_t>(sizeof value)) {
    buffer->ReadBytes(&value, sizeof value, 1);
  }
  return value;
}

// Detached instances, freed when the holder goes (also on a thrown error).
struct DetachedList {
  std::vector<CInstance*> instances;
  ~DetachedList() { Rollback_FreeDetached(&instances); }
};

// Gives a printable string even when the index has no name, since the result goes straight into a
// "%s".
const char* ObjectName(int32_t index) {
  const char* name = Object_GetName(index);
  return name ? name : "<undefined>";
}

// NaN counts as different even from NaN, so a field that is NaN in both states is reported. Zero
// and minus zero count as equal.
bool FloatsDiffer(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// True when two values of the same plain kind compare equal as the value
// comparison compares them (so that it would print nothing); false for
// every other pair, which goes through the comparison itself.
bool PlainEqual(const RValue* base, const RValue* rollback) {
  // Uses the raw kind field, as CompareVisited does for its kind line, and not the result of
  // RValue_GetKind. Two values whose raw fields differ must reach that line.
  if (base->kind != rollback->kind) return false;
  switch (RValue_GetKind(base)) {
    case VALUE_REAL:
      // Reals are compared as floats here and in CompareFloat. For example, 16777216 and 16777217
      // both become 16777216 and count as equal.
      return !FloatsDiffer(static_cast<float>(base->val), static_cast<float>(rollback->val));
    case VALUE_INT32:
      return base->v32 == rollback->v32;
    case VALUE_BOOL:
      return Double_TruncToInt32(base->val) == Double_TruncToInt32(rollback->val);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      return base->v64 == rollback->v64;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return true;
    // Strings, arrays and objects end up here: their contents have to be compared, and nested
    // values have to be marked as visited.
    default:
      return false;
  }
}

// Variables can be held in either of two places, so both pointers have to be null before an object
// counts as having none.
bool HasVariables(const TGObjectBase* object) {
  return object && (object->m_pPropertyMap || object->m_pFlatSlots);
}

// The low 32 bits of an address, good only for showing in a line. Different objects may share
// them, so they must not be used to decide identity.
uint32_t Truncated(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Fetches the self bound to a method by calling the built-in through the function table, with no
// instance as context. The result is undefined when the built-in is not found, and the caller has
// to release it.
void MethodSelf(TGObjectBase* method, RValue* out) {
  out->flags = 0;
  // Set before the lookup so that the early return still leaves a valid value for the caller to
  // free.
  RValue_InitUndefined(out);
  int32_t index = -1;
  if (!Function_Find("method_get_self", &index)) return;
  TBuiltinFunction fn = nullptr;
  Function_GetInfo(index, nullptr, &fn, nullptr);
  RValue arg;
  arg.flags = 0;
  RValue_InitObject(&arg, method);
  if (fn) fn(out, nullptr, nullptr, 1, &arg);
}

}  // namespace
}  // namespace Rollback_StateDiff

using namespace Rollback_StateDiff;

// ---------------------------------------------------------------------------
// Summary and log

void Rollback_ResetStateLogBudget() { s_log = FrameLog{}; }

// Walks the block with a single reader, so the order of the reads is the layout: frame, room,
// instances, inputs, random words, index, seed. A change in what is saved must be matched here, or
// everything after it is misread.
void Rollback_PrintStateSummary(const uint8_t* block, int32_t size) {
  std::unique_ptr<IBuffer> buffer = ReaderOf(block, size);
  const uint64_t frame = Take<uint64_t>(buffer.get());
  const int32_t room = Take<int32_t>(buffer.get());
  BeginFrame(frame);
  // The detached instances are costly to build, and nothing about them could be printed once the
  // budget is gone.
  if (BudgetSpent()) return;
  Say("** state summary **\n");
  Say("current frame: %lld, current room: %d\n", static_cast<long long>(frame), room);
  Say("size: %d bytes\n\n", size);
  DetachedList detached;
  // Besides filling the list, this has to leave the reader at the input bytes that follow. The
  // result is not checked here; the lines below show whatever was read.
  Rollback_ReadInstancesDetached(buffer.get(), &detached.instances);
  Say("number of instances: %d\n", static_cast<int32_t>(detached.instances.size()));
  for (CInstance* instance : detached.instances) {
    if (BudgetSpent()) break;
    Say("- %s, x: %4f, y: %4f\n", ObjectName(instance->object_index), static_cast<double>(instance->x),
                static_cast<double>(instance->y));
  }
  Say("\n");
  // The length of the input part is taken from the running game's last-frame inputs, not from the
  // block. It fits only a state saved with the same number of input bytes.
  const int32_t inputBytes = Rollback_GetLastFrameInputs().size;
  Say("\ninput data:\n");
  for (int32_t i = 0; i < inputBytes; ++i) Say("%02x ", Take<uint8_t>(buffer.get()));
  Say("\n");
  RandomState random{};
  // Read in stored order, the words first, then index and seed, although the lines below print
  // seed and index before the words.
  for (uint32_t& word : random.state) word = Take<uint32_t>(buffer.get());
  random.index = Take<uint32_t>(buffer.get());
  random.seed = Take<uint32_t>(buffer.get());
  Say("random state:\n");
  Say("seed: %d\n", static_cast<int32_t>(random.seed));
  Say("index: %d\n", static_cast<int32_t>(random.index));
  Say("state: ");
  for (uint32_t word : random.state) Say("%04x ", word);
  Say("\n");
}

void Rollback_LogState(const uint8_t* block, int32_t size) {
  uint64_t frame = 0;
  // Copied rather than cast because the block need not be aligned. A missing or short block counts
  // as frame 0, the same number the summary's reader yields, so the nested BeginFrame continues
  // this budget.
  if (block && size >= 8) std::memcpy(&frame, block, sizeof frame);
  BeginFrame(frame);
  Say("--------------------------\n");
  Rollback_PrintStateSummary(block, size);
  Say("\n");
  // 32 bytes a line, each line one write.
  const int32_t shown = std::min(size, kDumpBytes);
  // Each byte takes three characters, so a full row is 96 plus the terminator. A full dump is 4096
  // / 32 = 128 rows of 97 characters with the newline, 12416 bytes, less than a fifth of the
  // frame's budget.
  char line[32 * 3 + 2];
  for (int32_t row = 0; row < shown && !BudgetSpent(); row += 32) {
    size_t at = 0;
    for (int32_t i = row; i < shown && i < row + 32; ++i)
      at += size_t(std::snprintf(line + at, sizeof line - at, "%02x ", block[i]));
    Say("%s\n", line);
  }
  if (shown < size) Say("... %d more bytes not shown (%d in all)\n", size - shown, size);
  Say("--------------------------\n");
}

// ---------------------------------------------------------------------------
// Comparison

namespace Rollback {

// The visited set is an open-addressed table of addresses. Its size must remain a power of two for
// the mask in SeenBefore, and zero marks a free slot, so a null address cannot be stored.
StateDiff::StateDiff() : m_seen(1024, 0) {}

// Asks and marks in one step: the first call for an address returns false and records it, later
// ones return true. Calling it merely to look would change the outcome of the comparison.
bool StateDiff::SeenBefore(const void* value) {
  // Keeps the table at most half full, which guarantees the probe loop a free slot to stop at.
  // With 1024 slots, 512 addresses fit and the 513th first doubles the table to 2048.
  if ((m_seenCount + 1) * 2 > m_seen.size()) {
    std::vector<uintptr_t> old(m_seen.size() * 2, 0);
    // After the swap the local vector holds the old entries and the member is the larger, empty
    // table. The count restarts because reinserting adds each address again; at a quarter full,
    // these nested calls cannot trigger another growth.
    old.swap(m_seen);
    m_seenCount = 0;
    for (uintptr_t p : old) {
      if (p) SeenBefore(reinterpret_cast<const void*>(p));
    }
  }
  const uintptr_t key = reinterpret_cast<uintptr_t>(value);
  const size_t mask = m_seen.size() - 1;
  // The low four bits are dropped because aligned addresses hardly differ there, then the
  // multiplication spreads the rest and higher bits pick the slot. Collisions step to the next
  // slot, wrapping at the end.
  for (size_t i = (key >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;; i = (i + 1) & mask) {
    if (m_seen[i] == key) return true;
    if (m_seen[i] == 0) {
      m_seen[i] = key;
      ++m_seenCount;
      return false;
    }
  }
}

// Reports where the bytes first differ, then reads both blocks into detached instances and
// compares those field by field. Differences are only printed; nothing is returned.
void StateDiff::Compare(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize) {
  uint64_t frame = 0;
  if (base && baseSize >= 8) std::memcpy(&frame, base, sizeof frame);
  BeginFrame(frame);
  // CompareArray lowers the mute count only on its normal way out. If a run-time error left an
  // earlier comparison halfway, the count would still be raised and silence this one.
  s_log.quiet = 0;
  Say("============= Diff =============\n");
  const int32_t n = std::min(baseSize, rollbackSize);
  // The position reported when no common byte differs: blocks of 100 and 120 bytes with the same
  // first 100 give 100.
  int32_t at = n > 0 ? n : 0;
  // Whole blocks compared at memory speed; the byte only in the block that
  // differs.
  constexpr int32_t kBlock = 4096;
  for (int32_t i = 0; i < n; i += kBlock) {
    const int32_t length = std::min(kBlock, n - i);
    if (std::memcmp(base + i, rollback + i, static_cast<size_t>(length)) == 0) continue;
    // The byte search needs no bound, since memcmp has just proved a difference within this block.
    // For a first difference at byte 5000, the block at 0 matches and the search runs from 4096 to
    // 5000.
    at = i;
    while (base[at] == rollback[at]) ++at;
    break;
  }
  Say("Diff at byte position %d\n", at);
  {
    std::unique_ptr<IBuffer> baseBuffer = ReaderOf(base, baseSize);
    std::unique_ptr<IBuffer> rollbackBuffer = ReaderOf(rollback, rollbackSize);
    const uint64_t baseFrame = Take<uint64_t>(baseBuffer.get());
    // The room number is read only to move on to the instances. A different room gets no line of
    // its own, but it does show in the byte position above.
    Take<int32_t>(baseBuffer.get());
    const uint64_t rollbackFrame = Take<uint64_t>(rollbackBuffer.get());
    Take<int32_t>(rollbackBuffer.get());
    if (baseFrame != rollbackFrame) {
      Say("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(baseFrame),
                  static_cast<unsigned long long>(rollbackFrame));
    }
    if (baseSize != rollbackSize) Say("Diff in state len: base: %d rollback: %d\n", baseSize, rollbackSize);
    // Both lists must outlive the whole comparison. Visited values are remembered by address, and
    // memory freed midway could come back as another value that then looks already seen.
    DetachedList baseInstances;
    DetachedList rollbackInstances;
    // A failed read is reported but does not end the comparison: whatever instances the lists
    // received are still counted and compared.
    if (!Rollback_ReadInstancesDetached(baseBuffer.get(), &baseInstances.instances)) {
      Say("Couldn't deserialize orig instances\n");
    }
    if (!Rollback_ReadInstancesDetached(rollbackBuffer.get(), &rollbackInstances.instances)) {
      Say("Couldn't deserialize rollback instances\n");
    }
    const size_t count = baseInstances.instances.size();
    // Instances are paired by their position in the lists. With unequal counts the pairs would not
    // correspond, so only the counts are reported.
    if (count != rollbackInstances.instances.size()) {
      Say("Diff in number of instances: %d != %d\n", static_cast<int32_t>(count),
                  static_cast<int32_t>(rollbackInstances.instances.size()));
    } else {
      for (size_t k = 0; k < count; ++k) {
        CompareInstance(static_cast<int32_t>(k), baseInstances.instances[k], rollbackInstances.instances[k]);
      }
    }
  }
  Say("=========== End Diff ===========\n");
}

// Compares the built-in fields of one pair, then the optional path and timeline block, then the
// variables. The name in the lines comes from the base side, also when the two object indices
// differ.
void StateDiff::CompareInstance(int32_t k, CInstance* b, CInstance* r) {
    const char* name = ObjectName(b->object_index);
  auto u32 = [&](const char* label, uint32_t x, uint32_t y) {
    if (x != y) Say("Instance %d (%s) diff in %s: %u %u\n", k, name, label, x, y);
  };
  auto s32 = [&](const char* label, int32_t x, int32_t y) {
    if (x != y) Say("Instance %d (%s) diff in %s: %d %d\n", k, name, label, x, y);
  };
  auto f32 = [&](const char* label, float x, float y) {
    if (FloatsDiffer(x, y)) {
      Say("Instance %d (%s) diff in %s: %f %f\n", k, name, label, static_cast<double>(x),
                  static_cast<double>(y));
    }
  };
  u32("m_Instflags", b->m_instFlags, r->m_instFlags);
  s32("i_objectindex", b->object_index, r->object_index);
  s32("i_spriteindex", b->sprite_index, r->sprite_index);
  f32("i_sequencePos", b->m_sequenceHeadPosition, r->m_sequenceHeadPosition);
  f32("i_lastSequencePos", b->m_lastSequenceHeadPosition, r->m_lastSequenceHeadPosition);
  f32("i_sequenceDir", b->m_sequenceHeadDirection, r->m_sequenceHeadDirection);
  f32("i_imageindex", b->image_index, r->image_index);
  f32("i_imagespeed", b->image_speed, r->image_speed);
  f32("i_imagescalex", b->image_xscale, r->image_xscale);
  f32("i_imagescaley", b->image_yscale, r->image_yscale);
  f32("i_imageangle", b->image_angle, r->image_angle);
  f32("i_imagealpha", b->image_alpha, r->image_alpha);
  u32("i_imageblend", b->image_blend, r->image_blend);
  s32("i_maskindex", b->mask_index, r->mask_index);
  f32("i_depth", b->depth, r->depth);
  f32("i_x", b->x, r->x);
  f32("i_y", b->y, r->y);
  f32("i_xstart", b->xstart, r->xstart);
  f32("i_ystart", b->ystart, r->ystart);
  f32("i_xprevious", b->xprevious, r->xprevious);
  f32("i_yprevious", b->yprevious, r->yprevious);
  f32("i_direction", b->direction, r->direction);
  f32("i_speed", b->speed, r->speed);
  f32("i_friction", b->friction, r->friction);
  f32("i_gravitydir", b->gravity_direction, r->gravity_direction);
  f32("i_gravity", b->gravity, r->gravity);
  f32("i_hspeed", b->hspeed, r->hspeed);
  f32("i_vspeed", b->vspeed, r->vspeed);
  f32("i_bbox.left", b->bbox_left, r->bbox_left);
  f32("i_bbox.right", b->bbox_right, r->bbox_right);
  f32("i_bbox.top", b->bbox_top, r->bbox_top);
  f32("i_bbox.bottom", b->bbox_bottom, r->bbox_bottom);
  // This bit is also part of the flags compared at the top, so a change in it alone gives two
  // lines, the raw flags and this readable one.
  s32("persistent", (b->m_instFlags & INSTANCE_PERSISTENT) ? 1 : 0, (r->m_instFlags & INSTANCE_PERSISTENT) ? 1 : 0);
  for (int32_t a = 0; a < kInstanceAlarmCount; ++a) s32("timer[]", b->alarm[a], r->alarm[a]);
  const PathTimelineState* bp = b->m_pPathTimeline;
  const PathTimelineState* rp = r->m_pPathTimeline;
  // The block exists only for some instances. Missing on both sides is no difference; present on
  // one side gives the existence line without any field.
  if (bp && rp) {
    s32("pPath->i_pathindex", bp->path_index, rp->path_index);
    f32("pPath->i_pathposition", bp->path_position, rp->path_position);
    f32("pPath->i_pathpositionprevious", bp->path_positionprevious, rp->path_positionprevious);
    f32("pPath->i_pathspeed", bp->path_speed, rp->path_speed);
    f32("pPath->i_pathscale", bp->path_scale, rp->path_scale);
    f32("pPath->i_pathorientation", bp->path_orientation, rp->path_orientation);
    s32("pPath->i_pathend", bp->path_endaction, rp->path_endaction);
    f32("pPath->i_pathxstart", bp->path_xorigin, rp->path_xorigin);
    f32("pPath->i_pathystart", bp->path_yorigin, rp->path_yorigin);
    s32("pPath->i_timelineindex", bp->timeline_index, rp->timeline_index);
    f32("pPath->i_timelineprevposition", bp->timeline_prevposition, rp->timeline_prevposition);
    f32("pPath->i_timelineposition", bp->timeline_position, rp->timeline_position);
    f32("pPath->i_timelinespeed", bp->timeline_speed, rp->timeline_speed);
  } else if (bp || rp) {
    Say("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", k, bp ? 1 : 0, rp ? 1 : 0);
  }
  // Only the low 16 bits, taken as signed, take part in this comparison.
  s32("m_nMouseOver", static_cast<int16_t>(b->m_hoverState), static_cast<int16_t>(r->m_hoverState));
  f32("i_lastImageNumber", b->m_lastImageNumber, r->m_lastImageNumber);
  const bool bm = HasVariables(b);
  const bool rm = HasVariables(r);
  if (bm && rm) {
    CompareVarMap(k, name, "varMap", b, r);
  } else if (bm || rm) {
    Say("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", k, bm ? 1u : 0u,
                rm ? 1u : 0u);
  }
}

void StateDiff::CompareText(int32_t number, const char* name, const std::string& label, const char* base,
                            const char* rollback) {
  const char* b = base ? base : "";
  const char* r = rollback ? rollback : "";
  if (std::strcmp(b, r) != 0 || !base != !rollback) {
    Say("Instance %d (%s) diff in %s: %s %s\n", number, name, label.c_str(), Shown(base).c_str(),
        Shown(rollback).c_str());
  }
}

void StateDiff::CompareInt(int32_t number, const char* name, const std::string& label, int32_t base,
                           int32_t rollback) {
  if (base != rollback) {
    Say("Instance %d (%s) diff in %s: %d %d\n", number, name, label.c_str(), base, rollback);
  }
}

void StateDiff::CompareFloat(int32_t number, const char* name, const std::string& label, float base, float rollback) {
  if (FloatsDiffer(base, rollback)) {
    Say("Instance %d (%s) diff in %s: %f %f\n", number, name, label.c_str(),
                            static_cast<double>(base), static_cast<double>(rollback));
  }
}

void StateDiff::CompareUInt64(int32_t number, const char* name, const std::string& label, uint64_t base,
                              uint64_t rollback) {
  if (base != rollback) {
    Say("Instance %d (%s) diff in %s: %lu %lu\n", number, name, label.c_str(),
                            static_cast<unsigned long>(base), static_cast<unsigned long>(rollback));
  }
}

void StateDiff::CompareValue(int32_t number, const char* name, const std::string& path, const RValue* base,
                             const RValue* rollback) {
  // Both sides are looked up in separate statements because SeenBefore also records. Joining them
  // with a short-circuiting operator could leave the rollback value unmarked and cause false graph
  // differences later.
  const bool baseSeen = SeenBefore(base);
  const bool rollbackSeen = SeenBefore(rollback);
  CompareVisited(number, name, path, base, rollback, baseSeen, rollbackSeen);
}

// Takes the visited answers from the caller because there are two sources: the address table for
// variables, and the per-array counts for elements.
void StateDiff::CompareVisited(int32_t number, const char* name, const std::string& path, const RValue* base,
                               const RValue* rollback, bool baseSeen, bool rollbackSeen) {
  // Does not return after the line: the visited checks and the payload comparison still run, so
  // values of different kinds may give a second line showing the contents.
  if (base->kind != rollback->kind) {
    Say("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", number, name, path.c_str(),
                static_cast<int32_t>(base->kind), static_cast<int32_t>(rollback->kind));
  }
  // Ends cycles and repeated sharing: a struct that refers back to itself is walked once, and the
  // second arrival stops here.
  if (baseSeen && rollbackSeen) return;
  // One side reaches a value it already met where the other has a fresh one, so the two states
  // share values differently even if the contents match.
  if (baseSeen != rollbackSeen) {
    Say("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                number, name, baseSeen ? 1u : 0u, rollbackSeen ? 1u : 0u);
    return;
  }
  // Guards the cases that follow a pointer, since a payload of another kind is no string, array or
  // object. The numeric cases just read the payload's bits.
  const bool sameKind = RValue_GetKind(base) == RValue_GetKind(rollback);
  switch (RValue_GetKind(base)) {
    case VALUE_REAL:
      CompareFloat(number, name, path, static_cast<float>(base->val), static_cast<float>(rollback->val));
      return;
    case VALUE_STRING:
      CompareText(number, name, path, RValue_GetCString(base),
                  sameKind ? RValue_GetCString(rollback) : nullptr);
      return;
    case VALUE_ARRAY:
      // Different kinds: the kind line said it; the rollback payload is no array.
      if (sameKind) CompareArray(number, name, path, base, rollback);
      return;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      CompareUInt64(number, name, path, static_cast<uint64_t>(base->v64), static_cast<uint64_t>(rollback->v64));
      return;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return;
    case VALUE_OBJECT:
      if (sameKind) CompareObject(number, name, path, base, rollback);
      return;
    case VALUE_INT32:
      CompareInt(number, name, path, base->v32, rollback->v32);
      return;
    case VALUE_BOOL:
      CompareInt(number, name, path, Double_TruncToInt32(base->val), Double_TruncToInt32(rollback->val));
      return;
    default:
      Runtime_Error("Type unknown\n");
      return;
  }
}

void StateDiff::CompareArray(int32_t number, const char* name, const std::string& path, const RValue* base,
                             const RValue* rollback) {
  const RefArray* b = base->pRefArray;
  const RefArray* r = rollback->pRefArray;
  if (!b && !r) return;
    if (!b || !r) {
    Say("Instance %d (%s) diff in %s arrays: %d %d\n", number, name, path.c_str(),
                static_cast<int32_t>(Truncated(b)), static_cast<int32_t>(Truncated(r)));
    return;
  }
  // Elements are matched by index, so after a length difference only the lengths are reported.
  if (b->m_length != r->m_length) {
    Say("Instance %d (%s) diff in %s array lengths: %d %d\n", number, name, path.c_str(), b->m_length,
                r->m_length);
    return;
  }
  // Objects and arrays share this depth, which bounds the recursion for long chains that the
  // visited checks do not stop. The returns above and here come before the increment, so the count
  // stays balanced.
  if (m_depth >= kValueMaxDepth) {
    Runtime_Error("Rollback state comparison: values nested deeper than %d.", kValueMaxDepth);
    return;
  }
  ++m_depth;
  // Element slots are visited in index order and only through their array,
  // so the visited ones are always the array's first n: that count stands
  // for them in the visited set. References stay valid as the map grows.
  int32_t& baseVisited = m_elementsVisited[b];
  int32_t& rollbackVisited = m_elementsVisited[r];
  // Every element is compared; past kArrayDiffsShown differing ones, the
  // rest are only counted. An element's path is made only when it is needed.
  int32_t differing = 0;
  bool quieted = false;
  for (int32_t e = 0; e < b->m_length; ++e) {
    const uint64_t before = s_log.asked;
    const RValue* be = &b->m_pElements[e];
    const RValue* re = &r->m_pElements[e];
    const bool baseSeen = e < baseVisited;
    // Marked before the element is compared, so that a path leading back to this array from inside
    // the element finds it visited.
    if (!baseSeen) baseVisited = e + 1;
    const bool rollbackSeen = e < rollbackVisited;
    if (!rollbackSeen) rollbackVisited = e + 1;
    // A visited element skips the shortcut even when equal, because CompareVisited has to check
    // that both sides were visited.
    if (baseSeen || rollbackSeen || !PlainEqual(be, re)) {
      CompareVisited(number, name, path + "[" + std::to_string(e) + "]", be, re, baseSeen, rollbackSeen);
    }
    // No request to print means no difference. An element that asked for several lines, such as a
    // struct, still counts once.
    if (s_log.asked == before) continue;
    // The element that reaches the limit has already been printed, so muting starts with the next.
    // With 20 differing elements, the first 16 are shown and the closing line counts 20 - 16 = 4.
    if (++differing == kArrayDiffsShown) {
      ++s_log.quiet;
      quieted = true;
    }
  }
  if (quieted) {
    // Lowered before the closing line, which would otherwise be muted itself. If an enclosing
    // array is muted the line stays unprinted, but the request still tells that array of a
    // difference.
    --s_log.quiet;
    Say("Instance %d (%s) diff in %s: %d more of its %d elements differ\n", number, name, path.c_str(),
        differing - kArrayDiffsShown, b->m_length);
  }
  --m_depth;
}

void StateDiff::CompareObject(int32_t number, const char* name, const std::string& path, const RValue* base,
                              const RValue* rollback) {
  TGObjectBase* b = RValue_GetObject(base);
  TGObjectBase* r = RValue_GetObject(rollback);
  if (!b && !r) return;
    if (!b || !r) {
    Say("Instance %d (%s) diff in %s ojbs: %d %d\n", number, name, path.c_str(),
                static_cast<int32_t>(Truncated(b)), static_cast<int32_t>(Truncated(r)));
    return;
  }
  // Equal kinds are what make the downcasts of the rollback object below valid, since only the
  // base object's kind is tested there.
  if (b->m_kind != r->m_kind) {
    Say("Instance %d (%s) diff in %s kind: %u %u\n", number, name, path.c_str(),
                static_cast<uint32_t>(b->m_kind), static_cast<uint32_t>(r->m_kind));
    return;
  }
  if (m_depth >= kValueMaxDepth) {
    Runtime_Error("Rollback state comparison: values nested deeper than %d.", kValueMaxDepth);
    return;
  }
  ++m_depth;
  if (b->m_kind == OBJECT_KIND_SCRIPTREF) {
    RValue bs;
    RValue rs;
    MethodSelf(b, &bs);
    MethodSelf(r, &rs);
    // Frees both selves when the block is left, also when the nested comparison throws.
    struct Release {
      RValue* a;
      RValue* b;
      ~Release() {
        RValue_Free(a);
        RValue_Free(b);
      }
    } release{&bs, &rs};
    // The selves are temporaries, never visited themselves: undefined, an
    // instance id or the struct, whose members are walked as usual.
    if (bs.kind != rs.kind) {
      Say("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", number, name, path.c_str(),
                  static_cast<int32_t>(bs.kind), static_cast<int32_t>(rs.kind));
    } else if (RValue_GetKind(&bs) == VALUE_REAL) {
      CompareFloat(number, name, path, static_cast<float>(bs.val), static_cast<float>(rs.val));
    } else if (RValue_GetKind(&bs) == VALUE_OBJECT) {
      // Goes straight to CompareObject, not through CompareValue, which would record the addresses
      // of these two locals. The stack reuses such addresses, so a later method's self would
      // wrongly look visited.
      CompareObject(number, name, path, &bs, &rs);
    }
  }
  if (b->m_kind == OBJECT_KIND_ANIMCURVE) {
    CompareCurve(number, name, path, static_cast<CAnimCurve*>(b), static_cast<CAnimCurve*>(r));
  } else if (b->m_kind == OBJECT_KIND_ANIMCURVE_CHANNEL) {
    CompareCurveChannel(number, name, path, static_cast<CAnimCurveChannel*>(b), static_cast<CAnimCurveChannel*>(r));
  } else if (b->m_kind == OBJECT_KIND_CURVE_POINT) {
    CompareCurvePoint(number, name, path, static_cast<CCurvePoint*>(b), static_cast<CCurvePoint*>(r));
  }
  // An instance (held as an object) is compared as itself, not walked.
  if (b->m_kind != OBJECT_KIND_INSTANCE) {
    const bool bm = HasVariables(b);
    const bool rm = HasVariables(r);
    if (bm && rm) {
      CompareVarMap(number, name, path + ".varMap", b, r);
    } else if (bm || rm) {
      Say("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", number, name, path.c_str(),
                  bm ? Truncated(b->m_pPropertyMap) : 0u, rm ? Truncated(r->m_pPropertyMap) : 0u);
    }
  }
  --m_depth;
}

void StateDiff::CompareCurve(int32_t number, const char* name, const std::string& path, const CAnimCurve* b,
                             const CAnimCurve* r) {
  // Null names are replaced by empty ones first, so for curves and channels, unlike script
  // strings, a missing name equals an empty one.
  CompareText(number, name, path, b->m_pName ? b->m_pName : "", r->m_pName ? r->m_pName : "");
  CompareInt(number, name, path, b->m_channelCount, r->m_channelCount);
  CompareInt(number, name, path, b->m_fromDataFile ? 1 : 0, r->m_fromDataFile ? 1 : 0);
  // The count line has already been written; channels are matched by index and are not compared
  // when the counts differ.
  if (b->m_channelCount != r->m_channelCount) return;
  for (int32_t c = 0; c < b->m_channelCount; ++c) {
    // A channel missing on either side is passed over without a line. Points are treated the same
    // way below.
    if (!b->m_ppChannels[c] || !r->m_ppChannels[c]) continue;
    CompareCurveChannel(number, name, path + ".channels[" + std::to_string(c) + "]", b->m_ppChannels[c],
                        r->m_ppChannels[c]);
  }
}

void StateDiff::CompareCurveChannel(int32_t number, const char* name, const std::string& path,
                                    const CAnimCurveChannel* b, const CAnimCurveChannel* r) {
  CompareText(number, name, path, b->m_pName ? b->m_pName : "", r->m_pName ? r->m_pName : "");
  CompareInt(number, name, path, b->m_type, r->m_type);
  CompareInt(number, name, path, b->m_iterations, r->m_iterations);
  CompareInt(number, name, path, b->m_pointCount, r->m_pointCount);
  if (b->m_pointCount != r->m_pointCount) return;
  for (int32_t p = 0; p < b->m_pointCount; ++p) {
    if (!b->m_ppPoints[p] || !r->m_ppPoints[p]) continue;
    CompareCurvePoint(number, name, path + ".points[" + std::to_string(p) + "]", b->m_ppPoints[p], r->m_ppPoints[p]);
  }
}

// The six numbers are reported under the point's own path, so a line shows the two values but not
// which number of the point they belong to.
void StateDiff::CompareCurvePoint(int32_t number, const char* name, const std::string& path, const CCurvePoint* b,
                                  const CCurvePoint* r) {
  CompareFloat(number, name, path, b->m_posx, r->m_posx);
  CompareFloat(number, name, path, b->m_value, r->m_value);
  CompareFloat(number, name, path, b->m_handleInX, r->m_handleInX);
  CompareFloat(number, name, path, b->m_handleInY, r->m_handleInY);
  CompareFloat(number, name, path, b->m_handleOutX, r->m_handleOutX);
  CompareFloat(number, name, path, b->m_handleOutY, r->m_handleOutY);
}

// Pairs variables by position, so Rollback_CollectVariables has to give both objects' variables in
// the same order. The lists are not realigned: ids 1, 2, 3 against 1, 3 compare the first pair,
// report 2 against 3 as differing ids, then report the element count.
void StateDiff::CompareVarMap(int32_t number, const char* name, const std::string& prefix, TGObjectBase* base,
                              TGObjectBase* rollback) {
  std::vector<RollbackVariable> b;
  std::vector<RollbackVariable> r;
  Rollback_CollectVariables(base, &b);
  Rollback_CollectVariables(rollback, &r);
  size_t i = 0;
  for (; i < b.size(); ++i) {
    if (i >= r.size()) {
      Say(
          "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", number,
          Truncated(b[i].value), 0u);
      return;
    }
    const char* variable = Variable_GetName(b[i].id);
    // Paths grow as the walk descends, for example varMap.list[3].varMap.hp for a variable of a
    // struct in an array. An id without a name is shown as its number.
    const std::string path = prefix + "." + (variable ? variable : std::to_string(b[i].id));
    // Values are compared only under equal ids; otherwise the line would set two unrelated
    // variables against each other.
    if (b[i].id != r[i].id) {
      Say("Instance %d (%s) diff in variable ids %s: %d %d\n", number, name, path.c_str(),
                              b[i].id, r[i].id);
    } else {
      CompareValue(number, name, path, b[i].value, r[i].value);
    }
  }
  // Reached when the base list ends first. The side that has run out is shown as 0 and the other
  // by the low bits of its next value's address, so the numbers tell only which side has more.
  if (i < r.size()) {
    Say("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                            number, 0u, Truncated(r[i].value));
  }
}

}  // namespace Rollback
