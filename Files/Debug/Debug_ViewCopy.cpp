// A section's values as JSON text: Copy writes one member per value control
// (named by its reference), Paste offers each member of a pasted object to
// every control of the section (Debug_View.h).
#include <json-c/json.h>

#include <cstring>

#include "Code/Code_RValue.h"
#include "Debug/Debug_VariableRef.h"
#include "Debug/Debug_View.h"
#include "Graphics/Graphics_Window.h"
#include "Support/Support_Json.h"

namespace Debug_ViewCopy {
namespace {

using namespace DebugView;

// The references a control's value lives in (none for buttons, texts,
// watches and same-line markers).
int32_t ValueRefs(const DBGControl* c, int32_t refs[2]) {
  switch (c->kind) {
    case ControlKind::CheckBox:
    case ControlKind::Colour:
    case ControlKind::DropDown:
    case ControlKind::Slider:
    case ControlKind::SliderInt:
    case ControlKind::TextInput:
      refs[0] = c->ref;
      return 1;
    case ControlKind::Sprite:
      refs[0] = c->ref;
      // The cast relies on the kind alone: a control marked Sprite must be a DBGSprite. Its image
      // and frame references are copied and pasted as two separate members.
      refs[1] = static_cast<const DBGSprite*>(c)->frameRef;
      return 2;
    default:
      return 0;
  }
}

// References without a name or a readable value are left out, so the object may have fewer members
// than the section has controls.
void CopyValue(const DBGControl* c, json_object* object) {
  int32_t refs[2];
  const int32_t n = ValueRefs(c, refs);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = VariableRef_GetName(refs[i]);
    RValue value;
    RValue_InitUndefined(&value);
    if (!name || !VariableRef_Get(refs[i], &value)) continue;
    // The object takes over the member, so it is not released here. Adding a name that is already
    // present replaces the earlier value.
    if (json_object* member = Json_ValueToObject(name, &value)) json_object_object_add(object, name, member);
    RValue_Free(&value);
  }
}

// Compares the key with each reference's name and does not stop at the first match. Returns true
// if at least one write succeeded.
bool PasteValue(const DBGControl* c, const char* key, json_object* member) {
  int32_t refs[2];
  const int32_t n = ValueRefs(c, refs);
  bool written = false;
  for (int32_t i = 0; i < n; ++i) {
    const char* name = VariableRef_GetName(refs[i]);
    if (!name || std::strcmp(name, key) != 0) continue;
    RValue value;
    RValue_InitUndefined(&value);
    // The member goes back through text because Json_Parse reads a string; a member it rejects
    // leaves the control unchanged.
    if (!Json_Parse(&value, json_object_to_json_string_ext(member, JSON_C_TO_STRING_PLAIN))) continue;
    // The setter stands left of the || so that it still runs when an earlier reference was already
    // written.
    written = VariableRef_Set(refs[i], &value) || written;
    RValue_Free(&value);
  }
  return written;
}

}  // namespace
}  // namespace Debug_ViewCopy

using namespace Debug_ViewCopy;

std::string DebugView_CopySectionText(const DebugView::DBGSection* section) {
  json_object* object = json_object_new_object();
  // A null section skips the loop and gives the text of an empty object.
  for (const DebugView::DBGControl* c = section ? section->first : nullptr; c; c = c->next) CopyValue(c, object);
  // json-c owns the returned string and frees it with the object, so it is copied into text before
  // the put.
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
  json_object_put(object);
  return text;
}

// Returns the number of successful control writes, not of members: one member matching two
// controls counts 2, while a sprite counts at most once per member.
int32_t DebugView_PasteSectionText(DebugView::DBGSection* section, const char* text) {
  if (!section || !text) return 0;
  json_object* object = json_tokener_parse(text);
  if (!object) return 0;
  int32_t written = 0;
  // Valid JSON may also be an array or a plain number; those have no members to walk and give 0.
  if (json_object_is_type(object, json_type_object)) {
    json_object_object_foreach(object, key, member) {
      for (const DebugView::DBGControl* c = section->first; c; c = c->next) {
        if (PasteValue(c, key, member)) ++written;
      }
    }
  }
  // This frees the whole tree, including the keys and members used in the loop.
  json_object_put(object);
  return written;
}

void DebugView_CopySection(const DebugView::DBGSection* section) {
  Clipboard_SetText(DebugView_CopySectionText(section).c_str());
}

void DebugView_PasteSection(DebugView::DBGSection* section) {
  if (!Clipboard_HasText()) return;
  DebugView_PasteSectionText(section, Clipboard_GetText().c_str());
}
