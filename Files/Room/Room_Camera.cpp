// What cameras share with other script holders: the check of a script value.
#include "Room/Room_Camera.h"

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"

// Judges a value by its kind alone: a number passes without a check that it names an existing
// script, while objects and references must also be marked as script ones.
bool Camera_ValidateScript(const RValue* value, const char* name) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    case VALUE_OBJECT: {
      const TGObjectBase* object = RValue_GetObject(value);
      if (object && object->m_kind == OBJECT_KIND_SCRIPTREF) return true;
      // A null object or another object kind leaves the switch for the shared error below.
      break;
    }
    case VALUE_REF:
      if (RValue_RefType(value) == REFTYPE_SCRIPT) return true;
      break;
    default: break;
  }
  Runtime_Error("%s :: invalid script reference", name);
  return false;
}
