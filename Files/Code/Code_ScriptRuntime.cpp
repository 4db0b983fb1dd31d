/*
 * Defines the script runtime's shared state, which starts out empty.
 */
#include "Code/Code_ScriptRuntime.h"

ScriptFrame* g_pScriptFrameHead = nullptr;
RValue* g_pCurrentArgs = nullptr;
int32_t g_CurrentArgCount = 0;
bool g_RuntimePendingError = false;

