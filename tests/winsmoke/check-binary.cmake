# Checks the dynamic imports (and optionally the exports) of a Windows binary:
#
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DBINARY=file.dll
#         -DIMPORTS=KERNEL32.dll,msvcrt.dll [-DEXPORTS=sym1,sym2] -P check-binary.cmake
#
# Fails when the binary imports a DLL outside IMPORTS (case-insensitive), or,
# when EXPORTS is given, when its export table is not exactly EXPORTS.
cmake_policy(VERSION 3.16)

foreach(var OBJDUMP BINARY IMPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-binary: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}"
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check-binary: ${OBJDUMP} -p ${BINARY} failed")
endif()
string(REPLACE "\r" "" dump "${dump}")

string(REPLACE "," ";" allowed "${IMPORTS}")
string(TOLOWER "${allowed}" allowed)
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
set(bad)
foreach(line IN LISTS dlls)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  message(STATUS "imports ${dll}")
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND bad "${dll}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "check-binary: ${BINARY} imports unexpected DLLs: ${bad}")
endif()

if(DEFINED EXPORTS)
  string(REPLACE "," ";" want "${EXPORTS}")
  list(SORT want)
  set(have)
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 table)
    string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")  # up to the first blank line
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
      string(STRIP "${name}" name)
      list(APPEND have "${name}")
    endforeach()
  endif()
  list(SORT have)
  list(LENGTH have count)
  message(STATUS "exports ${count} symbols: ${have}")
  if(NOT "${have}" STREQUAL "${want}")
    message(FATAL_ERROR "check-binary: ${BINARY} exports [${have}], expected [${want}]")
  endif()
endif()
