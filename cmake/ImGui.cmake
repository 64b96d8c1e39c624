# Dear ImGui from the fetched upstream source, compiled with the project's
# own configuration header (src/GUI/zelvix_imconfig.h): a failed assertion is
# logged and the frame goes on, obsolete functions stay, indices are 16-bit.
# With it the SDL2 platform back end and the OpenGL3 renderer back end, the
# latter loading its entry points through GLEW like the rest of the overlay.
set(IMGUI_DIR "${ZELVIX_THIRD_PARTY}/imgui")
if(NOT EXISTS "${IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui source missing in ${IMGUI_DIR}: run scripts/setup.sh")
endif()

pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET glew)
find_package(OpenGL REQUIRED)

add_library(imgui_core STATIC
  ${IMGUI_DIR}/imgui.cpp
  ${IMGUI_DIR}/imgui_draw.cpp
  ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_sdl.cpp
  ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(imgui_core PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${CMAKE_SOURCE_DIR}/src/GUI)
target_compile_definitions(imgui_core PUBLIC IMGUI_USER_CONFIG="zelvix_imconfig.h")
target_compile_definitions(imgui_core PRIVATE IMGUI_IMPL_OPENGL_LOADER_CUSTOM)
set_source_files_properties(${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp PROPERTIES
  COMPILE_OPTIONS "-include;GL/glew.h")
target_compile_options(imgui_core PRIVATE -w)
set_target_properties(imgui_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(imgui_core PUBLIC PkgConfig::SDL2 PkgConfig::GLEW OpenGL::GL)
