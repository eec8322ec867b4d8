# The drives of this machine for the drive window: block devices probed with libblkid.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
target_sources(zr_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/DriveSourceLinux.cpp)
target_include_directories(zr_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/linux)
target_link_libraries(zr_platform PRIVATE PkgConfig::BLKID)
