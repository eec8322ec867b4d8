# The drive selection window, its drive map and the drive sources, offscreen.
# drive_tests --screenshot <png> [image...] saves a picture of the window instead.
add_executable(drive_tests ${CMAKE_CURRENT_LIST_DIR}/test_drive_window.cpp)
target_link_libraries(drive_tests PRIVATE zr_windows GTest::gtest Qt6::Test Qt6::Widgets)
find_program(ZR_MKNTFS_PROGRAM mkntfs)
if(NOT ZR_MKNTFS_PROGRAM)
  set(ZR_MKNTFS_PROGRAM "")
endif()
target_compile_definitions(drive_tests PRIVATE
  ZR_NTFS_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/tests/data/ntfs-samples"
  ZR_MKNTFS="${ZR_MKNTFS_PROGRAM}")
if(TARGET zr_data)
  add_dependencies(drive_tests zr_data)
endif()
gtest_discover_tests(drive_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZARUREDOVEZU_DATA=${CMAKE_BINARY_DIR}/share/zaruredovezu")
