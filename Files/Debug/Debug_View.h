// Script-made debug views: the model the debug overlay draws. A view is one
// window of the overlay holding sections; a section holds controls (buttons,
// check boxes, colour editors, drop-downs, sliders, sprite previews, texts,
// text inputs, watches, same-line markers), each bound to variable
// references (Debug_VariableRef.h). The overlay's drawing and its copy and
// paste of a section's values are not here.
//
// Placement: the current view is the last view, the current section the last
// section of the current view. A section added without a view first makes a
// "Default" view (visible, 500 x 400, no initial position); a control added
// without a view or section makes the "Default" view and/or a "Default"
// (open) section. Every addition sets the overlay-shown and view-window bits
// of g_DebugOverlayFlags, so that the overlay shows the views. Views,
// sections and controls live until a delete removes them. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_RValue.h"
#include "Debug/Debug_Overlay.h"

namespace DebugView {

// g_DebugOverlayFlags bits.
constexpr uint32_t kOverlayFlag_Shown = 0x40000000u;
constexpr uint32_t kOverlayFlag_ViewWindow = 0x100u;
// The overlay's flags word (Debug_Overlay.h), and the id counter every view,
// section and control takes its id from.
using ::g_DebugOverlayFlags;
extern uint32_t g_DBGControlNextId;

enum class ControlKind : int32_t {
  View, Section, Button, CheckBox, Colour, DropDown, SameLine, Slider, SliderInt, Sprite, Text, TextInput, Watch,
};
// Text input value types.
enum : int32_t { kInput_String = 1, kInput_Integer = 2, kInput_Real = 3 };

struct DBGControl {
  explicit DBGControl(ControlKind kind);
  virtual ~DBGControl() = default;
  DBGControl(const DBGControl&) = delete;
  DBGControl& operator=(const DBGControl&) = delete;

  DBGControl* next = nullptr;
  DBGControl* previous = nullptr;
  uint32_t layout = 0;  // 1: the whole row (buttons, texts, same-line markers); 0: label and widget columns
  uint32_t id = 0;
  int32_t rowMask = 1;
  ControlKind kind;
  std::string label;
  int32_t ref = -1;  // the variable reference's slot; -1 none (a plain text)
};

struct DBGButton : DBGControl {
  DBGButton() : DBGControl(ControlKind::Button) {}
  int32_t width = 150, height = 25;
};
struct DBGDropDown : DBGControl {
  DBGDropDown() : DBGControl(ControlKind::DropDown) {}
  ~DBGDropDown() override;
  int32_t count = 0;
  std::string itemText;              // text form: the text the items came from
  std::vector<std::string> names;
  std::vector<RValue> values;        // array form: the item values (owned copies)
  std::vector<int64_t> intValues;    // text form: the item values
  // Array form: a rooted collector object that marks the values while the
  // control lives, when any of them is a struct, a method or an array (the
  // control may be all that holds them). Let go with the control.
  TGObjectBase* valuesProxy = nullptr;
};
struct DBGSlider : DBGControl {
  explicit DBGSlider(ControlKind k = ControlKind::Slider) : DBGControl(k) {}
  double minimum = 0, maximum = 0;
};
struct DBGSprite : DBGControl {
  DBGSprite() : DBGControl(ControlKind::Sprite) {}
  int32_t frameRef = -1;
  int32_t width = -1, height = -1;
};
struct DBGTextInput : DBGControl {
  DBGTextInput() : DBGControl(ControlKind::TextInput), buffer(1024, '\0') {}
  std::vector<char> buffer;
  int32_t valueType = kInput_String;
};
// Check boxes, colours, same-line markers, texts and watches need no fields
// of their own (a check box's ticked state is the widget's, each frame).
struct DBGPlain : DBGControl {
  explicit DBGPlain(ControlKind k) : DBGControl(k) {}
  bool ticked = false;
};

struct DBGSection : DBGControl {
  DBGSection() : DBGControl(ControlKind::Section) {}
  ~DBGSection() override;
  DBGControl* first = nullptr;
  DBGControl* last = nullptr;
  bool open = true;
};

struct DBGView : DBGControl {
  DBGView() : DBGControl(ControlKind::View) {}
  ~DBGView() override;
  bool visible = true;
  bool collapsed = false;
  int32_t x = -1, y = -1, width = 500, height = 400;
  DBGSection* first = nullptr;
  DBGSection* last = nullptr;
};

// The overlay's view list (first view, last view).
struct DebugViewList {
  DBGView* first = nullptr;
  DBGView* last = nullptr;
};
DebugViewList& DebugView_Views();

DBGView* DebugView_AddView(const char* label, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DBGSection* DebugView_AddSection(const char* label, bool open);
// Appends a control to the current section and takes it over.
void DebugView_AddControl(DBGControl* control);
// True when the pointer was a live view (section) and is now deleted with
// everything in it.
bool DebugView_DeleteView(const void* view);
bool DebugView_DeleteSection(const void* section);
// Deletes every view (tests, shutdown).
void DebugView_DeleteAll();

// Control creation: nothing when a reference slot is negative or not below
// the reference table's count; the label is the given one, else the
// reference's name.
void DebugView_AddButton(const char* label, int32_t ref, int32_t width, int32_t height);
void DebugView_AddCheckBox(const char* label, int32_t ref);
void DebugView_AddColour(const char* label, int32_t ref);
// Text form: names and values parsed from `items` (DebugView_ParseItems).
void DebugView_AddDropDown(const char* label, int32_t ref, const char* items);
// Array form: the values copied; `names` one per value (the values' texts
// when it is shorter). An empty values list makes no control.
void DebugView_AddDropDownValues(const char* label, int32_t ref, const std::vector<const RValue*>& values,
                                 const std::vector<std::string>& names);
void DebugView_AddSameLine();
// The limits are held to what the overlay's sliders take: half the float
// range each way for a real slider (a NaN limit counts as absent: the
// default, the smallest positive double or the largest), half the 32-bit
// range each way for an integer slider.
constexpr double kSliderRealMost = 1.7014117331926443e38;  // FLT_MAX / 2
constexpr int32_t kSliderIntLeast = INT32_MIN / 2;
constexpr int32_t kSliderIntMost = INT32_MAX / 2;
double DebugView_SliderLimit(double limit, double absent);
void DebugView_AddSlider(const char* label, int32_t ref, double minimum, double maximum);
void DebugView_AddSliderInt(const char* label, int32_t ref, int32_t minimum, int32_t maximum);
void DebugView_AddSprite(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width, int32_t height);
// With a reference (ref >= 0) the value's text; with ref -1, `text` itself.
void DebugView_AddText(const char* text, int32_t ref);
// `type`: the first letter "d" or "i" integer, "f", "g" or "r" real, else string.
void DebugView_AddTextInput(const char* label, int32_t ref, const char* type);
void DebugView_AddWatch(const char* label, int32_t ref);

// A widget's reads, conversions and writes never raise into the game: a
// script error on the way is noted and dropped, and a script exception (a
// getter's, a toString's) gives the fallback (unreadable, 0, false, "Unable
// to evaluate", not written).
bool DebugView_Read(int32_t ref, RValue* out);
bool DebugView_Write(int32_t ref, RValue* value);
double DebugView_RealOf(const RValue* value);
// `saturate`: a real is cut toward zero and held to the 32-bit range (NaN 0)
// instead of the conversion's out-of-range answer.
int32_t DebugView_Int32Of(const RValue* value, bool saturate);
bool DebugView_BoolOf(const RValue* value);
// The value's text, at most `most` bytes (cut before a whole character; with
// `marked`, "..." follows the cut). Of a string only that much is copied.
std::string DebugView_TextOf(const RValue* value, size_t most, bool marked);
// The most a text line or a watch shows of a value's text.
constexpr size_t kViewTextMost = 4096;

// What the controls' widgets show and write, read and written through their
// references at once (a reference that cannot be read gives the fallback;
// a refused write is dropped and reported as false).
//
// Drop-down: the item matching the value (text form: equal to an item's
// integer; array form: RValue_Compare with the math epsilon, no reports),
// 0 when none matches or the value cannot be read. Choosing writes the
// item's integer as a real, or a copy of its value.
int32_t DebugView_DropDownChoice(const DBGDropDown* control);
bool DebugView_DropDownChoose(DBGDropDown* control, int32_t item);
// Colour: the value's 32 bits (red low, alpha high), all set when it cannot
// be read. A write packs the edited red, green and blue (x 255, cut) with
// the alpha as read into an int64.
uint32_t DebugView_ColourBits(const DBGControl* control);
bool DebugView_ColourWrite(const DBGControl* control, const float rgb[3], uint32_t readBits);
// Text input: the value's text, "unset" for an unset value, "0" when it
// cannot be read. A write takes the text as the input's type: an int64
// ("0x" hexadecimal, "0b" binary, else decimal), a real, or the text; an
// unparsable number is 0.
std::string DebugView_TextInputText(const DBGTextInput* control);
bool DebugView_TextInputWrite(DBGTextInput* control, const char* text);

// The drop-down's item text: split at commas (an empty text is one empty
// item); "name:value" gives the item its value (the value read as atoi
// does), others take the previous value plus one, the first 0. Names keep
// their blanks.
void DebugView_ParseItems(const char* text, std::vector<std::string>* names, std::vector<int64_t>* values);

// Font glyphs the overlay merges into its font at its next frame: newest
// first. The request owns `data` (a memory-manager block).
struct DebugFontGlyphRequest {
  DebugFontGlyphRequest* next = nullptr;
  void* data = nullptr;
  int32_t size = 0;
  int32_t pixelSize = 8;
  int32_t range = -1;
};
extern DebugFontGlyphRequest* g_DebugFontGlyphRequests;
void DebugOverlay_AddFontGlyphs(void* data, int32_t size, int32_t pixelSize, int32_t range);
// Frees every request not yet taken (tests, shutdown).
void DebugOverlay_FreeFontGlyphRequests();

}  // namespace DebugView

// A section's Copy and Paste: the values of its value controls (check boxes,
// colours, drop-downs, sliders, text inputs, sprite previews) as a pretty
// JSON object keyed by their references' names, through the clipboard.
// Pasting text that is not a JSON object writes nothing; each member is
// offered to every control and written where a reference has its name
// (returns the writes).
std::string DebugView_CopySectionText(const DebugView::DBGSection* section);
int32_t DebugView_PasteSectionText(DebugView::DBGSection* section, const char* text);
void DebugView_CopySection(const DebugView::DBGSection* section);
void DebugView_PasteSection(DebugView::DBGSection* section);

namespace DebugView {

// The run's end: every view, font request and variable reference goes.
void DebugView_Shutdown();

}  // namespace DebugView
