# Compiler side: compile options and flag parser (light, no MLIR), and the
# compiler library `vondrel_compiler` (compile context, backend registry,
# driver and executable; the pipeline, printer and IR helpers are its
# sources in vondrel/passes). The compiler library and its tests are
# defined in vondrel/passes/CMakeLists.txt, after the dialect folder.

# Options record, flag parser and the pandas-version flag: what backends and
# kernels need without pulling in MLIR.
add_library(vondrel_compile_flags STATIC ${CMAKE_CURRENT_SOURCE_DIR}/compile_flags.cc)
target_link_libraries(vondrel_compile_flags PUBLIC vond_log vondrel_value_model)

vondrel_add_gtest(compiler_flags_test LABEL compiler MAIN plain
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiler_flags_test.cc
  LIBS vondrel_compile_flags)
