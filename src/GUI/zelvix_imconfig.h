// The overlay's Dear ImGui configuration, included by every Dear ImGui
// source before anything else. A failed assertion must never end the game:
// it becomes a level-4 log line (with its dialog) and Dear ImGui goes on.
// Obsolete functions stay available (the script bindings call them).
//
// Draw indices are 32-bit: with 16 bits one window holds at most 65,536
// vertices, and a script passes that with one long wrapped text (a text
// reserves and writes the vertices of all its visible glyphs at once, so
// even a renderer's vertex offset, which starts a new range only between
// such writes, does not keep one text in range). Both renderers draw with
// the index type's size (OpenGL3: GL_UNSIGNED_INT; Vulkan:
// VK_INDEX_TYPE_UINT32), and the headless harness has no renderer at all.
#pragma once

#define ImDrawIdx unsigned int

void ZelvixImGuiAssertFailed(const char* expr, const char* file, int line);

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : ZelvixImGuiAssertFailed(#_EXPR, __FILE__, __LINE__))
