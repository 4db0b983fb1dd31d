// The script-made debug views' model (Debug_View.h).
#include "Debug/Debug_View.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_ValueProxy.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_ValueText.h"
#include "Debug/Debug_VariableRef.h"
#include "MemoryManager/MemoryManager.h"

namespace DebugView {

// Read and advanced in the DBGControl constructor; deleting a control does not give its number
// back, so an id is not reused until the 32-bit counter wraps.
uint32_t g_DBGControlNextId = 0;
// Head of a singly linked list that DebugOverlay_AddFontGlyphs pushes onto; null means no request
// is waiting.
DebugFontGlyphRequest* g_DebugFontGlyphRequests = nullptr;

}  // namespace DebugView

namespace Debug_View {
namespace {

using namespace DebugView;

// The tail doubles as the current view, so no separate "current" pointer has to be kept in step:
// deleting the last view makes the one before it current.
DebugViewList g_views;

// Sets the two bits and leaves the others alone; nothing here clears them again, not even deleting
// every view.
void Shown() { g_DebugOverlayFlags |= kOverlayFlag_Shown | kOverlayFlag_ViewWindow; }

// Doubly linked lists with head and tail in their owner.
template <class T, class Node>
void Append(T*& first, T*& last, Node* node) {
  // The old tail has to be read here, before the last line moves it to the new node.
  node->previous = last;
  node->next = nullptr;
  if (last) {
    last->next = node;
  } else {
    // The cast goes up to DBGControl and down to T, so one template serves lists of views, of
    // sections and of mixed controls. The node must really be a T.
    first = static_cast<T*>(static_cast<DBGControl*>(node));
  }
  last = static_cast<T*>(static_cast<DBGControl*>(node));
}

// Takes a node out of its list without freeing it. The node must be in the list these two ends
// belong to: a node with no neighbour on one side moves that end of the list.
template <class T>
void Unlink(T*& first, T*& last, DBGControl* node) {
  if (node->previous) {
    node->previous->next = node->next;
  } else {
    first = static_cast<T*>(node->next);
  }
  if (node->next) {
    node->next->previous = node->previous;
  } else {
    last = static_cast<T*>(node->previous);
  }
  // The cleared links mean a loop cannot step on from this node; the delete functions return
  // straight after unlinking for that reason.
  node->next = node->previous = nullptr;
}

DBGView* MakeView(const char* label, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
  auto* view = new DBGView();
  view->label = label ? label : "";
  view->visible = visible;
  view->x = x;
  view->y = y;
  view->width = width;
  view->height = height;
  Append(g_views.first, g_views.last, view);
  Shown();
  return view;
}

// Never answers null: with an empty list the view just made is the tail that is returned.
DBGView* CurrentViewOrDefault() {
  if (!g_views.last) MakeView("Default", true, -1, -1, 500, 400);
  return g_views.last;
}

// Turns down the -1 and -2 a failed creation answers as well as slots past the end, so the Add
// functions can be handed a creation's result unchecked.
bool LiveRef(int32_t ref) { return ref >= 0 && ref < VariableRef_Count(); }

// The label given, else the reference's name.
std::string LabelFor(const char* label, int32_t ref) {
  // An empty label counts as given and stays empty; only null falls back to the reference's name.
  if (label) return label;
  const char* name = VariableRef_GetName(ref);
  return name ? name : "";
}

// Marks an array-form drop-down's values for the collector while the control
// holds them; the control clears the pointer and unroots it when it goes.
class DropDown_GCProxy : public ScriptValuesProxy {
 public:
  explicit DropDown_GCProxy(DBGDropDown* control) : m_pControl(control) {}
  DBGDropDown* m_pControl;

 protected:
  void MarkValues() override {
    // The collector may still hold the proxy after the control has gone, so a cleared pointer
    // means there is nothing to mark.
    if (!m_pControl) return;
    for (const RValue& v : m_pControl->values) GC_MarkValue(&v, this);
  }
};

// The kinds for which a drop-down needs a proxy. A list holding only other kinds, such as reals or
// strings, goes without one and costs the collector nothing.
bool Collected(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  return kind == VALUE_OBJECT || kind == VALUE_ARRAY || kind == VALUE_ACCESSOR;
}

// Fills the fields shared by controls bound to a reference and hands the same pointer back in its
// own type, so callers can go on to set type-specific fields. Callers check the slot first, so a
// refused control is not even allocated.
template <class T>
T* Made(T* control, const char* label, int32_t ref) {
  control->label = LabelFor(label, ref);
  control->ref = ref;
  return control;
}

}  // namespace
}  // namespace Debug_View

namespace DebugView {

using namespace Debug_View;

DBGControl::DBGControl(ControlKind k) : id(g_DBGControlNextId++), kind(k) {
  layout = k == ControlKind::Button || k == ControlKind::Text || k == ControlKind::SameLine ? 1 : 0;
}

// The proxy is cut off and unrooted before the values are freed, so a later mark cannot reach
// freed values through it.
DBGDropDown::~DBGDropDown() {
  if (auto* proxy = static_cast<DropDown_GCProxy*>(valuesProxy)) {
    proxy->m_pControl = nullptr;
    GC_RemoveFromRoot(proxy);
    valuesProxy = nullptr;
  }
  for (RValue& v : values) RValue_Free(&v);
}

// Deletes the controls it owns without unlinking them one by one, as the whole list goes. The next
// pointer is read before the delete because it lives in the deleted node.
DBGSection::~DBGSection() {
  for (DBGControl* c = first; c;) {
    DBGControl* next = c->next;
    delete c;
    c = next;
  }
}

// Each section's destructor deletes its controls in turn, so deleting a view releases the whole
// tree below it. Taking the view out of the view list is the caller's part.
DBGView::~DBGView() {
  for (DBGSection* s = first; s;) {
    auto* next = static_cast<DBGSection*>(s->next);
    delete s;
    s = next;
  }
}

DebugViewList& DebugView_Views() { return g_views; }

DBGView* DebugView_AddView(const char* label, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
  return MakeView(label, visible, x, y, width, height);
}

DBGSection* DebugView_AddSection(const char* label, bool open) {
  DBGView* view = CurrentViewOrDefault();
  auto* section = new DBGSection();
  section->label = label ? label : "";
  section->open = open;
  Append(view->first, view->last, section);
  Shown();
  return section;
}

// With no view at all, the first call makes the "Default" view and AddSection then finds that same
// view as current, so `view` stays the right one and its tail is set when it is read again.
void DebugView_AddControl(DBGControl* control) {
  DBGView* view = CurrentViewOrDefault();
  if (!view->last) DebugView_AddSection("Default", true);
  DBGSection* section = view->last;
  Append(section->first, section->last, control);
  Shown();
}

// The target is only compared with the listed views and not read through, so a stale or foreign
// pointer simply gives false.
bool DebugView_DeleteView(const void* target) {
  for (DBGView* v = g_views.first; v; v = static_cast<DBGView*>(v->next)) {
    if (v != target) continue;
    Unlink(g_views.first, g_views.last, v);
    delete v;
    return true;
  }
  return false;
}

// Searches every view, not just the current one, because the caller gives no view. The section is
// unlinked from the ends of the view it was found in.
bool DebugView_DeleteSection(const void* target) {
  for (DBGView* v = g_views.first; v; v = static_cast<DBGView*>(v->next)) {
    for (DBGSection* s = v->first; s; s = static_cast<DBGSection*>(s->next)) {
      if (s != target) continue;
      Unlink(v->first, v->last, s);
      delete s;
      return true;
    }
  }
  return false;
}

// Ends because the head is by definition in the list, so each pass unlinks and deletes one view.
void DebugView_DeleteAll() {
  while (g_views.first) DebugView_DeleteView(g_views.first);
}

void DebugView_AddButton(const char* label, int32_t ref, int32_t width, int32_t height) {
  if (!LiveRef(ref)) return;
  DBGButton* b = Made(new DBGButton(), label, ref);
  b->width = width;
  b->height = height;
  DebugView_AddControl(b);
}

void DebugView_AddCheckBox(const char* label, int32_t ref) {
  if (LiveRef(ref)) DebugView_AddControl(Made(new DBGPlain(ControlKind::CheckBox), label, ref));
}

void DebugView_AddColour(const char* label, int32_t ref) {
  if (LiveRef(ref)) DebugView_AddControl(Made(new DBGPlain(ControlKind::Colour), label, ref));
}

// Example: "Off,On:5,Auto" gives the names Off, On, Auto and the values 0, 5, 6. Both output lists
// are cleared first and grow in step, so an index into one fits the other.
void DebugView_ParseItems(const char* text, std::vector<std::string>* names, std::vector<int64_t>* values) {
  names->clear();
  values->clear();
  const std::string all = text ? text : "";
  size_t start = 0;
  int64_t next = 0;
  for (;;) {
    const size_t comma = all.find(',', start);
    std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t value = next;
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      // Read before the resize below cuts the number off. The first colon decides: "a:b:3" is the
      // name "a" with value 0, since atoi finds no digits at "b:3".
      value = std::atoi(item.c_str() + colon + 1);
      item.resize(colon);
    }
    names->push_back(item);
    values->push_back(value);
    next = value + 1;
    // Tested after the item is stored, so the last item is kept, and a trailing comma adds one
    // more, empty item.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void DebugView_AddDropDown(const char* label, int32_t ref, const char* items) {
  if (!LiveRef(ref)) return;
  DBGDropDown* d = Made(new DBGDropDown(), label, ref);
  d->itemText = items ? items : "";
  DebugView_ParseItems(items, &d->names, &d->intValues);
  // Parsing yields at least one item, even for a null text, so the count is 1 or more.
  d->count = int32_t(d->names.size());
  DebugView_AddControl(d);
}

// Steps in order: make the values valid, root the proxy, copy under the write barrier, build the
// names, and only then attach the control.
void DebugView_AddDropDownValues(const char* label, int32_t ref, const std::vector<const RValue*>& values,
                                 const std::vector<std::string>& names) {
  if (!LiveRef(ref) || values.empty()) return;
  DBGDropDown* d = Made(new DBGDropDown(), label, ref);
  d->count = int32_t(values.size());
  d->values.resize(values.size());
  // Each value must be valid before the proxy exists and before RValue_Assign writes over it: a
  // mark in the middle of the copying then meets undefined values, not raw memory.
  for (RValue& v : d->values) RValue_InitUndefined(&v);
  if (std::any_of(values.begin(), values.end(), Collected)) d->valuesProxy = new DropDown_GCProxy(d);
  // The copies pass the write barrier against the proxy (null without one).
  GC_PushContainer(d->valuesProxy);
  for (size_t i = 0; i < values.size(); ++i) RValue_Assign(&d->values[i], values[i]);
  // Must balance the push above, which is made even when there is no proxy.
  GC_PopContainers(1);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i < names.size()) {
      d->names.push_back(names[i]);
    } else {
      // Of the control's copy: a toString it runs may change the given array.
      d->names.push_back(DebugView_TextOf(&d->values[i], kViewTextMost, true));
    }
  }
  // Attached last because building the names may run script: the overlay's list does not hold a
  // half-built control meanwhile, and the current view and section are looked up after that script
  // has run.
  DebugView_AddControl(d);
}

void DebugView_AddSameLine() { DebugView_AddControl(new DBGPlain(ControlKind::SameLine)); }

double DebugView_SliderLimit(double limit, double absent) {
  // Must come before the clamp, which would let a NaN through since every comparison with it is
  // false. The default is clamped too: an absent maximum of DBL_MAX ends as kSliderRealMost.
  if (std::isnan(limit)) limit = absent;
  return std::clamp(limit, -kSliderRealMost, kSliderRealMost);
}

void DebugView_AddSlider(const char* label, int32_t ref, double minimum, double maximum) {
  if (!LiveRef(ref)) return;
  DBGSlider* s = Made(new DBGSlider(), label, ref);
  s->minimum = DebugView_SliderLimit(minimum, DBL_MIN);
  s->maximum = DebugView_SliderLimit(maximum, DBL_MAX);
  DebugView_AddControl(s);
}

void DebugView_AddSliderInt(const char* label, int32_t ref, int32_t minimum, int32_t maximum) {
  if (!LiveRef(ref)) return;
  DBGSlider* s = Made(new DBGSlider(ControlKind::SliderInt), label, ref);
  // The clamp is done on 32-bit integers and the result kept in the double fields shared with the
  // real slider, which hold such integers exactly.
  s->minimum = std::clamp(minimum, kSliderIntLeast, kSliderIntMost);
  s->maximum = std::clamp(maximum, kSliderIntLeast, kSliderIntMost);
  DebugView_AddControl(s);
}

// Needs two live references, one for the sprite and one for the frame; the label falls back to the
// sprite reference's name.
void DebugView_AddSprite(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width, int32_t height) {
  if (!LiveRef(spriteRef) || !LiveRef(frameRef)) return;
  DBGSprite* s = Made(new DBGSprite(), label, spriteRef);
  s->frameRef = frameRef;
  s->width = width;
  s->height = height;
  DebugView_AddControl(s);
}

void DebugView_AddText(const char* text, int32_t ref) {
  // Only -1 means plain text. Another bad slot, such as the -2 of a too deep reference, makes no
  // control rather than showing `text`.
  if (ref != -1 && !LiveRef(ref)) return;
  auto* t = new DBGPlain(ControlKind::Text);
  t->ref = ref;
  t->label = ref >= 0 ? LabelFor(nullptr, ref) : (text ? text : "");
  DebugView_AddControl(t);
}

void DebugView_AddTextInput(const char* label, int32_t ref, const char* type) {
  if (!LiveRef(ref)) return;
  DBGTextInput* t = Made(new DBGTextInput(), label, ref);
  // Only the first letter counts, and its case matters: "int" is integer, "real" is real, and "s",
  // an empty type or null is string.
  const char first = type ? type[0] : '\0';
  t->valueType = first == 'd' || first == 'i' ? kInput_Integer
                 : first == 'f' || first == 'g' || first == 'r' ? kInput_Real
                                                                : kInput_String;
  DebugView_AddControl(t);
}

void DebugView_AddWatch(const char* label, int32_t ref) {
  if (LiveRef(ref)) DebugView_AddControl(Made(new DBGPlain(ControlKind::Watch), label, ref));
}

// Takes over `data`, which must come from the memory manager because it is released with
// MemoryManager_Free.
void DebugOverlay_AddFontGlyphs(void* data, int32_t size, int32_t pixelSize, int32_t range) {
  auto* request = new DebugFontGlyphRequest();
  request->data = data;
  request->size = size;
  request->pixelSize = pixelSize;
  request->range = range;
  request->next = g_DebugFontGlyphRequests;
  g_DebugFontGlyphRequests = request;
}

void DebugOverlay_FreeFontGlyphRequests() {
  // The head moves on before the request is deleted, so the global never points at a freed one.
  while (DebugFontGlyphRequest* r = g_DebugFontGlyphRequests) {
    g_DebugFontGlyphRequests = r->next;
    MemoryManager_Free(r->data);
    delete r;
  }
}

// Controls go before the reference table is emptied, because they hold bare slot numbers that
// would otherwise name nothing, or a later run's references.
void DebugView_Shutdown() {
  DebugView_DeleteAll();
  DebugOverlay_FreeFontGlyphRequests();
  VariableRef_FreeAll();
}

}  // namespace DebugView

// ---------------------------------------------------------------------------
// Widget values.

namespace DebugView {

namespace {

// While a widget reads or converts a value, a script error is only noted
// (and the note dropped afterwards): the game is not stopped for what the
// overlay shows, nor is an error blamed on the event that ran last.
class QuietScope {
 public:
  QuietScope() : m_pending(g_RuntimePendingError) {}
  // Puts back the flag as it was on entry, so an error pending from before is kept and one noted
  // inside is dropped. This body runs before m_quiet is destroyed, so suppression still holds
  // here.
  ~QuietScope() { g_RuntimePendingError = m_pending; }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  bool m_pending;
  RuntimeErrorSuppressor m_quiet;
};

// The referenced value; false (and `out` undefined) when it cannot be read.
struct ReadValue {
  explicit ReadValue(int32_t ref) {
    RValue_InitUndefined(&value);
    readable = DebugView_Read(ref, &value);
  }
  // Runs for an unreadable value too, which DebugView_Read leaves undefined and thus fit to be
  // freed.
  ~ReadValue() { RValue_Free(&value); }
  ReadValue(const ReadValue&) = delete;
  ReadValue& operator=(const ReadValue&) = delete;
  RValue value;
  bool readable;
};

// Frees the value whether or not the write succeeded, so callers hand over a value they built and
// need no cleanup of their own.
bool WriteOwned(int32_t ref, RValue* value) {
  const bool written = DebugView_Write(ref, value);
  RValue_Free(value);
  return written;
}

}  // namespace

// `out` must hold a valid value on entry, because the failure path frees it.
bool DebugView_Read(int32_t ref, RValue* out) {
  QuietScope quiet;
  try {
    if (VariableRef_Get(ref, out)) return true;
  } catch (const TGCSLException&) {
    // A getter threw: the place cannot be read this frame.
  }
  // A read that failed or threw part of the way may have left something in `out`; it is released
  // before the value is reset to undefined.
  RValue_Free(out);
  RValue_InitUndefined(out);
  return false;
}

bool DebugView_Write(int32_t ref, RValue* value) {
  QuietScope quiet;
  try {
    return VariableRef_Set(ref, value);
  } catch (const TGCSLException&) {
    return false;
  }
}

double DebugView_RealOf(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  // Reals and bools keep their number in `val`, so the common case needs neither a quiet scope nor
  // a conversion.
  if (kind == VALUE_REAL || kind == VALUE_BOOL) return value->val;
  QuietScope quiet;
  try {
    return RValue_ToReal(value);
  } catch (const TGCSLException&) {
    return 0.0;
  }
}

int32_t DebugView_Int32Of(const RValue* value, bool saturate) {
  const uint32_t kind = RValue_GetKind(value);
  // Example: with `saturate`, 1e10 gives 2147483647 and -2.7 gives -2. Other kinds take the
  // conversion below whatever the flag says.
  if (saturate && (kind == VALUE_REAL || kind == VALUE_BOOL)) return Double_SaturateToInt32(value->val);
  QuietScope quiet;
  try {
    return RValue_ToInt32(value);
  } catch (const TGCSLException&) {
    return 0;
  }
}

bool DebugView_BoolOf(const RValue* value) {
  QuietScope quiet;
  try {
    return RValue_ToBool(value);
  } catch (const TGCSLException&) {
    return false;
  }
}

std::string DebugView_TextOf(const RValue* value, size_t most, bool marked) {
  std::string text;
  if (RValue_GetKind(value) == VALUE_STRING) {
    // Only the part shown is copied, however long the string.
    const char* t = RValue_GetCString(value);
    // One byte more than `most` is taken so that the size test below can tell a text that just
    // fits from one that was cut.
    if (t) text.assign(t, strnlen(t, most + 1));
  } else {
    QuietScope quiet;
    char* start = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    try {
      // Only the part shown is built: one byte past it tells of the cut.
      RValue_AppendTextUpTo(&cursor, &start, &capacity, value, most + 1);
      if (start) text.assign(start, size_t(cursor - start));
    } catch (const TGCSLException&) {
      text = "Unable to evaluate";
    }
    // Reached after a throw as well, so a partly built buffer is released too; it stays null when
    // nothing was built.
    MemoryManager_Free(start);
  }
  if (text.size() > most) {
    // Example with `most` 4 and "abc" followed by a three-byte character: 5 bytes were taken, and
    // the cut falls back to "abc" instead of splitting the character. The dots come on top, so a
    // marked text can be `most` + 3 bytes long.
    text.resize(UTF8_WholeCharactersLength(text.c_str(), most));
    if (marked) text += "...";
  }
  return text;
}

int32_t DebugView_DropDownChoice(const DBGDropDown* d) {
  ReadValue read(d->ref);
  if (!read.readable) return 0;
  // Non-empty `values` tells the array form from the text form: AddDropDownValues refuses an empty
  // list, and the text form fills only `intValues`.
  if (!d->values.empty()) {
    QuietScope quiet;
    try {
      for (size_t k = 0; k < d->values.size(); ++k) {
        if (RValue_Compare(&d->values[k], &read.value, g_MathEpsilon, false) == RVALUE_CMP_EQUAL) {
          return static_cast<int32_t>(k);
        }
      }
    } catch (const TGCSLException&) {
    }
    return 0;
  }
  const double x = DebugView_RealOf(&read.value);
  for (size_t k = 0; k < d->intValues.size(); ++k) {
    // The match is exact and the first of equal items wins. With "Off,On:10", 10 gives item 1,
    // while 10.5 matches nothing and gives item 0.
    if (static_cast<double>(d->intValues[k]) == x) return static_cast<int32_t>(k);
  }
  return 0;
}

bool DebugView_DropDownChoose(DBGDropDown* d, int32_t item) {
  // Checked before the cast to size_t, which would turn -1 into a huge index.
  if (item < 0) return false;
  const auto k = static_cast<size_t>(item);
  RValue v;
  RValue_InitUndefined(&v);
  if (!d->values.empty()) {
    if (k >= d->values.size()) return false;
    RValue_InitCopy(&v, &d->values[k]);
  } else {
    if (k >= d->intValues.size()) return false;
    RValue_SetReal(&v, static_cast<double>(d->intValues[k]));
  }
  return WriteOwned(d->ref, &v);
}

// Converts without saturation, as the bits matter here and not the size: a colour with a high
// alpha lies above the signed 32-bit maximum.
uint32_t DebugView_ColourBits(const DBGControl* c) {
  ReadValue read(c->ref);
  return read.readable ? static_cast<uint32_t>(DebugView_Int32Of(&read.value, false)) : 0xFFFFFFFFu;
}

bool DebugView_ColourWrite(const DBGControl* c, const float rgb[3], uint32_t readBits) {
  const auto channel = [](float x) { return static_cast<int64_t>(x * 255.0f); };
  RValue v;
  // Example: rgb 1.0, 0.5, 0.0 with read bits 0xFF000000 gives 255 + 127 * 256 + 0 + 255 *
  // 16777216 = 0xFF007FFF. The sum is made in 64 bits, so a high alpha does not turn it negative.
  // The channels are expected within 0 to 1, as a larger one would spill into its neighbour.
  v.v64 = channel(rgb[0]) + channel(rgb[1]) * 256 + channel(rgb[2]) * 65536 + int64_t{readBits >> 24} * 16777216;
  v.kind = VALUE_INT64;
  return WriteOwned(c->ref, &v);
}

std::string DebugView_TextInputText(const DBGTextInput* t) {
  ReadValue read(t->ref);
  if (!read.readable) return "0";
  if (RValue_GetKind(&read.value) == VALUE_UNSET) return "unset";
  // The buffer's size less one leaves room for the ending zero: 1023 bytes of 1024. The cut is not
  // marked, since dots in an editable text would be written back with it.
  return DebugView_TextOf(&read.value, t->buffer.size() - 1, false);
}

bool DebugView_TextInputWrite(DBGTextInput* t, const char* text) {
  RValue v;
  RValue_InitUndefined(&v);
  if (t->valueType == kInput_Integer) {
    int64_t n = 0;
    // A failed parse sets the number to 0 outright, so the result does not hang on what the parser
    // left in it.
    if (!String_ParseInt64(text, &n)) n = 0;
    v.v64 = n;
    v.kind = VALUE_INT64;
  } else if (t->valueType == kInput_Real) {
    double x = 0.0;
    if (!String_ParseNumber(text, &x)) x = 0.0;
    RValue_SetReal(&v, x);
  } else {
    RValue_SetString(&v, text ? text : "");
  }
  return WriteOwned(t->ref, &v);
}

}  // namespace DebugView
