#pragma once
// Shared by the desktop shell's tests: captured log lines and a private folder.
#include "testing/files.h"
#include "platform/log_capture.h"

namespace shell_test {

using CapturedLog = test_support::LogCapture;
using test_support::read_file;
using test_support::write_file;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("murrelet-shell") {}
};

}  // namespace shell_test
