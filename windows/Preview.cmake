# The preview pane and the thumbnail view: found files read into memory and decoded on
# worker threads; PDFs through Poppler's Qt 6 binding.
find_package(PkgConfig REQUIRED)
pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET poppler-qt6)
target_sources(zr_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PreviewReader.h
  ${CMAKE_CURRENT_LIST_DIR}/PreviewReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreviewPane.h
  ${CMAKE_CURRENT_LIST_DIR}/PreviewPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThumbnailView.h
  ${CMAKE_CURRENT_LIST_DIR}/ThumbnailView.cpp)
target_link_libraries(zr_windows PUBLIC PkgConfig::POPPLER_QT6)
