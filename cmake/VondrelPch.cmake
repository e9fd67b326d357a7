# Precompiled headers for the libraries and tests with many translation units.
# Arrow's umbrella headers, GoogleTest and the MLIR operation classes take
# seconds to parse in every unit that includes them; a target with a header set
# parses them once into its own precompiled header, and every unit of the
# target starts from it (the set is included first in each unit, so a unit
# keeps its own includes and compiles the same without it).
#
#   vondrel_precompile(<target> <set>...)   sets: ARROW, GTEST, MLIR, DIALECT, PYBIND
#   vondrel_precompile_reuse(<target> <from>) the header of <from>, whose units
#                                            must see the same flags and definitions
#
# -DVONDREL_PCH=OFF builds without them (every unit parses its headers).
option(VONDREL_PCH "Precompile the heavy third-party headers of the larger targets" ON)

set(VONDREL_PCH_STD <algorithm> <cstdint> <functional> <memory> <optional> <string>
    <unordered_map> <utility> <vector>)
set(VONDREL_PCH_ARROW <arrow/api.h> <arrow/compute/api.h>)
set(VONDREL_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(VONDREL_PCH_MLIR <mlir/IR/Builders.h> <mlir/IR/BuiltinOps.h> <mlir/IR/BuiltinTypes.h>
    <mlir/IR/OpDefinition.h> <mlir/IR/PatternMatch.h> <mlir/Pass/Pass.h>)
# pybind11 (and so Python.h) comes before the standard headers.
set(VONDREL_PCH_PYBIND <pybind11/pybind11.h>)
# The operation classes of the dialect (generated, some 2 MB of declarations).
set(VONDREL_PCH_DIALECT ${VONDREL_PCH_MLIR} ${CMAKE_SOURCE_DIR}/vondrel/dialect/vondrel_ops.h)

function(vondrel_precompile target)
  if(NOT VONDREL_PCH)
    return()
  endif()
  set(_headers)
  if("PYBIND" IN_LIST ARGN)
    list(APPEND _headers ${VONDREL_PCH_PYBIND})
    list(REMOVE_ITEM ARGN PYBIND)
  endif()
  list(APPEND _headers ${VONDREL_PCH_STD})
  foreach(_set ${ARGN})
    if(NOT DEFINED VONDREL_PCH_${_set})
      message(FATAL_ERROR "vondrel_precompile(${target}): no header set ${_set}")
    endif()
    list(APPEND _headers ${VONDREL_PCH_${_set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

function(vondrel_precompile_reuse target from)
  if(VONDREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# vondrel_precompile_shared(<target> <set>...)
# The same, for targets of one kind (the test binaries) that would each make
# an identical header: targets whose units see the same compile definitions
# from their libraries share one precompiled header. Their compile options
# must be the same (those of vondrel_add_gtest).
function(_vondrel_interface_definitions out)
  set(_defs)
  set(_seen)
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _lib)
    if(NOT TARGET ${_lib} OR _lib IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_lib})
    get_target_property(_d ${_lib} INTERFACE_COMPILE_DEFINITIONS)
    if(_d)
      list(APPEND _defs ${_d})
    endif()
    get_target_property(_imported ${_lib} IMPORTED)
    get_target_property(_type ${_lib} TYPE)
    if(NOT _imported AND NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_l ${_lib} LINK_LIBRARIES)
    else()
      get_target_property(_l ${_lib} INTERFACE_LINK_LIBRARIES)
    endif()
    if(_l)
      foreach(_x ${_l})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _x "${_x}")
        if(NOT _x MATCHES "^\\$<")
          list(APPEND _todo ${_x})
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES _defs)
  list(SORT _defs)
  set(${out} "${_defs}" PARENT_SCOPE)
endfunction()

function(vondrel_precompile_shared target)
  cmake_parse_arguments(P "" "" "SETS;LIBS" ${ARGN})
  if(NOT VONDREL_PCH)
    return()
  endif()
  _vondrel_interface_definitions(_defs ${P_LIBS})
  string(MD5 _key "${P_SETS}|${_defs}")
  get_property(_owner GLOBAL PROPERTY VONDREL_PCH_OWNER_${_key})
  if(NOT _owner)
    # The header is made by a target of its own: a header made by one of the
    # tests would carry that test's own definitions, and the compiler refuses
    # it to the others. A static library (whose objects do not wait for its
    # libraries to be built), compiled as the executables are (-fPIE).
    get_property(_count GLOBAL PROPERTY VONDREL_PCH_OWNERS)
    if(NOT _count)
      set(_count 0)
    endif()
    math(EXPR _count "${_count} + 1")
    set_property(GLOBAL PROPERTY VONDREL_PCH_OWNERS ${_count})
    set(_owner vondrel_test_pch_${_count})
    set(_src ${CMAKE_BINARY_DIR}/vondrel_test_pch.cc)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "// The unit of the targets that make the tests' precompiled headers.\n")
    endif()
    add_library(${_owner} STATIC EXCLUDE_FROM_ALL ${_src})
    set_target_properties(${_owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_libraries(${_owner} PRIVATE ${P_LIBS})
    target_compile_options(${_owner} PRIVATE -fPIE $<$<CONFIG:Release>:-O1>)
    vondrel_precompile(${_owner} ${P_SETS})
    set_property(GLOBAL PROPERTY VONDREL_PCH_OWNER_${_key} ${_owner})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_owner})
endfunction()
