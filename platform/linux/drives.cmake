# The drives of a Linux machine: block devices probed with libblkid.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
target_sources(zr_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DriveSourceLinux.cpp)
target_link_libraries(zr_platform PRIVATE PkgConfig::BLKID)
