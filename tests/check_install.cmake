# Installs the build into a throw-away prefix and checks that the programs and their
# manual pages land where man(1) and the desktop look for them, and that the installed
# command line finds the module it loads for the file types and UDisks2.
# cmake -DBUILD=<build dir> -DPREFIX=<prefix> -DGUI=ON|OFF -DLIBDIR=<libdir> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
include(GNUInstallDirs)
set(expected ${CMAKE_INSTALL_BINDIR}/zaruredovezu-cli ${CMAKE_INSTALL_MANDIR}/man1/zaruredovezu-cli.1)
if(GUI)
  list(APPEND expected ${CMAKE_INSTALL_BINDIR}/zaruredovezu ${CMAKE_INSTALL_MANDIR}/man1/zaruredovezu.1
       ${LIBDIR}/zaruredovezu/libzaruredovezu-cli-qt.so)
endif()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(GUI)
  # The module where the installed program looks for it, not beside it in the build.
  execute_process(COMMAND ${PREFIX}/${CMAKE_INSTALL_BINDIR}/zaruredovezu-cli types .txt
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed zaruredovezu-cli types failed (${result}): ${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
