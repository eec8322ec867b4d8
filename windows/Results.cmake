# The results window, its grid model and its queued sink, the folder dialog and the
# completion window of a restore.
target_sources(zr_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZaruRedovezu_Results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FoundFilesModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueuedSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZaruRedovezu_Msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SelectDir.cpp)
