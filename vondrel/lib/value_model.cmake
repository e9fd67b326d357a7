# Value model: scalars, column names, metadata and the shape rules.
add_library(vondrel_value_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/metadata/status.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/scalar.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/column_name.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/metadata.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/projection.cc
  ${CMAKE_CURRENT_LIST_DIR}/column_name_compare.cc
  ${CMAKE_CURRENT_LIST_DIR}/utils.cc)
target_sources(vondrel_value_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/metadata/join.cc ${CMAKE_CURRENT_LIST_DIR}/metadata/groupby.cc)
target_link_libraries(vondrel_value_model PUBLIC tl::expected)
target_link_libraries(vondrel_value_model PRIVATE vond_log)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/metadata/tests
                 ${CMAKE_CURRENT_BINARY_DIR}/metadata_tests)
