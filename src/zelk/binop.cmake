# The binary-operator entry, the exact integer floor division and modulo and
# the floating-point ones by NumPy's rule;
# the typed kernels are spread over one translation unit per operand shape.
target_sources(zelk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/binop/binop.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/integer_division.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/float_division.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/kernels_vector_vector.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/kernels_vector_scalar.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/kernels_scalar_vector.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/kernels_scalar_scalar.cc
  ${CMAKE_CURRENT_LIST_DIR}/binop/kernels_avx2.cc)

vondrel_add_gtest(zelk_binop_test LABEL zelk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/binop/tests/binop_differential_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/binop/tests/binop_cases_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/binop/tests/binop_driver_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/binop/tests/binop_entry_test.cc
  LIBS zelk)
# The log level is read once per process: the trace test has its own binary.
vondrel_add_gtest(zelk_binop_log_test LABEL zelk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/binop/tests/log/binop_log_test.cc
  LIBS zelk
  ENV ZELK_LOG_LEVEL=4)
