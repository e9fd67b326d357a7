# File readers and writers: CSV over Arrow's CSV reader and writer.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/io/csv_blocks.cc
  ${CMAKE_CURRENT_LIST_DIR}/io/csv_read.cc
  ${CMAKE_CURRENT_LIST_DIR}/io/csv_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/io/csv_write.cc)
# Parquet over Arrow's Parquet reader (column chunks as pool tasks) and writer.
target_sources(zelk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/io/parquet.cc
  ${CMAKE_CURRENT_LIST_DIR}/io/pandas_metadata_text.cc)
# The readers take Arrow dataset file sources.
target_link_libraries(zelk PUBLIC Arrow::dataset Arrow::parquet nlohmann_json::nlohmann_json)

vondrel_add_gtest(zelk_csv_test LABEL zelk
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/io/tests/csv_blocks_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/io/tests/csv_read_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/io/tests/csv_write_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/io/tests/parquet_test.cc
  LIBS zelk)

# Test-only Python module over the reader and writer (build/python_testing),
# for the round-trip tests against pandas and bench/csv_io.py.
if(VONDREL_BUILD_TESTS)
  pybind11_add_module(zelk_io_py MODULE ${CMAKE_CURRENT_LIST_DIR}/io/tests/py/zelk_io_py.cc)
  target_link_libraries(zelk_io_py PRIVATE zelk Arrow::python)
  set_target_properties(zelk_io_py PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python_testing
    BUILD_RPATH "${CMAKE_BUILD_RPATH}")
  add_test(NAME zelk_csv_pandas
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -rs -p no:cacheprovider
            --junitxml=${CMAKE_BINARY_DIR}/python-results/zelk_csv_pandas.xml ${CMAKE_CURRENT_LIST_DIR}/io/tests/py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(zelk_csv_pandas PROPERTIES
    LABELS zelk
    TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python_testing;${VONDREL_PYTHON_TEST_ENV}")
endif()
