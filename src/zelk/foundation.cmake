# Kernel library foundation: logger, work splitting, allocation, type
# questions, makers, casting, slicing, gathers, concatenation, pool policy.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/utils.cc
  ${CMAKE_CURRENT_LIST_DIR}/utils_cast.cc
  ${CMAKE_CURRENT_LIST_DIR}/utils_take.cc
  ${CMAKE_CURRENT_LIST_DIR}/utils_misc.cc
  ${CMAKE_CURRENT_LIST_DIR}/concatenate.cc
  ${CMAKE_CURRENT_LIST_DIR}/make_array.cc
  ${CMAKE_CURRENT_LIST_DIR}/memory.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cc)

if(VONDREL_BUILD_TESTS)
  set(_zf_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  vondrel_add_gtest(zelk_foundation_test LABEL zelk
    SOURCES ${_zf_tests}/foundation_parallel_test.cc
            ${_zf_tests}/foundation_utils_test.cc
            ${_zf_tests}/foundation_take_test.cc
            ${_zf_tests}/foundation_concatenate_test.cc
            ${_zf_tests}/foundation_misc_test.cc
            ${_zf_tests}/errors_test.cc
            ${_zf_tests}/foundation_memory_test.cc
    LIBS zelk)
  # The library's pool over Arrow's other allocator as well (the default run
  # above has pyarrow's default, mimalloc).
  add_test(NAME zelk_memory_jemalloc
    COMMAND zelk_foundation_test --gtest_brief=1 --gtest_filter=KernelMemoryTest.*)
  set_tests_properties(zelk_memory_jemalloc PROPERTIES
    LABELS zelk ENVIRONMENT ARROW_DEFAULT_MEMORY_POOL=jemalloc)
  # The log level is read once per process and pinning is process-wide:
  # each runs in an executable of its own.
  vondrel_add_gtest(zelk_foundation_log_level_test LABEL zelk
    SOURCES ${_zf_tests}/foundation_log_level_test.cc
    LIBS zelk
    ENV ZELK_LOG_LEVEL=4)
  vondrel_add_gtest(zelk_foundation_pinning_test LABEL zelk
    SOURCES ${_zf_tests}/foundation_pinning_test.cc
    LIBS zelk)
endif()
