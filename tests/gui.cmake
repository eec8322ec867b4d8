# Window tests run offscreen.
include(${CMAKE_CURRENT_LIST_DIR}/gui_suite.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gui_drives.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gui_results.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/file_types.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gui_preview.cmake)
