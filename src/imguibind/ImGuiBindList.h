// Every registration of the binding table, in order, once: expanded into
// the binding functions and the registration table. X(name, form): a form
// other than CUSTOM calls ImGui::name without arguments and pushes its
// result (VOID0 nothing, BOOL0 a boolean, FLOAT0 a number, VEC2 two
// numbers); CUSTOM bodies are written out in ImGuiBindFunctions.cpp; AGAIN
// registers a name a second time with the same function.
#pragma once

// clang-format off
#define ZELVIX_IMGUI_BINDINGS(X) \
  /* windows */ \
  X(DestroyContext, CUSTOM) X(EndFrame, CUSTOM) X(GetVersion, CUSTOM) \
  X(StyleColorsDark, CUSTOM) X(StyleColorsClassic, CUSTOM) X(StyleColorsLight, CUSTOM) \
  X(Begin, CUSTOM) X(End, CUSTOM) X(BeginChild, CUSTOM) X(BeginChild_2, CUSTOM) X(EndChild, CUSTOM) \
  X(IsWindowAppearing, BOOL0) X(IsWindowCollapsed, BOOL0) \
  X(GetWindowPos, VEC2) X(GetWindowSize, VEC2) X(GetWindowWidth, FLOAT0) X(GetWindowHeight, FLOAT0) \
  X(SetNextWindowPos, CUSTOM) X(SetNextWindowSize, CUSTOM) X(SetNextWindowSizeConstraints, CUSTOM) \
  X(SetNextWindowContentSize, CUSTOM) X(SetNextWindowCollapsed, CUSTOM) X(SetNextWindowFocus, VOID0) \
  X(SetNextWindowBgAlpha, CUSTOM) X(SetWindowPos, CUSTOM) X(SetWindowSize, CUSTOM) \
  X(SetWindowCollapsed, CUSTOM) X(SetWindowFocus, VOID0) X(SetWindowFontScale, CUSTOM) \
  X(SetWindowPos_2, CUSTOM) X(SetWindowSize_2, CUSTOM) X(SetWindowCollapsed_2, CUSTOM) \
  X(SetWindowFocus_2, CUSTOM) \
  X(GetContentRegionMax, VEC2) X(GetContentRegionAvail, VEC2) X(GetWindowContentRegionMin, VEC2) \
  X(GetWindowContentRegionMax, VEC2) X(GetWindowContentRegionWidth, FLOAT0) \
  X(GetScrollX, FLOAT0) X(GetScrollY, FLOAT0) X(GetScrollMaxX, FLOAT0) X(GetScrollMaxY, FLOAT0) \
  X(SetScrollX, CUSTOM) X(SetScrollY, CUSTOM) X(SetScrollHereX, CUSTOM) X(SetScrollHereY, CUSTOM) \
  X(SetScrollFromPosX, CUSTOM) X(SetScrollFromPosY, CUSTOM) \
  /* parameter stacks and style */ \
  X(PopFont, CUSTOM) X(PushStyleColor, CUSTOM) X(PushStyleColor_2, CUSTOM) X(PopStyleColor, CUSTOM) \
  X(PushStyleVar, CUSTOM) X(PushStyleVar_2, CUSTOM) X(PopStyleVar, CUSTOM) \
  X(GetFontSize, FLOAT0) X(GetFontTexUvWhitePixel, VEC2) \
  X(GetColorU32, CUSTOM) X(GetColorU32_2, CUSTOM) X(GetColorU32_3, CUSTOM) \
  X(PushItemWidth, CUSTOM) X(PopItemWidth, CUSTOM) X(SetNextItemWidth, CUSTOM) X(CalcItemWidth, FLOAT0) \
  X(PushTextWrapPos, CUSTOM) X(PopTextWrapPos, CUSTOM) \
  X(PushAllowKeyboardFocus, CUSTOM) X(PopAllowKeyboardFocus, CUSTOM) \
  X(PushButtonRepeat, CUSTOM) X(PopButtonRepeat, CUSTOM) \
  /* cursor, layout and identifiers */ \
  X(Separator, VOID0) X(SameLine, CUSTOM) X(NewLine, VOID0) X(Spacing, VOID0) X(Dummy, CUSTOM) \
  X(Indent, CUSTOM) X(Unindent, CUSTOM) X(BeginGroup, CUSTOM) X(EndGroup, CUSTOM) \
  X(GetCursorPos, VEC2) X(GetCursorPosX, FLOAT0) X(GetCursorPosY, FLOAT0) X(SetCursorPos, CUSTOM) \
  X(SetCursorPosX, CUSTOM) X(SetCursorPosY, CUSTOM) X(GetCursorStartPos, VEC2) \
  X(GetCursorScreenPos, VEC2) X(SetCursorScreenPos, CUSTOM) X(AlignTextToFramePadding, VOID0) \
  X(GetTextLineHeight, FLOAT0) X(GetTextLineHeightWithSpacing, FLOAT0) X(GetFrameHeight, FLOAT0) \
  X(GetFrameHeightWithSpacing, FLOAT0) \
  X(PushID, CUSTOM) X(PushID_2, CUSTOM) X(PushID_3, CUSTOM) X(PopID, CUSTOM) X(GetID, CUSTOM) \
  X(GetID_2, CUSTOM) \
  /* text and main widgets */ \
  X(TextUnformatted, CUSTOM) X(Text, CUSTOM) X(TextColored, CUSTOM) X(TextDisabled, CUSTOM) \
  X(TextWrapped, CUSTOM) X(LabelText, CUSTOM) X(BulletText, CUSTOM) X(Button, CUSTOM) \
  X(SmallButton, CUSTOM) X(InvisibleButton, CUSTOM) X(Image, CUSTOM) X(ImageButton, CUSTOM) \
  X(Checkbox, CUSTOM) X(CheckboxFlags, CUSTOM) X(RadioButton, CUSTOM) X(RadioButton_2, CUSTOM) \
  X(ProgressBar, CUSTOM) X(Bullet, VOID0) X(BeginCombo, CUSTOM) X(EndCombo, CUSTOM) X(Combo, CUSTOM) \
  /* drags, sliders and inputs */ \
  X(DragFloat, CUSTOM) X(DragFloatRange2, CUSTOM) X(DragInt, CUSTOM) X(DragIntRange2, CUSTOM) \
  X(SliderFloat, CUSTOM) X(SliderAngle, CUSTOM) X(SliderInt, CUSTOM) X(VSliderFloat, CUSTOM) \
  X(VSliderInt, CUSTOM) X(InputText, CUSTOM) X(InputTextMultiline, CUSTOM) \
  X(InputTextWithHint, CUSTOM) X(InputFloat, CUSTOM) X(InputInt, CUSTOM) \
  /* trees, selectables, list boxes and values */ \
  X(TreeNode, CUSTOM) X(TreeNode_2, CUSTOM) X(TreeNodeEx, CUSTOM) X(TreePush, CUSTOM) \
  X(TreePush_2, CUSTOM) X(TreePop, CUSTOM) X(GetTreeNodeToLabelSpacing, FLOAT0) \
  X(CollapsingHeader, CUSTOM) X(CollapsingHeader_2, CUSTOM) X(SetNextItemOpen, CUSTOM) \
  X(Selectable, CUSTOM) X(Selectable_2, CUSTOM) X(ListBoxHeader, CUSTOM) X(ListBoxHeader_2, CUSTOM) \
  X(ListBoxFooter, CUSTOM) X(Value, CUSTOM) X(Value_2, CUSTOM) X(Value_3, CUSTOM) X(Value_4, CUSTOM) \
  /* menus, tooltips and popups */ \
  X(BeginMenuBar, CUSTOM) X(EndMenuBar, CUSTOM) X(BeginMainMenuBar, CUSTOM) X(EndMainMenuBar, CUSTOM) \
  X(BeginMenu, CUSTOM) X(EndMenu, CUSTOM) X(MenuItem, CUSTOM) X(MenuItem_2, CUSTOM) \
  X(BeginTooltip, CUSTOM) X(EndTooltip, CUSTOM) X(SetTooltip, CUSTOM) X(OpenPopup, CUSTOM) \
  X(BeginPopup, CUSTOM) X(BeginPopupContextItem, CUSTOM) X(BeginPopupContextWindow, CUSTOM) \
  X(BeginPopupContextVoid, CUSTOM) X(BeginPopupModal, CUSTOM) X(EndPopup, CUSTOM) \
  X(OpenPopupOnItemClick, CUSTOM) X(IsPopupOpen, CUSTOM) X(CloseCurrentPopup, VOID0) \
  /* columns, tables and tab bars */ \
  X(Columns, CUSTOM) X(NextColumn, VOID0) X(GetColumnIndex, CUSTOM) X(GetColumnWidth, CUSTOM) \
  X(SetColumnWidth, CUSTOM) X(GetColumnOffset, CUSTOM) X(SetColumnOffset, CUSTOM) \
  X(GetColumnsCount, CUSTOM) X(BeginTable, CUSTOM) X(EndTable, CUSTOM) X(TableNextRow, CUSTOM) \
  X(TableNextCell, CUSTOM) X(TableSetColumnIndex, CUSTOM) X(TableGetColumnIndex, CUSTOM) \
  X(TableGetColumnName, CUSTOM) X(TableGetColumnIsVisible, CUSTOM) X(TableGetColumnIsSorted, CUSTOM) \
  X(TableSetupColumn, CUSTOM) X(TableAutoHeaders, CUSTOM) X(TableHeader, CUSTOM) \
  X(TableGetSortSpecs, CUSTOM) X(BeginTabBar, CUSTOM) X(EndTabBar, CUSTOM) X(BeginTabItem, CUSTOM) \
  X(EndTabItem, CUSTOM) X(SetTabItemClosed, CUSTOM) \
  /* logging, drag and drop, clipping and focus */ \
  X(LogToTTY, CUSTOM) X(LogToFile, CUSTOM) X(LogToClipboard, CUSTOM) X(LogFinish, VOID0) \
  X(LogButtons, VOID0) X(LogText, CUSTOM) X(BeginDragDropSource, CUSTOM) X(EndDragDropSource, CUSTOM) \
  X(BeginDragDropTarget, CUSTOM) X(EndDragDropTarget, CUSTOM) X(PushClipRect, CUSTOM) \
  X(PopClipRect, CUSTOM) X(SetItemDefaultFocus, VOID0) X(SetKeyboardFocusHere, CUSTOM) \
  /* item and miscellaneous utilities */ \
  X(IsItemHovered, CUSTOM) X(IsItemActive, BOOL0) X(IsItemFocused, BOOL0) X(IsItemClicked, CUSTOM) \
  X(IsItemVisible, BOOL0) X(IsItemEdited, BOOL0) X(IsItemActivated, BOOL0) X(IsItemDeactivated, BOOL0) \
  X(IsItemDeactivatedAfterEdit, BOOL0) X(IsItemToggledOpen, BOOL0) X(IsAnyItemHovered, BOOL0) \
  X(IsAnyItemActive, BOOL0) X(IsAnyItemFocused, BOOL0) X(GetItemRectMin, VEC2) \
  X(GetItemRectMax, VEC2) X(GetItemRectSize, VEC2) X(SetItemAllowOverlap, VOID0) \
  X(IsRectVisible, CUSTOM) X(IsRectVisible_2, CUSTOM) X(GetFrameCount, CUSTOM) \
  X(GetStyleColorName, CUSTOM) X(CalcListClipping, CUSTOM) X(BeginChildFrame, CUSTOM) \
  X(EndChildFrame, CUSTOM) X(CalcTextSize, CUSTOM) X(ColorConvertFloat4ToU32, CUSTOM) \
  /* keyboard, mouse, clipboard and settings */ \
  X(GetKeyIndex, CUSTOM) X(IsKeyDown, CUSTOM) X(IsKeyPressed, CUSTOM) X(IsKeyReleased, CUSTOM) \
  X(GetKeyPressedAmount, CUSTOM) X(CaptureKeyboardFromApp, CUSTOM) X(IsMouseDown, CUSTOM) \
  X(IsMouseClicked, CUSTOM) X(IsMouseReleased, CUSTOM) X(IsMouseDoubleClicked, CUSTOM) \
  X(IsMouseHoveringRect, CUSTOM) X(IsMousePosValid, CUSTOM) X(IsAnyMouseDown, BOOL0) \
  X(GetMousePos, VEC2) X(GetMousePosOnOpeningCurrentPopup, VEC2) X(IsMouseDragging, CUSTOM) \
  X(GetMouseDragDelta, CUSTOM) X(ResetMouseDragDelta, CUSTOM) X(SetMouseCursor, CUSTOM) \
  X(CaptureMouseFromApp, CUSTOM) X(GetClipboardText, CUSTOM) X(SetClipboardText, CUSTOM) \
  X(LoadIniSettingsFromDisk, CUSTOM) X(SaveIniSettingsToDisk, CUSTOM) \
  X(SaveIniSettingsToMemory, CUSTOM) X(InputFloat_2, CUSTOM) \
  X(Button, AGAIN)
// clang-format on
