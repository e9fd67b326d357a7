# Group-by over keys that arrive in ascending order (runs, no hash table).
target_sources(zelk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/groupby/sorted_runs.cc)
