# The suite library and the program's data, offscreen.
add_executable(suite_tests ${CMAKE_CURRENT_LIST_DIR}/test_suite.cpp)
target_link_libraries(suite_tests PRIVATE zr_suite GTest::gtest Qt6::Widgets)
target_compile_definitions(suite_tests PRIVATE ZR_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/..")
add_dependencies(suite_tests zr_data)
gtest_discover_tests(suite_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZARUREDOVEZU_DATA=${CMAKE_BINARY_DIR}/share/zaruredovezu")

# The desktop entry and the AppStream data as the desktop tools read them.
find_program(ZR_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(ZR_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_file_valid
    COMMAND ${ZR_DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_LIST_DIR}/../resources/zaruredovezu.desktop)
endif()
find_program(ZR_APPSTREAMCLI appstreamcli)
if(ZR_APPSTREAMCLI)
  add_test(NAME metainfo_valid
    COMMAND ${ZR_APPSTREAMCLI} validate --no-net ${CMAKE_CURRENT_LIST_DIR}/../resources/io.quorvane.ZaruRedovezu.metainfo.xml)
endif()
