# Compiler front-end benchmark (built with --target benchmarks).
if(TARGET vondrel_compiler)
  vondrel_add_benchmark(compiler_frontend_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compiler_frontend_bench.cc
    LIBS vondrel_compiler)
endif()
