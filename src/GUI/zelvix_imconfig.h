// The overlay's Dear ImGui configuration, included by every Dear ImGui
// source before anything else. A failed assertion must never end the game:
// it becomes a level-4 log line (with its dialog) and Dear ImGui goes on.
// Obsolete functions stay available (the script bindings call them) and
// draw indices keep Dear ImGui's 16-bit default.
#pragma once

void ZelvixImGuiAssertFailed(const char* expr, const char* file, int line);

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : ZelvixImGuiAssertFailed(#_EXPR, __FILE__, __LINE__))
