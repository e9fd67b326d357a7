# The group-by front door: entries and middleware chain, the engines on
# Arrow's query engine and on Arrow's grouper, the split engines, distinct
# values, and the group-wise head, tail, shift, rank and correlation.
# acero.cc is the only source that includes Arrow's query-engine headers.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/groupby/front_door.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/convert.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/acero.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/arrow_kernel.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/split.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/partitioned.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/partitioned_accumulate.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/partitioned_result.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/slots.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/slots_add.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/slots_merge.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/slots_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/unique.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/non_agg.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/rank.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/corrwith.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/toprows.cc)

file(GLOB _zelk_groupby_front_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/front_*_test.cc)
vondrel_add_gtest(zelk_groupby_front_test LABEL zelk
  SOURCES ${_zelk_groupby_front_tests}
  LIBS zelk)
