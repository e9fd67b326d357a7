# Speed of the compute dispatcher against Arrow's serial path (and, through
# zelk_compute_vs_numpy.py, against numpy and pandas).
vondrel_add_benchmark(zelk_compute_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_compute_bench.cc
  LIBS zelk)
