# Runtime-kit benchmark: host-context creation, BEF load and run, kernel dispatch.
if(TARGET rtkit_runtime)
  vondrel_add_benchmark(rtkit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtkit_bench.cc LIBS rtkit_runtime)
endif()
