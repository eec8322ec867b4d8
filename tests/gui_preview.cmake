# The preview pane and the thumbnail view over files found by content on a raw image
# written at test time, offscreen.
add_executable(test_preview_pane ${CMAKE_CURRENT_LIST_DIR}/test_preview_pane.cpp ${CMAKE_CURRENT_LIST_DIR}/support/gui_main.cpp)
target_include_directories(test_preview_pane PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_preview_pane PRIVATE zr_app_loop zr_windows Qt6::Test GTest::gtest ZLIB::ZLIB)
target_compile_definitions(test_preview_pane PRIVATE ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZR_DATA_DIR="${CMAKE_BINARY_DIR}/share/zaruredovezu")
add_dependencies(test_preview_pane zr_data)
gtest_discover_tests(test_preview_pane DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 300)
