# Checks what a built binary exports, and for a Windows binary what it imports.
# Every deliverable's export test runs this one script.
#
#   Windows (PE) binary, read with objdump -p:
#     cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DBINARY=file.dll
#           [-DEXPORTS=sym1,sym2] [-DIMPORTS=KERNEL32.dll,msvcrt.dll] -P check-binary.cmake
#   ELF shared object, read with nm -D:
#     cmake -DNM=nm -DBINARY=file.so -DEXPORTS=sym1,sym2 -P check-binary.cmake
#
# Fails when, with EXPORTS, the binary's exported names are not exactly EXPORTS
# (a Windows binary must also export nothing by ordinal only), or when, with
# IMPORTS, it imports a DLL outside IMPORTS (case-insensitive).

cmake_policy(VERSION 3.16)

# CMake wraps an error's text at word boundaries; the fault goes out whole on
# one line of its own, so that a reader (or a test) finds it as written.
function(fail text)
  message("check-binary: ${text}")
  message(FATAL_ERROR "check-binary failed")
endfunction()

if(NOT DEFINED BINARY)
  fail("BINARY is not set")
endif()
if((DEFINED OBJDUMP AND DEFINED NM) OR (NOT DEFINED OBJDUMP AND NOT DEFINED NM))
  fail("set one of OBJDUMP (Windows binary) and NM (ELF shared object)")
endif()
if(NOT DEFINED EXPORTS AND NOT DEFINED IMPORTS)
  fail("nothing to check (EXPORTS, IMPORTS)")
endif()
if(DEFINED NM AND DEFINED IMPORTS)
  fail("IMPORTS is checked for Windows binaries only")
endif()

set(have)            # exported names
set(unnamed 0)       # exports by ordinal only (Windows)
if(DEFINED NM)
  execute_process(COMMAND "${NM}" -D --defined-only "${BINARY}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${NM} -D --defined-only ${BINARY} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*[ \t]" "" name "${line}")  # the last field
    list(APPEND have "${name}")
  endforeach()
else()
  execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${OBJDUMP} -p ${BINARY} failed")
  endif()
  string(REPLACE "\r" "" dump "${dump}")

  if(DEFINED IMPORTS)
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
      fail("${BINARY} imports unexpected DLLs: ${bad}")
    endif()
  endif()

  # The export name table, up to the first blank line.
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 table)
    string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
      string(STRIP "${name}" name)
      list(APPEND have "${name}")
    endforeach()
  endif()
  # The export address table holds every export, named or not: its entry
  # count (hex) beyond the names are exports by ordinal only.
  list(LENGTH have named)
  if(dump MATCHES "\n[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)\n")
    math(EXPR unnamed "0x${CMAKE_MATCH_1} - ${named}")
  endif()
endif()

if(DEFINED EXPORTS)
  string(REPLACE "," ";" want "${EXPORTS}")
  list(SORT want)
  list(SORT have)
  list(LENGTH have count)
  message(STATUS "exports ${count} symbols: ${have}")
  if(NOT "${have}" STREQUAL "${want}")
    fail("${BINARY} exports [${have}], expected [${want}]")
  endif()
  if(NOT unnamed EQUAL 0)
    fail("${BINARY} exports ${unnamed} entries by ordinal only")
  endif()
endif()
