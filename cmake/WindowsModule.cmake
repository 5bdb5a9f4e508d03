# What every Windows plug-in module gets: a version resource and a separate
# debug file.

# Gives the module a VersionInfo.rc, written into the target's binary folder:
# version from the project, company and product names from the plug-in's
# identity header, so there is one place for each.
function(vadrik_version_resource target description file_name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/plugin/PlugIdentity.h identity REGEX "^#define PLUG_(NAME|MFR) ")
  foreach(line IN LISTS identity)
    if(line MATCHES "^#define PLUG_NAME \"([^\"]*)\"")
      set(VADRIK_PRODUCT ${CMAKE_MATCH_1})
    elseif(line MATCHES "^#define PLUG_MFR \"([^\"]*)\"")
      set(VADRIK_COMPANY ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT VADRIK_PRODUCT OR NOT VADRIK_COMPANY)
    message(FATAL_ERROR "PlugIdentity.h: PLUG_NAME or PLUG_MFR not found")
  endif()
  set(VADRIK_FILE_DESCRIPTION "${VADRIK_PRODUCT} ${description}")
  set(VADRIK_FILE_NAME ${file_name})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/VersionInfo.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/VersionInfo.rc)
endfunction()

# After each link: the debug information and the symbols go into
# <module>.debug beside the bundle folder (bundle_dir), which a host never
# loads and an installed copy of the bundle does not carry; the module keeps
# only a .gnu_debuglink naming that file with its checksum (a debugger given
# the file checks that it belongs): the deliverable is small, and crash
# reports stay readable with the debug file. A debug file that an earlier build left inside the
# bundle is removed. The target's properties VADRIK_BUNDLE and
# VADRIK_DEBUG_FILE name both.
function(vadrik_separate_debug_info target bundle_dir)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to split the debug information of ${target}")
  endif()
  get_filename_component(debug_dir ${bundle_dir} DIRECTORY)
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(suffix ${target} SUFFIX)
  set(debug_file ${debug_dir}/${name}${suffix}.debug)
  set_target_properties(${target} PROPERTIES VADRIK_BUNDLE ${bundle_dir} VADRIK_DEBUG_FILE ${debug_file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE_NAME:${target}>.debug
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    BYPRODUCTS ${debug_file}
    VERBATIM)
endfunction()
