#pragma once
// Launch at sign-in, through the shell's autostart entry: whether the program
// will start at the next sign-in, and switching it on or off. Nothing is kept
// here; every question goes to the entry itself.
#include <expected>
#include <string>
#include <string_view>

namespace login_item {

enum class LoginItem { on, off, offInSystemSettings, offByPolicy, onByPolicy, unavailable };
std::string_view to_json_name(LoginItem state);

namespace direct {
LoginItem read();
std::expected<LoginItem, std::string> write(bool enabled);
}  // namespace direct

}  // namespace login_item
