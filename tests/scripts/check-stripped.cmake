# Checks that a Windows module ships without debug information and links to
# the debug file that the build keeps beside its bundle, and that the bundle
# carries no debug file:
#
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DBINARY=module.dll -DDEBUG_FILE=path/module.dll.debug
#         -DBUNDLE=bundle-folder -P check-stripped.cmake
#
# Fails when the module has a .debug_* section or no .gnu_debuglink naming
# the debug file, when that file is missing or holds no debug information,
# or when a *.debug file lies inside the bundle.
cmake_policy(VERSION 3.16)

foreach(var OBJDUMP BINARY DEBUG_FILE BUNDLE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-stripped: ${var} is not set")
  endif()
endforeach()

function(section_names file out)
  execute_process(COMMAND "${OBJDUMP}" -h "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check-stripped: ${OBJDUMP} -h ${file} failed")
  endif()
  string(REGEX MATCHALL "\n +[0-9]+ +[^ \n]+" lines "${dump}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n +[0-9]+ +" "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

section_names("${BINARY}" sections)
message(STATUS "sections: ${sections}")
set(debug ${sections})
list(FILTER debug INCLUDE REGEX "^\\.debug")
if(debug)
  message(FATAL_ERROR "check-stripped: ${BINARY} ships debug sections: ${debug}")
endif()
if(NOT ".gnu_debuglink" IN_LIST sections)
  message(FATAL_ERROR "check-stripped: ${BINARY} has no .gnu_debuglink")
endif()

# The link names the debug file: the text in the dump's character column,
# which follows the address and 4 groups of 8 hex digits.
get_filename_component(name "${BINARY}" NAME)
execute_process(COMMAND "${OBJDUMP}" -s -j .gnu_debuglink "${BINARY}" OUTPUT_VARIABLE dump)
string(REPLACE "\n" ";" rows "${dump}")
set(text "")
foreach(row IN LISTS rows)
  if(row MATCHES "^ [0-9a-f]+ (.+)$")
    string(SUBSTRING "${CMAKE_MATCH_1}" 37 -1 chars)
    string(APPEND text "${chars}")
  endif()
endforeach()
get_filename_component(debugName "${DEBUG_FILE}" NAME)
string(FIND "${text}" "${debugName}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "check-stripped: the link names no ${debugName} (\"${text}\")")
endif()

if(NOT EXISTS "${DEBUG_FILE}")
  message(FATAL_ERROR "check-stripped: no debug file ${DEBUG_FILE}")
endif()
section_names("${DEBUG_FILE}" debugSections)
if(NOT ".debug_info" IN_LIST debugSections)
  message(FATAL_ERROR "check-stripped: ${DEBUG_FILE} holds no debug information")
endif()

file(GLOB_RECURSE inside "${BUNDLE}/*.debug")
if(inside)
  message(FATAL_ERROR "check-stripped: the bundle ${BUNDLE} carries debug files: ${inside}")
endif()
message(STATUS "${name}: stripped, debug information in ${DEBUG_FILE}, beside the bundle")
