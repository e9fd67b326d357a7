# Benchmarks of the kernel library foundation (built with --target benchmarks).
vondrel_add_benchmark(zelk_foundation_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_foundation_bench.cc
  LIBS zelk)
