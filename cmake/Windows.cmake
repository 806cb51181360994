# The product: a static PE32 GUI stub that imports only system DLLs.
set(WIN32_LINK_FLAGS -static -static-libgcc -static-libstdc++ -mwindows -s
    -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0)

file(GLOB WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
add_executable(tsfx ${WIN32_SOURCES})
target_link_libraries(tsfx PRIVATE tsfx_core user32 gdi32 shell32 advapi32)
target_link_options(tsfx PRIVATE ${WIN32_LINK_FLAGS})
set_target_properties(tsfx PROPERTIES OUTPUT_NAME tsfx SUFFIX .exe)

file(GLOB DRIVE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/drive/*.cpp)
add_executable(tsfx-drive ${DRIVE_SOURCES})
target_link_libraries(tsfx-drive PRIVATE user32 gdi32 shell32)
target_link_options(tsfx-drive PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(tsfx-drive PROPERTIES SUFFIX .exe)
