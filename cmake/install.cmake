# Headers go below include/plix so that <topology.h> cannot clash with
# another project's; the pkg-config file and the CMake target add that folder.
include(CMakePackageConfigHelpers)

install(TARGETS plix EXPORT plixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS plixmask plixbind plixdistrib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/topology.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plix)
install(FILES include/topology/cpuset.h include/topology/cpuset-bits.h include/topology/helper.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plix/topology)

set(PLIX_PC_LIBS_PRIVATE "")
if(NOT WIN32)
  set(PLIX_PC_LIBS_PRIVATE "-pthread")
endif()
configure_file(cmake/plix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT plixTargets NAMESPACE plix:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
configure_package_config_file(cmake/plixConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/plixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/plixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
