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
  add_test(NAME zelk_pandas_differential
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -rs -p no:cacheprovider
            --junitxml=${CMAKE_BINARY_DIR}/python-results/zelk_pandas_differential.xml ${CMAKE_CURRENT_LIST_DIR}/tests/py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(zelk_pandas_differential PROPERTIES
    LABELS zelk
    TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python_testing;${VONDREL_PYTHON_TEST_ENV}")
endif()
