# Parse+verify and load cost of the vondrel dialect.
if(TARGET vondrel_dialect)
  vondrel_add_benchmark(dialect_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialect_parse.cc
    LIBS vondrel_dialect)
endif()
