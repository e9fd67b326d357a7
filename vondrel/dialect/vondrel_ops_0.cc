// One shard of the generated operation definitions (the whole set is too big
// for one translation unit).
#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/dialect/vondrel_ops_shards.h"

#define GET_OP_DEFS_0
#include "vondrel/dialect/vondrel_ops.cpp.inc"
