# Dictionary encoding and unification against Arrow's serial implementations
# (and, through bench/zelk_dictionary_pandas.py, against pandas).
vondrel_add_benchmark(zelk_dictionary_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_dictionary_bench.cc
  LIBS zelk)
