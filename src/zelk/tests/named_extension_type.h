// An Arrow extension type of any name, storage and serialization, for tests
// that stand in for the data-frame library's own types (periods:
// "pandas.period" over int64 with {"freq": "M"}; intervals: "pandas.interval"
// over a struct of bounds with {"subtype": ..., "closed": ...}).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/extension_type.h>

namespace zelk {
namespace testing {

class NamedExtensionType : public arrow::ExtensionType {
 public:
  NamedExtensionType(std::string name, std::shared_ptr<arrow::DataType> storage,
                     std::string serialized)
      : arrow::ExtensionType(std::move(storage)),
        name_(std::move(name)),
        serialized_(std::move(serialized)) {}
  std::string extension_name() const override { return name_; }
  bool ExtensionEquals(const arrow::ExtensionType& other) const override {
    return other.extension_name() == name_ && other.Serialize() == serialized_ &&
           other.storage_type()->Equals(*storage_type());
  }
  std::shared_ptr<arrow::Array> MakeArray(std::shared_ptr<arrow::ArrayData> data) const override {
    return std::make_shared<arrow::ExtensionArray>(data);
  }
  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(std::shared_ptr<arrow::DataType>,
                                                              const std::string&) const override {
    return arrow::Status::NotImplemented("not read back in tests");
  }
  std::string Serialize() const override { return serialized_; }

 private:
  std::string name_;
  std::string serialized_;
};

inline std::shared_ptr<arrow::DataType> PeriodType(const std::string& freq) {
  return std::make_shared<NamedExtensionType>("pandas.period", arrow::int64(),
                                              "{\"freq\": \"" + freq + "\"}");
}

inline std::shared_ptr<arrow::DataType> IntervalType(std::shared_ptr<arrow::DataType> subtype,
                                                     const std::string& closed) {
  auto storage = arrow::struct_({arrow::field("left", subtype), arrow::field("right", subtype)});
  return std::make_shared<NamedExtensionType>(
      "pandas.interval", storage,
      "{\"subtype\": \"" + subtype->ToString() + "\", \"closed\": \"" + closed + "\"}");
}

}  // namespace testing
}  // namespace zelk
