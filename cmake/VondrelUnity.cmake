# Unity builds for the targets with many translation units: a target's units
# are compiled in batches, each batch one generated unit that includes its
# members, so the headers and the templates they share are parsed and
# instantiated once per batch rather than once per unit. The precompiled header
# of the target still comes first in every batch.
#
#   vondrel_unity(<target> BATCH <n> [SOLO <files>...])
#
# BATCH is the number of units per batch: one touched unit recompiles its whole
# batch, so targets edited often keep small batches. SOLO units are compiled on
# their own: the build's longest units (a batch of them would serialise what a
# parallel build runs side by side) and units whose file-local names clash with
# a neighbour's (same anonymous-namespace name, macros, using-directives).
# Relative SOLO paths are taken from the calling folder.
#
# -DVONDREL_UNITY=OFF compiles every unit on its own. The libFuzzer builds
# (another compiler, instrumented) always do.
option(VONDREL_UNITY "Compile the larger targets' units in batches (unity builds)" ON)

function(vondrel_unity target)
  cmake_parse_arguments(U "" "BATCH" "SOLO" ${ARGN})
  if(NOT VONDREL_UNITY OR VONDREL_FUZZ OR NOT TARGET ${target})
    return()
  endif()
  if(NOT U_BATCH)
    message(FATAL_ERROR "vondrel_unity(${target}): BATCH is required")
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  vondrel_unity_solo(${target} ${U_SOLO})
endfunction()

# vondrel_unity_solo(<target> <files>...): more SOLO units of <target>, for
# sources a folder adds to a target made elsewhere.
function(vondrel_unity_solo target)
  if(NOT VONDREL_UNITY OR VONDREL_FUZZ OR NOT TARGET ${target} OR NOT ARGN)
    return()
  endif()
  set(_files)
  foreach(_f ${ARGN})
    get_filename_component(_abs ${_f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _files ${_abs})
  endforeach()
  set_source_files_properties(${_files} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
