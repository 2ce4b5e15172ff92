/*
 * Exercises the loader against the real C library: falling back to a second name, the wording of a
 * failure, and binding symbols that exist and that do not. It needs a system whose C library is
 * named libc.so.6.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using base::shared_library::open_first;
using base::shared_library::Symbols;

TEST(SharedLibrary, TheFirstNameFoundIsOpenedAndAMissingOneIsNamed) {
  // A name the loader cannot find is passed over for the next.
  auto found = open_first({"libmurrelet-no-such-library.so.9", "libc.so.6"}, "the C library");
  ASSERT_TRUE(found) << found.error();

  auto none = open_first({"libmurrelet-no-such-library.so.9"}, "the test library");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("the test library could not be loaded: "), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("libmurrelet-no-such-library.so.9"), std::string::npos) << none.error();

  Symbols symbols(*found);
  std::size_t (*length)(const char*) = nullptr;
  symbols.bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  // Calling through the slot shows that the address was stored with a usable type, not merely that
  // it is not null.
  EXPECT_EQ(length("murrelet"), 8u);
  EXPECT_EQ(symbols.missing(), "");

  void (*absent)() = nullptr;
  symbols.bind(absent, "murrelet_no_such_symbol");
  // A second missing symbol must not replace the first one remembered.
  symbols.bind(absent, "murrelet_nor_this_one");
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(symbols.missing(), "murrelet_no_such_symbol");
}

}  // namespace
