// CEvent: an event handler's code object, made from the code index the object
// chunk gives, and its execution.
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"

CEvent::~CEvent() {
  delete m_pCode;
  m_pCode = nullptr;
}

void CEvent::LoadCode(int32_t codeIndex) {
  delete m_pCode;
  m_pCode = codeIndex == -1 ? nullptr : new CCode(codeIndex, 0);
}

void CEvent::Execute(CEvent* event, CInstance* self, CInstance* other) {
  const bool relative = g_ArgumentRelative;
  g_ArgumentRelative = false;
  if (event && event->m_pCode) {
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Code_ExecuteChecked(self, other, event->m_pCode, &result, 1);
    RValue_Free(&result);
  }
  g_ArgumentRelative = relative;
}
