#include "Code/Code_ScriptRuntime.h"

ScriptFrame* g_pScriptFrameHead = nullptr;
RValue* g_pCurrentArgs = nullptr;
int32_t g_CurrentArgCount = 0;
bool g_RuntimePendingError = false;

ScriptFrame* ScriptFrame_Push(ScriptFrame* frame, const char* name, int32_t line) {
  frame->name = name;
  frame->line = line;
  frame->previous = g_pScriptFrameHead;
  g_pScriptFrameHead = frame;
  return frame;
}

void ScriptFrame_Pop(ScriptFrame* frame) { g_pScriptFrameHead = frame->previous; }
