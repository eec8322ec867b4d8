# The Windows build's tests, run under Wine (scripts/build-windows.sh --test): the engine on
# volumes built in memory, the platform layer, and the command line on built volumes and on
# the bundled sample, compared with the Linux build when one is given.
set(ZR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built with the cross compiler")
set(ZR_LINUX_CLI "" CACHE FILEPATH "A Linux zaruredovezu-cli whose output the Windows one must match")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_executable(engine_tests test_records.cpp test_mask.cpp test_engine.cpp test_stream.cpp)
target_include_directories(engine_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(engine_tests PRIVATE zr_engine GTest::gtest_main)
# One Wine start per program, not one per test case.
add_test(NAME engine_tests COMMAND engine_tests)

add_executable(platform_tests test_platform.cpp)
target_link_libraries(platform_tests PRIVATE zr_platform GTest::gtest_main)
add_test(NAME platform_tests COMMAND platform_tests)

add_executable(cli_tests test_cli.cpp)
target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(cli_tests PRIVATE GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE ZR_CLI_PATH="$<TARGET_FILE:zaruredovezu-cli>" ZR_CLI_HAS_TYPES=1)
add_dependencies(cli_tests zaruredovezu-cli)
add_test(NAME cli_tests COMMAND cli_tests)

# The bundled sample: the same rows and byte-identical files as the Linux build.
if(ZR_LINUX_CLI)
  add_test(NAME cli_same_as_linux
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/same-as-linux.sh ${ZR_LINUX_CLI}
      $<TARGET_FILE:zaruredovezu-cli> ${PROJECT_SOURCE_DIR}/samples/sample-ntfs.img.gz)
endif()

# The registry provider of the file types, on keys the test writes and on Wine's own.
enable_language(RC)
add_executable(registry_tests test_registry.cpp windows/registry_strings.rc)
target_link_libraries(registry_tests PRIVATE zr_platform zr_classes GTest::gtest_main)
add_test(NAME registry_tests COMMAND registry_tests)
