# MLIR / LLVM 19 from Debian: the shared libMLIR and libLLVM (fast links) and
# mlir-tblgen. LLVM is built with RTTI and without exceptions: no C++ exception
# may cross MLIR frames.
# LLVM's package looks for the optional libraries its own tools may use
# (LibEdit, zstd, CURL) and reports each one missing; we use none of them, so
# its status lines are hidden (warnings and errors still show).
set(_vondrel_log_level "${CMAKE_MESSAGE_LOG_LEVEL}")
set(CMAKE_MESSAGE_LOG_LEVEL NOTICE)
find_package(MLIR 19.1 REQUIRED CONFIG HINTS /usr/lib/llvm-19/lib/cmake/mlir)
set(CMAKE_MESSAGE_LOG_LEVEL "${_vondrel_log_level}")
message(STATUS "MLIR (LLVM ${LLVM_PACKAGE_VERSION}): ${MLIR_CMAKE_DIR}")

find_program(VONDREL_MLIR_TBLGEN NAMES mlir-tblgen-19 mlir-tblgen
  HINTS ${LLVM_TOOLS_BINARY_DIR} /usr/lib/llvm-19/bin REQUIRED)
find_program(VONDREL_FILECHECK NAMES FileCheck-19 FileCheck
  HINTS ${LLVM_TOOLS_BINARY_DIR} /usr/lib/llvm-19/bin)

add_library(vondrel_mlir INTERFACE)
target_include_directories(vondrel_mlir SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS} ${MLIR_INCLUDE_DIRS})
separate_arguments(_llvm_defs UNIX_COMMAND "${LLVM_DEFINITIONS}")
target_compile_definitions(vondrel_mlir INTERFACE ${_llvm_defs})
target_link_libraries(vondrel_mlir INTERFACE MLIR LLVM)
list(APPEND CMAKE_BUILD_RPATH ${LLVM_LIBRARY_DIR})

# vondrel_tablegen(<td file> <output> <mlir-tblgen args...>)
# Runs mlir-tblgen at build time; the output lands in the current binary dir.
# Appends the output to the list variable VONDREL_TBLGEN_OUTPUTS.
function(vondrel_tablegen td out)
  get_filename_component(_td ${td} ABSOLUTE)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${out})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${VONDREL_MLIR_TBLGEN} ${ARGN}
            -I ${CMAKE_SOURCE_DIR} -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${MLIR_INCLUDE_DIRS}
            ${_td} -o ${_out} -d ${_out}.d
    DEPENDS ${_td} ${VONDREL_TBLGEN_DEPENDS}
    DEPFILE ${_out}.d
    COMMAND_EXPAND_LISTS
    COMMENT "mlir-tblgen ${out}")
  # mlir-tblgen writes a depfile when asked; keep dependencies on included .td files exact.
  set_property(SOURCE ${_out} APPEND PROPERTY OBJECT_DEPENDS ${_td})
  set(VONDREL_TBLGEN_OUTPUTS ${VONDREL_TBLGEN_OUTPUTS} ${_out} PARENT_SCOPE)
endfunction()
