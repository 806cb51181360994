find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

if(NOT TSFX_TESTS_ONLY)
  # The console stub: the same core behind the POSIX backend.
  file(GLOB POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/posix/*.cpp)
  add_executable(tsfx ${POSIX_SOURCES})
  target_link_libraries(tsfx PRIVATE tsfx_core)

  tsfx_add_builder(posix)
  target_link_libraries(tsfx-build PRIVATE PkgConfig::LIBDEFLATE)
  target_compile_definitions(tsfx-build PRIVATE TSFX_LIBDEFLATE=1)

  # The stub as built carries its own entry point, so that on its own it refuses
  # with the incomplete-stub message rather than as a damaged package.
  add_custom_command(TARGET tsfx POST_BUILD COMMAND tsfx-build --bare-stub $<TARGET_FILE:tsfx>)
  add_dependencies(tsfx tsfx-build)

  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  if(BENCH_SOURCES)
    add_executable(tsfx-bench ${BENCH_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FakePlatform.cpp)
    target_include_directories(tsfx-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(tsfx-bench PRIVATE tsfx_core ZLIB::ZLIB PkgConfig::LIBDEFLATE)
  endif()
endif()

# Unit tests: the core against the fake platform.
find_package(GTest REQUIRED)
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_executable(tsfx-tests ${TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tools/build/Pattern.cpp)
target_include_directories(tsfx-tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR})
target_compile_definitions(tsfx-tests PRIVATE TSFX_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus"
  TSFX_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
target_link_libraries(tsfx-tests PRIVATE tsfx_core GTest::gtest GTest::gtest_main ZLIB::ZLIB)
include(GoogleTest)
enable_testing()
gtest_discover_tests(tsfx-tests DISCOVERY_TIMEOUT 60)
