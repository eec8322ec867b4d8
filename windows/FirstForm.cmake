# The drive selection window, its drive map and where its drives come from.
target_sources(zr_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZaruRedovezu_FirstForm.h
  ${CMAKE_CURRENT_LIST_DIR}/ZaruRedovezu_FirstForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DonutChart.h
  ${CMAKE_CURRENT_LIST_DIR}/DonutChart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriveSource.h
  ${CMAKE_CURRENT_LIST_DIR}/DriveSource.cpp)
