# The scan controller, the results window, its model and sink, the window loop, the
# single-instance guard, the frame the windows share and the deep scan's restore,
# offscreen. Real volumes are built at test time (root, FUSE; python3 for the deep ones).
foreach(name results_window window_loop restore window_frame deep_window)
  add_executable(test_${name} ${CMAKE_CURRENT_LIST_DIR}/test_${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/support/gui_main.cpp)
  target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(test_${name} PRIVATE zr_app_loop zr_windows Qt6::Test GTest::gtest)
  target_compile_definitions(test_${name} PRIVATE
    ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZR_CLI_PATH="$<TARGET_FILE:zaruredovezu-cli>"
    ZR_DATA_DIR="${CMAKE_BINARY_DIR}/share/zaruredovezu")
  add_dependencies(test_${name} zaruredovezu-cli zr_data)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 600)
endforeach()

add_executable(test_view_filter ${CMAKE_CURRENT_LIST_DIR}/test_view_filter.cpp)
target_link_libraries(test_view_filter PRIVATE zr_windows GTest::gtest_main)
gtest_discover_tests(test_view_filter DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)

# Reading a device through UDisks2 as an unprivileged user: run by tests/udisks/udisks-test.sh
# with the real daemons, which ctest does not start.
add_executable(test_udisks ${CMAKE_CURRENT_LIST_DIR}/test_udisks.cpp ${CMAKE_CURRENT_LIST_DIR}/support/gui_main.cpp)
target_include_directories(test_udisks PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_udisks PRIVATE zr_app_loop zr_windows Qt6::Test GTest::gtest)
target_compile_definitions(test_udisks PRIVATE ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZR_DATA_DIR="${CMAKE_BINARY_DIR}/share/zaruredovezu")
add_dependencies(test_udisks zr_data)
