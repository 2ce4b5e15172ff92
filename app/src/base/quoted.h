#pragma once
// The one way a text from outside (the page, a file, a device) is written into
// a log line or a message: in double quotes, with every character that could
// end the line, forge another or hide itself shown as an escape.
#include <string>
#include <string_view>

namespace quoting {

// "…" with \" \\ \t \r \n \0, other characters that do not print (controls,
// separators other than the space, format characters, private use) as \u{…}
// with the code point in lower-case hexadecimal, and stray bytes that are not
// UTF-8 as \x…. Text without such characters reads as itself between quotes.
std::string quoted(std::string_view text);

}  // namespace quoting
