# The frame the windows share: logo band, menus, theme keys, logo, header check box.
target_sources(zr_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WindowFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowFrame.cpp)
