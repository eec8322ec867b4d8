# Window tests run offscreen.
include(gui_suite.cmake OPTIONAL)
include(gui_drives.cmake OPTIONAL)
include(gui_results.cmake OPTIONAL)
include(file_types.cmake OPTIONAL)
