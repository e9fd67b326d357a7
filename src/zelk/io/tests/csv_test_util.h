// Helpers of the CSV reader and writer tests.
#pragma once

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <arrow/api.h>
#include <arrow/dataset/file_base.h>
#include <arrow/io/memory.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/tests/pool_size.h"

namespace zelk::testing {

// A file under the test's temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_(::testing::TempDir() + "zelk_csv_" + std::to_string(::getpid()) + "_" + name) {}
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  void Write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// A source over text in memory that counts how often it is opened.
struct CountingSource {
  explicit CountingSource(std::string text)
      : buffer(arrow::Buffer::FromString(std::move(text))),
        opens(std::make_shared<std::atomic<int>>(0)) {}
  arrow::dataset::FileSource source() const {
    auto buf = buffer;
    auto count = opens;
    return arrow::dataset::FileSource(
        [buf, count]() -> arrow::Result<std::shared_ptr<arrow::io::RandomAccessFile>> {
          count->fetch_add(1);
          return std::make_shared<arrow::io::BufferReader>(buf);
        },
        buf->size());
  }
  std::shared_ptr<arrow::Buffer> buffer;
  std::shared_ptr<std::atomic<int>> opens;
};

}  // namespace zelk::testing
