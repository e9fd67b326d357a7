# Runtime pieces of the main library: the process's trace sink and the basic
# value kernels.
# The trace sink registers itself with the runtime from a file-scope
# initialiser; an object library links its object into every user, so the
# registration cannot be dropped by the linker.
add_library(vondrel_tracing OBJECT ${CMAKE_CURRENT_LIST_DIR}/tracing.cc)
target_link_libraries(vondrel_tracing PUBLIC vond_runtime)

add_library(vondrel_basic_kernels STATIC ${CMAKE_CURRENT_LIST_DIR}/basic_kernels.cc)
target_link_libraries(vondrel_basic_kernels PUBLIC vond_runtime vondrel_value_model)

set(_rt_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
vondrel_add_gtest(tracing_sink_test LABEL vond MAIN plain
  SOURCES ${_rt_tests}/tracing_sink_test.cc
  LIBS vondrel_tracing nlohmann_json::nlohmann_json)
vondrel_add_gtest(runtime_basic_kernels_test LABEL vond MAIN plain
  SOURCES ${_rt_tests}/runtime_basic_kernels_test.cc
  LIBS vondrel_basic_kernels)
# Detail messages that only a high log level writes; the level is read once
# per process, so this runs as its own executable.
vondrel_add_gtest(runtime_verbose_log_test LABEL vond MAIN plain
  SOURCES ${_rt_tests}/runtime_verbose_log_test.cc
  LIBS vondrel_basic_kernels vondrel_tracing
  ENV VOND_LOG_LEVEL=4)
