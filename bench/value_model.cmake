# Label lookups, join suffixes and label sorting of the value model (built
# with --target benchmarks).
if(TARGET vondrel_value_model)
  vondrel_add_benchmark(value_model_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_model_bench.cc
    LIBS vondrel_value_model)
endif()
