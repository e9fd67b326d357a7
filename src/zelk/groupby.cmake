# Group-by aggregate kernels of the native engine and their registry.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/groupby/registry.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/kernels_numeric.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/kernels_string.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/kernels_float.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/kernels_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/kernels_corr.cc)

vondrel_add_gtest(zelk_groupby_kernel_test LABEL zelk
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/registry_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/visitor_builder_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/reductions_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/float_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/list_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/property_test.cc
  LIBS zelk)
