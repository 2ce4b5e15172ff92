/*
 * Puts different kinds of things at a path and checks that the reader returns the bytes of a
 * regular file within the limit and a fitting errno for the rest. One table drives most cases:
 * make() builds the form, read() runs with a limit of 64 bytes, and the code and bytes are
 * compared. Two further tests cover a file whose stated size is wrong and the descriptor given to
 * streaming readers.
 */
#include "base/stored_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/files.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// What sits at the path, made fresh in a folder of its own.
enum class Form { missing, small, at_limit, over_limit, sparse_huge, fifo, folder, dev_zero_link, no_access };

// Expects a path where nothing exists yet; the missing form relies on that and does nothing.
void make(Form form, const fs::path& path) {
  switch (form) {
    case Form::missing: break;
    case Form::small: test_support::write_file(path, "{\"a\":1}"); break;
    case Form::at_limit: test_support::write_file(path, std::string(64, 'x')); break;
    case Form::over_limit: test_support::write_file(path, std::string(65, 'x')); break;
    case Form::sparse_huge: {
      // A file that states a gigabyte without holding it: refused before any read.
      test_support::write_file(path, "");
      fs::resize_file(path, std::uintmax_t{1} << 30);
      break;
    }
    case Form::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Form::folder: fs::create_directory(path); break;
    // The link is followed to a device that never reaches an end of file, so the refusal must come
    // from the file's kind, before reading.
    case Form::dev_zero_link: fs::create_symlink("/dev/zero", path); break;
    case Form::no_access:
      test_support::write_file(path, "secret");
      fs::permissions(path, fs::perms::none);
      break;
  }
}

struct Case {
  const char* name;
  Form form;
  int code;  // 0: read
  std::string bytes;
};

TEST(StoredFile, ReadsRegularFilesWithinTheLimitAndRefusesEverythingElse) {
  // Root may read a file without permission bits, so under root the last case expects the content
  // instead of EACCES.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"small file", Form::small, 0, "{\"a\":1}"},
      {"exactly the limit", Form::at_limit, 0, std::string(64, 'x')},
      {"one byte over", Form::over_limit, EFBIG, {}},
      {"sparse gigabyte", Form::sparse_huge, EFBIG, {}},
      {"FIFO with no writer", Form::fifo, EINVAL, {}},
      {"folder", Form::folder, EISDIR, {}},
      {"link to /dev/zero", Form::dev_zero_link, EINVAL, {}},
      {"nothing there", Form::missing, ENOENT, {}},
      {"no permission", Form::no_access, root ? 0 : EACCES, root ? "secret" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one form from being left in the way of the next.
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    make(c.form, path);
    auto read = stored_file::read(path, 64);
    if (c.code == 0) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(*read, c.bytes);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code) << read.error().text;
    EXPECT_FALSE(read.error().text.empty());
    if (c.code == EFBIG) {
      // The message names the file and its limit, so the log says what was too large.
      EXPECT_NE(read.error().text.find(path.string()), std::string::npos) << read.error().text;
      EXPECT_NE(read.error().text.find("64 bytes"), std::string::npos) << read.error().text;
    }
  }
}

// The stated size of 0 passes the check made before reading, so only the count kept while reading
// can stop this one at 16 bytes.
TEST(StoredFile, AFileThatGrowsPastItsStatedSizeIsStillBounded) {
  // Files under /proc state a size of 0 and hold more.
  auto read = stored_file::read("/proc/self/maps", 16);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EFBIG);
}

TEST(StoredFile, OpenRegularHandsBackABlockingDescriptorOrTheReason) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Cleared first, so that the EINVAL seen below must come from this call. An open that blocked
  // would hang here, as the pipe has no writer.
  errno = 0;
  EXPECT_EQ(stored_file::open_regular(fifo), -1);
  EXPECT_EQ(errno, EINVAL);

  const auto file = dir.path() / "audio.pcm";
  test_support::write_file(file, "pcm");
  const int fd = stored_file::open_regular(file);
  ASSERT_GE(fd, 0);
  // Blocking mode is a status flag read with F_GETFL, close-on-exec a descriptor flag read with
  // F_GETFD, hence two calls.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
