# Type names and icons of found files: registry rules over in-memory registrations, and the
# desktop's MIME database and icon theme, offscreen.
add_executable(test_file_types ${CMAKE_CURRENT_LIST_DIR}/test_file_types.cpp ${CMAKE_CURRENT_LIST_DIR}/support/gui_main.cpp)
target_include_directories(test_file_types PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_file_types PRIVATE zr_filetypes GTest::gtest)
target_compile_definitions(test_file_types PRIVATE ZR_DATA_DIR="${CMAKE_BINARY_DIR}/share/zaruredovezu")
add_dependencies(test_file_types zr_data)
gtest_discover_tests(test_file_types DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
