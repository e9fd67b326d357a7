# Value model: scalars, column names, metadata and the shape rules.
add_library(vondrel_value_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/metadata/status.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/scalar.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/column_name.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/metadata.cc
  ${CMAKE_CURRENT_LIST_DIR}/metadata/projection.cc
  ${CMAKE_CURRENT_LIST_DIR}/column_name_compare.cc
  ${CMAKE_CURRENT_LIST_DIR}/utils.cc)
foreach(_vm_src join groupby)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/metadata/${_vm_src}.cc)
    target_sources(vondrel_value_model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/metadata/${_vm_src}.cc)
  endif()
endforeach()
target_link_libraries(vondrel_value_model PUBLIC tl::expected)
if(TARGET vond_log)
  target_link_libraries(vondrel_value_model PRIVATE vond_log)
  target_compile_definitions(vondrel_value_model PRIVATE VONDREL_HAVE_VOND_LOG=1)
endif()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/metadata/tests/CMakeLists.txt)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/metadata/tests
                   ${CMAKE_CURRENT_BINARY_DIR}/metadata_tests)
endif()
