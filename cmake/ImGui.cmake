# Dear ImGui from the fetched upstream source, compiled with the project's
# own configuration header (src/GUI/zelvix_imconfig.h): a failed assertion is
# logged and the frame goes on, obsolete functions stay, indices are 16-bit.
# With it the SDL2 platform back end and the OpenGL3 renderer back end, the
# latter loading its entry points through GLEW like the rest of the overlay.
set(IMGUI_DIR "${ZELVIX_THIRD_PARTY}/imgui")
if(NOT EXISTS "${IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui source missing in ${IMGUI_DIR}: run scripts/setup.sh")
endif()

# GLEW: its one source file from the fetched source, linked into the module
# on both platforms. On Linux a shared GLEW would be one more library to load
# with the module, and its thousands of names to look up when it loads.
set(GLEW_DIR "${ZELVIX_THIRD_PARTY}/glew")
if(NOT EXISTS "${GLEW_DIR}/src/glew.c")
  message(FATAL_ERROR "GLEW source missing in ${GLEW_DIR}: run scripts/setup.sh")
endif()
add_library(zelvix_glew STATIC "${GLEW_DIR}/src/glew.c")
target_include_directories(zelvix_glew PUBLIC "${GLEW_DIR}/include")
target_compile_definitions(zelvix_glew PUBLIC GLEW_STATIC)
target_compile_options(zelvix_glew PRIVATE -w)
add_library(PkgConfig::GLEW ALIAS zelvix_glew)

if(WIN32)
  # OpenGL is the system's opengl32.
  target_link_libraries(zelvix_glew PUBLIC opengl32)
  add_library(OpenGL::GL INTERFACE IMPORTED)
  set_target_properties(OpenGL::GL PROPERTIES INTERFACE_LINK_LIBRARIES opengl32)
  # The Vulkan headers are the same on every platform: only they, not the
  # rest of the system's include folder, are put on the path.
  set(ZELVIX_VULKAN_INCLUDE "${CMAKE_BINARY_DIR}/vulkan-include")
  file(MAKE_DIRECTORY "${ZELVIX_VULKAN_INCLUDE}")
  foreach(d vulkan vk_video)
    if(EXISTS "/usr/include/${d}" AND NOT EXISTS "${ZELVIX_VULKAN_INCLUDE}/${d}")
      file(CREATE_LINK "/usr/include/${d}" "${ZELVIX_VULKAN_INCLUDE}/${d}" SYMBOLIC)
    endif()
  endforeach()
else()
  # The classic libGL.so.1, which every system with OpenGL has, with or
  # without the vendor-neutral split into libOpenGL and libGLX; GLEW finds
  # the entry points through its GLX part.
  set(OpenGL_GL_PREFERENCE LEGACY)
  find_package(OpenGL REQUIRED)
  target_link_libraries(zelvix_glew PUBLIC OpenGL::GL)
  set_target_properties(zelvix_glew PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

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
