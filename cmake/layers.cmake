# The layers of the tool: one static library per folder of src/, linked so
# that dependencies run one way only,
#
#   cli -> create, apply, selfapply -> patch -> base -> platform
#
# with no exception: the sequences that join the middle three (creating a
# patch and packaging it, for one) are run modes, in cli. The linking
# alone would let a lower folder include an upper one's header as long as
# it called nothing there, so every library also waits for a check of the
# #include lines of its folder, which fails the build on an include that
# runs up the layers.

set(VARNEL_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

# varnel_layer(<folder>
#              [USES <lower folder>...]      the folders it builds on directly
#              [SOURCES <file>...]           compiled on every system
#              [POSIX_SOURCES <file>...]     compiled on POSIX systems only
#              [WIN32_SOURCES <file>...]     compiled on Windows only
#              [WASM_SOURCES <file>...]      compiled for the web page (Emscripten) only,
#                                            in place of POSIX_SOURCES
#              [HEADERS <file>...]
#              [TESTS <file>...]             unit tests, built with the tests
#              [POSIX_TESTS <file>...])      unit tests not built for Windows
# Defines the library varnel_<folder> from files of the calling folder.
function(varnel_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer ""  ""
                        "USES;SOURCES;POSIX_SOURCES;WIN32_SOURCES;WASM_SOURCES;HEADERS;TESTS;POSIX_TESTS")
  set(sources ${layer_SOURCES})
  if(WIN32)
    list(APPEND sources ${layer_WIN32_SOURCES})
  elseif(EMSCRIPTEN)
    list(APPEND sources ${layer_WASM_SOURCES})
  else()
    list(APPEND sources ${layer_POSIX_SOURCES})
  endif()
  add_library(varnel_${folder} STATIC ${sources} ${layer_HEADERS})
  target_include_directories(varnel_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(varnel_${folder} PRIVATE -ffunction-sections -fdata-sections)

  # The folders this one may include: itself and all that those it uses may.
  set(reach ${folder})
  foreach(used IN LISTS layer_USES)
    target_link_libraries(varnel_${folder} PUBLIC varnel_${used})
    get_property(used_reach GLOBAL PROPERTY VARNEL_REACH_${used})
    list(APPEND reach ${used_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY VARNEL_REACH_${folder} ${reach})

  # Every file of the folder is checked, those of the other system too.
  set(checked ${layer_SOURCES} ${layer_POSIX_SOURCES} ${layer_WIN32_SOURCES} ${layer_WASM_SOURCES}
              ${layer_HEADERS})
  set(tests ${layer_TESTS} ${layer_POSIX_TESTS})
  list(TRANSFORM checked PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/includes_checked.stamp)
  string(JOIN "," reach_list ${reach})
  string(JOIN "," checked_list ${checked})
  string(JOIN "," tests_list ${tests})
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DREACH=${reach_list}
            -DFILES=${checked_list} -DTESTS=${tests_list} -DSTAMP=${stamp}
            -P ${VARNEL_CHECK_INCLUDES}
    DEPENDS ${checked} ${tests} ${VARNEL_CHECK_INCLUDES}
    COMMENT "Checking the includes of src/${folder}"
    VERBATIM)
  add_custom_target(varnel_${folder}_includes DEPENDS ${stamp})
  add_dependencies(varnel_${folder} varnel_${folder}_includes)

  set(unit_tests ${layer_TESTS})
  if(NOT WIN32)
    list(APPEND unit_tests ${layer_POSIX_TESTS})
  endif()
  list(TRANSFORM unit_tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY VARNEL_UNIT_TESTS ${unit_tests})
endfunction()
