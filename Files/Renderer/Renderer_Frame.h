// The renderer's calls the shell makes around frames and games: the vertex
// builder's flush (Renderer_VertexBuilder.cpp) and the render-state stack's
// save and restore (Renderer_RenderState.cpp): start-up saves the state set
// once, each game start restores it and saves it again.
#pragma once

void VertexBuilder_Flush();
void RenderState_Push();
void RenderStateManager_ApplyAll();
void RenderStateManager_SetDefaults();
void RenderStateManager_PopPush();
