// Equality and ordering of column labels across scalar kinds.
#pragma once

#include <cstdint>
#include <memory>

#include "vondrel/values/column_name.h"

namespace vondrel {

// Two label elements denote the same label. Numbers compare across kinds (1,
// 1.0 and true are one label; a float64 side compares in float64, else a
// float32 side in float32, else exactly); NaN equals NaN; temporal labels are
// equal when of the same kind and the same instant.
bool ColumnNameScalarEquals(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b);

// The first `n` levels of a and b are equal; n < 0 compares all levels and
// needs equal level counts. The single-level flag plays no part.
bool ColumnNameEquals(const ColumnName& a, const ColumnName& b, int n);

// The strict weak order of labels: single-level before multi-level, fewer
// levels first, then level by level: null < strings < numbers (by exact value,
// NaN last) < timestamps < durations < times of day < byte strings < dates;
// a scalar level sorts before a tuple level, tuples compare item by item.
bool ColumnNameLess(const ColumnName& a, const ColumnName& b);

// Three-way forms of the orders above (-1, 0, 1).
int CompareColumnNameScalars(const Scalar& a, const Scalar& b);
int CompareColumnNameElements(const ColumnNameElement& a, const ColumnNameElement& b);

namespace internal {
// Hash keys consistent with ColumnNameScalarEquals: a scalar is stored under
// LabelHashKey, and every scalar equal to it has LabelHashKey among the keys
// LabelLookupKeys writes (returns how many, at most 3).
uint64_t LabelHashKey(const Scalar& s);
int LabelLookupKeys(const Scalar& s, uint64_t keys[3]);
}  // namespace internal

}  // namespace vondrel
