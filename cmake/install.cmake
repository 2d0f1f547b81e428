# Headers go below include/plix so that <topology.h> cannot clash with
# another project's; the pkg-config file and the CMake target add that folder.
include(CMakePackageConfigHelpers)

install(TARGETS plix EXPORT plixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS plixmask plixbind plixdistrib plixinfo plixps RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/topology.h include/plix.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plix)
install(FILES include/topology/cpuset.h include/topology/cpuset-bits.h include/topology/helper.h
  include/topology/processes.h include/topology/devices.h include/topology/memory-nodes.h
  include/topology/cpuset.hpp include/topology/objects.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plix/topology)
# The schemas of plixinfo --json and plixps --json, for programs that check what they read.
install(FILES docs/plix-topology.schema.json docs/plixps.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/plix)
file(GLOB PLIX_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
if(PLIX_MAN_PAGES)
  install(FILES ${PLIX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# pkg-config: the prefix is written at install time, so that
# `cmake --install --prefix DIR` gives a file that points into DIR.
set(PLIX_PC_LIBS_PRIVATE "")
if(NOT WIN32)
  set(PLIX_PC_LIBS_PRIVATE "-pthread")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(PLIX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(PLIX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(PLIX_PC_PREFIX "@PLIX_PC_PREFIX@")
configure_file(cmake/plix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/plix.pc.in @ONLY)
install(CODE "
  set(PLIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/plix.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/plix.pc\" @ONLY)
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT plixTargets NAMESPACE plix:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
configure_package_config_file(cmake/plixConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/plixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/plixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plix)
