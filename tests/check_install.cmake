# Installs the build into a throw-away prefix and checks that the programs and their
# manual pages land where man(1) and the desktop look for them.
# cmake -DBUILD=<build dir> -DPREFIX=<prefix> -DGUI=ON|OFF -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
include(GNUInstallDirs)
set(expected ${CMAKE_INSTALL_BINDIR}/zaruredovezu-cli ${CMAKE_INSTALL_MANDIR}/man1/zaruredovezu-cli.1)
if(GUI)
  list(APPEND expected ${CMAKE_INSTALL_BINDIR}/zaruredovezu ${CMAKE_INSTALL_MANDIR}/man1/zaruredovezu.1)
endif()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
