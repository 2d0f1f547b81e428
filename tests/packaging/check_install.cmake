# Installs the build tree into a fresh prefix and uses it from the outside:
# the layout, a C program built with pkg-config's flags, a C++ program built
# through find_package(plix), and the installed tools, all run without any
# library path set. Arguments (-D): BUILD_DIR, WORK_DIR, SOURCE_DIR, LIBDIR,
# BINDIR, INCLUDEDIR, MANDIR, DATADIR, VERSION, GENERATOR, MAKE_PROGRAM, C_COMPILER,
# CXX_COMPILER, C_FLAGS, CXX_FLAGS, LINK_FLAGS, PKG_CONFIG, OBJDUMP; PYTHON_DIR,
# and PYTHON (empty: the Python package is not imported) with
# PYTHON_ENVIRONMENT (VAR=VALUE items it needs, such as a sanitizer runtime).

cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN arg_COMMAND " " text)
    message(FATAL_ERROR "failed (${status}): ${text}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_output actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what} printed\n[${actual}]\ninstead of\n[${expected}]")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Layout.
set(present
  ${BINDIR}/plixmask ${BINDIR}/plixbind ${BINDIR}/plixdistrib ${BINDIR}/plixinfo ${BINDIR}/plixps
  ${MANDIR}/man1/plixmask.1 ${MANDIR}/man1/plixbind.1 ${MANDIR}/man1/plixdistrib.1 ${MANDIR}/man1/plixinfo.1
  ${MANDIR}/man1/plixps.1
  ${DATADIR}/plix/plix-topology.schema.json ${DATADIR}/plix/plixps.schema.json
  ${LIBDIR}/libplix.so ${LIBDIR}/libplix.so.0
  ${INCLUDEDIR}/plix/topology.h
  ${INCLUDEDIR}/plix/topology/cpuset.h
  ${INCLUDEDIR}/plix/topology/cpuset-bits.h
  ${INCLUDEDIR}/plix/topology/helper.h
  ${INCLUDEDIR}/plix/topology/processes.h
  ${INCLUDEDIR}/plix/topology/devices.h
  ${INCLUDEDIR}/plix/topology/memory-nodes.h
  ${INCLUDEDIR}/plix/topology/cpuset.hpp
  ${INCLUDEDIR}/plix/topology/objects.hpp
  ${LIBDIR}/pkgconfig/plix.pc
  ${LIBDIR}/cmake/plix/plixConfig.cmake
  ${LIBDIR}/cmake/plix/plixConfigVersion.cmake
  ${LIBDIR}/cmake/plix/plixTargets.cmake)
foreach(file IN LISTS present)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Neither the internal header nor the core library that tests link.
file(GLOB_RECURSE internals ${prefix}/*private.h ${prefix}/*internal.h ${prefix}/*.a)
if(internals)
  message(FATAL_ERROR "internal file installed: ${internals}")
endif()
if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/libplix.so)
  message(FATAL_ERROR "${LIBDIR}/libplix.so is not the development link")
endif()
run(COMMAND ${OBJDUMP} -p ${prefix}/${LIBDIR}/libplix.so OUTPUT dynamic)
if(NOT dynamic MATCHES "SONAME +libplix\\.so\\.0\n")
  message(FATAL_ERROR "the library's soname is not libplix.so.0:\n${dynamic}")
endif()

# The CMake package's version is the project's.
include(${prefix}/${LIBDIR}/cmake/plix/plixConfigVersion.cmake)
if(NOT PACKAGE_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "plixConfigVersion.cmake says ${PACKAGE_VERSION}, the project is ${VERSION}")
endif()

# The installed tools carry the library inside them: they run from the
# prefix without a library path, and have no run path to search.
foreach(tool plixmask plixbind plixdistrib plixinfo plixps)
  run(COMMAND ${prefix}/${BINDIR}/${tool} --help)
  run(COMMAND ${OBJDUMP} -p ${prefix}/${BINDIR}/${tool} OUTPUT tool_dynamic)
  if(tool_dynamic MATCHES "(RUNPATH|RPATH|NEEDED +libplix)")
    message(FATAL_ERROR "installed ${tool} has ${CMAKE_MATCH_1}:\n${tool_dynamic}")
  endif()
endforeach()

separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")

# C through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_LIBDIR})
run(COMMAND ${PKG_CONFIG} --modversion plix OUTPUT pc_version)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "plix.pc says version ${pc_version}, the project is ${VERSION}")
endif()
run(COMMAND ${PKG_CONFIG} --cflags --libs plix OUTPUT pc_flags)
string(STRIP "${pc_flags}" pc_flags)
if(NOT pc_flags MATCHES "-I${prefix}/")
  message(FATAL_ERROR "plix.pc does not point into the prefix it was installed to: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(COMMAND ${C_COMPILER} ${c_flags} -std=c11 -Wall -Wextra -Werror -pedantic
            ${SOURCE_DIR}/consumer_c/main.c ${pc_flags} ${link_flags}
            -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK_DIR}/consumer_c)
run(COMMAND ${WORK_DIR}/consumer_c OUTPUT out)
expect_output("${out}" "c consumer: depth 4, cpuset 000000ff\n" "the C consumer")

# The README's C example, built and run by the README's own compile line
# (with this prefix for /opt/plix).
file(READ ${SOURCE_DIR}/../../README.md readme)
string(FIND "${readme}" "### From C\n\n```c\n" from_c)
string(SUBSTRING "${readme}" ${from_c} -1 readme_c)
string(REGEX MATCH "\ncc -std=c11 app.c [^\n]*" compile_line "${readme_c}")
string(REGEX MATCH "```c\n(.*)\n```\n\nprints" example "${readme_c}")
if(example STREQUAL "" OR compile_line STREQUAL "")
  message(FATAL_ERROR "no C example with its compile line in the README")
endif()
file(WRITE ${WORK_DIR}/readme/app.c "${CMAKE_MATCH_1}\n")
string(STRIP "${compile_line}" compile_line)
string(REPLACE "/opt/plix" "${prefix}" compile_line "${compile_line}")
# A sanitizer build's library needs its runtime: the same line with the
# build's compiler and flags.
if(C_FLAGS MATCHES "sanitize")
  string(REGEX REPLACE "^cc " "${C_COMPILER} ${C_FLAGS} ${LINK_FLAGS} " compile_line "${compile_line}")
endif()
run(COMMAND sh -c "${compile_line}" WORKING_DIRECTORY ${WORK_DIR}/readme OUTPUT out)
expect_output("${out}" "core 0: 00000003\ncore 1: 0000000c\ncore 2: 00000030\ncore 3: 000000c0\n"
              "the README's C example")

# C++ through find_package(plix) and plix::plix.
set(cxx_build ${WORK_DIR}/consumer_cxx)
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer_cxx -B ${cxx_build} -G ${GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
            -DCMAKE_PREFIX_PATH=${prefix} -DPLIX_EXPECTED_VERSION=${VERSION})
run(COMMAND ${CMAKE_COMMAND} --build ${cxx_build})
run(COMMAND ${cxx_build}/consumer_cxx OUTPUT out)
expect_output("${out}" "c++ consumer: levels 1 2 4\n" "the C++ consumer")

# Under an older standard, plix.hpp's first error says which one it needs.
file(WRITE ${WORK_DIR}/old_standard.cpp "#include <plix.hpp>\nint main() { plix::topology topo; }\n")
foreach(std c++17 c++11)
  execute_process(COMMAND ${CXX_COMPILER} -std=${std} -fsyntax-only -I${prefix}/${INCLUDEDIR}/plix
                          ${WORK_DIR}/old_standard.cpp
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REGEX MATCH "error: [^\n]*" first_error "${err}")
  if(status EQUAL 0 OR NOT first_error MATCHES "plix.hpp needs C\\+\\+20")
    message(FATAL_ERROR "-std=${std}: the first error is not the standard plix.hpp needs:\n${err}")
  endif()
endforeach()

# Python: the package beside a link to the installed library, imported with
# nothing but PYTHONPATH.
if(IS_ABSOLUTE "${PYTHON_DIR}")
  message(STATUS "the Python package goes to ${PYTHON_DIR}, outside the prefix: not checked")
else()
  foreach(file __init__.py __main__.py _lib.py libplix.so.0)
    if(NOT EXISTS ${prefix}/${PYTHON_DIR}/plix/${file})
      message(FATAL_ERROR "not installed: ${PYTHON_DIR}/plix/${file}")
    endif()
  endforeach()
  file(REAL_PATH ${prefix}/${PYTHON_DIR}/plix/libplix.so.0 beside)
  file(REAL_PATH ${prefix}/${LIBDIR}/libplix.so.0 installed)
  if(NOT beside STREQUAL installed)
    message(FATAL_ERROR "the package's library is ${beside}, not the installed ${installed}")
  endif()
  if(PYTHON)
    # Python alone gets the environment: a sanitizer build's tools link their
    # own runtime.
    set(python ${CMAKE_COMMAND} -E env --unset=PLIX_LIBRARY --unset=LD_LIBRARY_PATH
        ${PYTHON_ENVIRONMENT} PYTHONPATH=${prefix}/${PYTHON_DIR} ${PYTHON})
    run(COMMAND ${python} -c
        "import plix; t = plix.Topology(synthetic='sockets:2 cores:2 procs:2'); print([sorted(c.cpus) for c in t.objects('Core')])"
        OUTPUT out)
    expect_output("${out}" "[[0, 1], [2, 3], [4, 5], [6, 7]]\n" "the installed Python package")
    run(COMMAND ${python} -m plix --synthetic "2 2" OUTPUT out)
    run(COMMAND ${prefix}/${BINDIR}/plixinfo --synthetic "2 2" OUTPUT expected)
    expect_output("${out}" "${expected}" "python3 -m plix from the prefix")
  endif()
endif()

message(STATUS "install into ${prefix} is usable from C, C++ and Python")
