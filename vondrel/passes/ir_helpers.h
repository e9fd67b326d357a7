// Reading constants out of programs and finding or building chains.
//
// Constants are values defined by operations that hold them in their
// attribute "value" ("vond.constant.*", "vond.get_string"); scalars, column
// names, tuples and name lists are built from them by the make operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <mlir/IR/Builders.h>
#include <mlir/IR/Operation.h>
#include <mlir/IR/Value.h>

namespace vondrel {

// ---- constant readers --------------------------------------------------
// Each reads the attribute "value" of the operation defining `value`. The
// Try forms give no value when there is no defining operation or the
// attribute is missing or of another kind; the plain forms then give 0, 0.0
// or an empty string.

// The integer as a signed 64-bit value: sign-extended, except 1-bit and
// unsigned integers, which are zero-extended (true reads as 1).
std::optional<int64_t> TryGetIntegerValue(mlir::Value value);
int64_t GetIntegerValue(mlir::Value value);

// The integer zero-extended to 64 bits.
std::optional<uint64_t> TryGetUnsignedIntegerValue(mlir::Value value);
uint64_t GetUnsignedIntegerValue(mlir::Value value);

std::optional<double> TryGetDoubleValue(mlir::Value value);
double GetDoubleValue(mlir::Value value);

// The text lives in the MLIR context.
std::optional<llvm::StringRef> TryGetStringValue(mlir::Value value);
llvm::StringRef GetStringValue(mlir::Value value);

// No value for a MakeOptionalStringNullOp; otherwise a copy of the string of
// the defining operation's first operand (a MakeOptionalStringValueOp over a
// string constant).
std::optional<std::string> GetOptionalStringValue(mlir::Value value);

// ---- leaf collectors ---------------------------------------------------

// The constant leaves under a scalar, column-name, tuple or name-list
// value, depth first in operand order, duplicates kept.
llvm::SmallVector<mlir::Value, 6> getScalarsFromOp(const mlir::Value& value);

// The texts of the string leaves under the value, in walk order. When
// `origins` is given, each text is entered with the first leaf holding it.
llvm::SmallVector<llvm::StringRef, 3> getStringsFromOp(
    const mlir::Value& value, std::map<llvm::StringRef, mlir::Value>* origins = nullptr);

// ---- chains ------------------------------------------------------------

// The operation's last result (null for an operation without results).
mlir::Value GetOutputChain(mlir::Operation* op);

// True when the operation's last result is a `!tfrt.chain`.
bool HasOutputChain(mlir::Operation* op);

// The output chain of the operation defining `value`, or the result of a new
// "tfrt.new.chain" at the builder's insertion point.
mlir::Value GetOrNewChain(mlir::OpBuilder& builder, mlir::Value value);

// A new "tfrt.merge.chains" over `chains` with one `!tfrt.chain` result.
mlir::Operation* CreateMergeChainsOp(mlir::OpBuilder& builder, mlir::Location location,
                                     llvm::ArrayRef<mlir::Value> chains);
mlir::Value MergeChains(mlir::OpBuilder& builder, mlir::Location location,
                        llvm::ArrayRef<mlir::Value> chains);

}  // namespace vondrel
