# What `cmake --install` puts under the prefix: the module, the headers a host compiles against,
# a pkg-config file and a CMake package for them, the host programs (tools/) and the udev rules
# (root CMakeLists). Every installed file finds the others relative to its own place, so a tree
# installed into a staging prefix and moved works as well as one installed in place.
include(CMakePackageConfigHelpers)

set(KOVON_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kovon40)
set(KOVON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kovon40)

install(TARGETS kovon40 EXPORT Kovon40Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${KOVON_INSTALL_INCLUDEDIR})
foreach(dir Lumora Base KovonSim)
  install(DIRECTORY Include/${dir} DESTINATION ${KOVON_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT Kovon40Targets NAMESPACE Kovon40:: DESTINATION ${KOVON_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/Kovon40Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/Kovon40Config.cmake
                              INSTALL_DESTINATION ${KOVON_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Kovon40ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Kovon40Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/Kovon40ConfigVersion.cmake
        DESTINATION ${KOVON_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own folder (pcfiledir).
file(RELATIVE_PATH KOVON_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/kovon40.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kovon40.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kovon40.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
