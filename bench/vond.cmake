# Runtime logger and trace sink (built with --target benchmarks).
if(TARGET vondrel_tracing)
  vondrel_add_benchmark(vond_runtime_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vond_runtime_bench.cc
    LIBS vondrel_tracing vond_log)
endif()
