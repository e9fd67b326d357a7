# Group-wise row selection (kept rows of duplicate keys) and the broadcast
# transform, on the native engine's morsel grouping.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/groupby/morsel_groups.cc
  ${CMAKE_CURRENT_LIST_DIR}/groupby/morsel_groups_broadcast.cc)
