# The Windows install must run on a machine that has only Windows itself:
# every installed program and the DLL may import system DLLs and
# libplix-0.dll, nothing of the cross compiler's runtime. The installed tools
# are then run from the install folder under the emulator.
# Arguments (-D): BUILD_DIR, WORK_DIR, BINDIR, LIBDIR, INCLUDEDIR, MANDIR, OBJDUMP, EMULATOR ("|"-separated).

cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

foreach(file ${BINDIR}/libplix-0.dll ${BINDIR}/plixmask.exe ${BINDIR}/plixbind.exe ${BINDIR}/plixdistrib.exe
             ${BINDIR}/plixinfo.exe ${MANDIR}/man1/plixinfo.1
             ${LIBDIR}/libplix.dll.a ${INCLUDEDIR}/plix/topology.h ${INCLUDEDIR}/plix/topology/helper.h
             ${LIBDIR}/pkgconfig/plix.pc ${LIBDIR}/cmake/plix/plixConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# What Windows itself provides, compared without case.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll ucrtbase.dll)
file(GLOB binaries ${prefix}/${BINDIR}/*.exe ${prefix}/${BINDIR}/*.dll)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
  get_filename_component(name ${binary} NAME)
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST system_dlls AND NOT dll_lower MATCHES "^api-ms-win-"
       AND NOT dll STREQUAL "libplix-0.dll")
      message(FATAL_ERROR "${name} needs ${dll}, which a Windows machine does not have")
    endif()
  endforeach()
  message(STATUS "${name}: imports ${imports}")
endforeach()

string(REPLACE "|" ";" emulator "${EMULATOR}")
foreach(tool plixmask plixbind plixdistrib plixinfo)
  execute_process(COMMAND ${emulator} ${tool}.exe --help WORKING_DIRECTORY ${prefix}/${BINDIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed ${tool}.exe --help failed (${status}):\n${out}\n${err}")
  endif()
endforeach()
