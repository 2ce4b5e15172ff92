#pragma once
// The store's tests use the shared temporary folder, file and log helpers.
#include "testing/files.h"
#include "platform/log_capture.h"

namespace store_test {

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("murrelet-store") {}
};
using test_support::LogCapture;
using test_support::read_file;
using test_support::write_file;

}  // namespace store_test
