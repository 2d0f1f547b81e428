# Lists the symbols that the shared library exports and fails unless they are
# exactly the names of the export list, which must in turn be exactly the
# functions that the public header declares: no C++ runtime instantiation, no
# header-only CPU-set function, no internal entry point, none missing.
#   cmake -DMODE=elf|pe -DTOOL=<nm or objdump> -DLIBRARY=<file> -DEXPORTS=<list>
#         -DHEADER=<topology.h>[,<more public headers>] -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(symbols "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; version nodes are absolute (A) entries.
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND symbols "${CMAKE_MATCH_2}")
    endif()
  endforeach()
elseif(MODE STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(symbols "")
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
    elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
      list(APPEND symbols "${CMAKE_MATCH_1}")
    elseif(in_table AND line STREQUAL "")
      set(in_table FALSE)
    endif()
  endforeach()
else()
  message(FATAL_ERROR "MODE must be elf or pe")
endif()

list(LENGTH symbols count)
message(STATUS "${LIBRARY} exports ${count} symbols")

file(STRINGS ${EXPORTS} expected REGEX "^[A-Za-z_]")
# The headers' declarations: "PLIX_EXPORT <type> plix_name(". HEADER names
# the public headers that declare functions, comma-separated.
string(REPLACE "," ";" header_files "${HEADER}")
set(header "")
foreach(header_file IN LISTS header_files)
  file(READ ${header_file} one_header)
  string(APPEND header "${one_header}\n")
endforeach()
string(REGEX MATCHALL "PLIX_EXPORT[^;(]*[ *]plix_[A-Za-z0-9_]+\\(" declarations "${header}")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "plix_[A-Za-z0-9_]+\\($" name "${declaration}")
  string(REGEX REPLACE "\\($" "" name "${name}")
  list(APPEND declared ${name})
endforeach()

# Names in the first list that the second lacks, each prefixed.
function(missing_from out prefix first second)
  set(result "")
  foreach(name IN LISTS ${first})
    if(NOT name IN_LIST ${second})
      list(APPEND result "${prefix} ${name}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

missing_from(extra "(not in the list)" symbols expected)
missing_from(absent "(not exported)" expected symbols)
missing_from(undeclared "(listed, not in the header)" expected declared)
missing_from(unlisted "(in the header, not listed)" declared expected)
set(bad ${extra} ${absent} ${undeclared} ${unlisted})
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "exports of ${LIBRARY} differ from ${EXPORTS}:\n  ${text}")
endif()
