# Dictionary encoding, unification and the parallel sorted-dictionary merge.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dictionary/dict.cc
  ${CMAKE_CURRENT_LIST_DIR}/dictionary/merge_integer.cc
  ${CMAKE_CURRENT_LIST_DIR}/dictionary/merge_floating.cc
  ${CMAKE_CURRENT_LIST_DIR}/dictionary/merge_string.cc
  ${CMAKE_CURRENT_LIST_DIR}/dictionary/encode_strings.cc)

vondrel_add_gtest(zelk_dictionary_test LABEL zelk
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dictionary/tests/dict_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/dictionary/tests/dict_property_test.cc
  LIBS zelk)

vondrel_add_gtest(zelk_dictionary_log_test LABEL zelk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictionary/tests/dict_log_test.cc
  LIBS zelk
  ENV ZELK_LOG_LEVEL=4)
