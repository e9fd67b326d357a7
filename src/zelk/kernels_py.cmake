# Test-only Python module over the statistical and row-selection kernels
# (build/python_testing/zelk_kernels_py), used by the differential tests
# against pandas in tests/py and by bench/statistics.py and
# bench/elementwise_bandwidth.py.
if(VONDREL_BUILD_TESTS)
  pybind11_add_module(zelk_kernels_py MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/py/zelk_kernels_py.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/py/bandwidth.cc)
  target_link_libraries(zelk_kernels_py PRIVATE zelk Arrow::python)
  set_target_properties(zelk_kernels_py PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python_testing
    BUILD_RPATH "${CMAKE_BUILD_RPATH}")
  # The differential suite runs as interleaved shards, one ctest test each
  # (zelk_pandas_differential_<i>), so that no one test holds a core for
  # minutes and the shards spread over the ctest jobs.
  set(_shards 12)
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    set(_name zelk_pandas_differential_${_i})
    add_test(NAME ${_name}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -rs -p no:cacheprovider --shard ${_i}/${_shards}
              --junitxml=${CMAKE_BINARY_DIR}/python-results/${_name}.xml ${CMAKE_CURRENT_LIST_DIR}/tests/py
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${_name} PROPERTIES
      LABELS zelk
      TIMEOUT 600
      ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python_testing;${VONDREL_PYTHON_TEST_ENV}")
  endforeach()
endif()
