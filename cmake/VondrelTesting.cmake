# vondrel_add_gtest(<name> LABEL <area> SOURCES <files...> LIBS <targets...>
#                   [MAIN plain] [ENV <VAR=value...>] [TIMEOUT <s>]
#                   [SPLIT <suffix> <gtest filter> [<suffix> <gtest filter>...]]
#                   [SOLO <files...>] [NO_UNITY])
# One GoogleTest binary, registered as one ctest test labelled by area
# (rtkit, vond, value_model, dialect, compiler, pushdown, zelk, backend, python).
# SPLIT registers more ctest tests of the same binary, <name>_<suffix> for the
# cases its filter selects (a pattern, or several joined by ':'), so that long
# cases run in parallel; <name> itself then runs every case no filter selects.
# The shared main initialises Arrow's compute layer; MAIN plain skips Arrow.
# Test units are compiled at -O1 in Release builds (the libraries under test
# keep their own flags): optimising the test code itself at -O3 costs more
# compile time than the suites ever run. Every unit starts from a
# precompiled GoogleTest header (and Arrow's, with the shared main), one for
# all the binaries whose libraries give the same compile definitions. With
# VONDREL_UNITY the units are compiled in batches of 8 (see VondrelUnity.cmake):
# SOLO names units compiled on their own (file-local names that clash with a
# neighbour's), NO_UNITY keeps every unit of the binary on its own.
function(vondrel_add_gtest name)
  if(NOT VONDREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_UNITY" "LABEL;MAIN;TIMEOUT" "SOURCES;LIBS;ENV;SPLIT;SOLO" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vondrel_add_gtest(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_MAIN STREQUAL "plain")
    target_link_libraries(${name} PRIVATE ${T_LIBS} vondrel_gtest_main_plain)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} vondrel_gtest_main)
  endif()
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(T_MAIN STREQUAL "plain")
    vondrel_precompile_shared(${name} SETS GTEST LIBS ${T_LIBS} vondrel_gtest_main_plain)
  else()
    vondrel_precompile_shared(${name} SETS GTEST ARROW LIBS ${T_LIBS} vondrel_gtest_main)
  endif()
  if(NOT T_NO_UNITY)
    vondrel_unity(${name} BATCH 8 SOLO ${T_SOLO})
  endif()
  set(_tests ${name})
  set(_taken)
  list(LENGTH T_SPLIT _n)
  math(EXPR _odd "${_n} % 2")
  if(_odd)
    message(FATAL_ERROR "vondrel_add_gtest(${name}): SPLIT takes pairs of <suffix> <filter>")
  endif()
  while(T_SPLIT)
    list(POP_FRONT T_SPLIT _suffix _filter)
    add_test(NAME ${name}_${_suffix} COMMAND ${name} --gtest_brief=1 --gtest_filter=${_filter})
    list(APPEND _tests ${name}_${_suffix})
    string(APPEND _taken ":${_filter}")
  endwhile()
  if(_taken)
    string(SUBSTRING "${_taken}" 1 -1 _taken)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-${_taken})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  set_tests_properties(${_tests} PROPERTIES LABELS ${T_LABEL})
  if(T_TIMEOUT)
    set_tests_properties(${_tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_ENV)
    set_tests_properties(${_tests} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# vondrel_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Benchmarks are built on demand (target `benchmarks`), never by default.
function(vondrel_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()

# vondrel_ir_test(<name> <file.mlir> [LABEL <label>])
# IR-in/IR-out test: the file's "// RUN:" lines (vondrel-opt with the pass
# flags, piped into FileCheck over the same file) run by
# vondrel/tools/run_ir_test.sh.
function(vondrel_ir_test name file)
  cmake_parse_arguments(F "" "LABEL" "" ${ARGN})
  if(NOT VONDREL_BUILD_TESTS)
    return()
  endif()
  if(NOT VONDREL_FILECHECK)
    message(FATAL_ERROR "FileCheck (llvm-19-tools) is needed for ${name}")
  endif()
  if(NOT F_LABEL)
    set(F_LABEL compiler)
  endif()
  get_filename_component(_file ${file} ABSOLUTE)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/vondrel/tools/run_ir_test.sh
            $<TARGET_FILE:vondrel-opt> ${VONDREL_FILECHECK} ${_file})
  set_tests_properties(${name} PROPERTIES LABELS ${F_LABEL})
endfunction()
