# The native group-by engine: groupers, key merge, aggregate and transform
# entries. The sixteen two-key instances are split over four translation
# units by first key type.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/groupby/grouping.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/merge_keys.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/twokey.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/twokey_i32.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/twokey_i64.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/twokey_f32.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/twokey_f64.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/transform.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/cardinality.cc)

vondrel_add_gtest(zelk_groupby_engine_test LABEL zelk
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/grouper_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/twokey_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/merge_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/engine_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/groupby/tests/engine_property_test.cc
  LIBS zelk
  # The property tests' cases, each a ctest test of its own.
  SPLIT
    rounds0to15 EngineProperty/EngineRounds.*/rounds0to15
    rounds16to31 EngineProperty/EngineRounds.*/rounds16to31
    rounds32to45 EngineProperty/EngineRounds.*/rounds32to45
    round46 EngineProperty/EngineRounds.*/round46*
    round47 EngineProperty/EngineRounds.*/round47*
    byte_keys EngineProperty/ByteKeyRounds.*)
