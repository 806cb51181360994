# The product: a static PE32 GUI stub that imports only system DLLs.
set(WIN32_LINK_FLAGS -static -static-libgcc -static-libstdc++ -mwindows -s
    -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0)

enable_language(RC)
file(GLOB WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
add_executable(tsfx ${WIN32_SOURCES} ${CMAKE_SOURCE_DIR}/src/platform/win32/Manifest.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/win32/Manifest.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/Manifest.xml)
target_link_libraries(tsfx PRIVATE tsfx_core user32 gdi32 shell32 advapi32)
target_link_options(tsfx PRIVATE ${WIN32_LINK_FLAGS})
set_target_properties(tsfx PROPERTIES OUTPUT_NAME tsfx SUFFIX .exe)
# The stub carries its own entry point, written by the host-built builder beside the packer.
get_filename_component(HOST_TOOLS ${TSFX_PACKER} DIRECTORY)
add_custom_command(TARGET tsfx POST_BUILD COMMAND ${HOST_TOOLS}/tsfx-build --bare-stub $<TARGET_FILE:tsfx>)

# The builder for makers on Windows: a console program, zlib linked in, so that
# it imports only system DLLs.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
tsfx_add_builder(win32)
target_link_libraries(tsfx-build PRIVATE shell32 advapi32)
target_link_options(tsfx-build PRIVATE -static -static-libgcc -static-libstdc++ -s)

file(GLOB DRIVE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/drive/*.cpp)
add_executable(tsfx-drive ${DRIVE_SOURCES})
target_link_libraries(tsfx-drive PRIVATE user32 gdi32 shell32 psapi)
target_link_options(tsfx-drive PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(tsfx-drive PROPERTIES SUFFIX .exe)

# Test tool: the program a package starts, which records how it was started.
add_executable(tsfx-recorder ${CMAKE_SOURCE_DIR}/tools/recorder/Main.cpp)
target_link_options(tsfx-recorder PRIVATE -static -static-libgcc -static-libstdc++ -mwindows -s)
set_target_properties(tsfx-recorder PROPERTIES SUFFIX .exe)
