#pragma once
// Comparing model paths the way the helper decides whether a model is the
// one already loaded: component by component, without touching the disk.
#include <string>
#include <string_view>
#include <vector>

namespace model_path {

// "/a//b/./c/" -> {"/", "a", "b", "c"}. Repeated separators, a trailing
// separator and interior "." components vanish; a leading "." stays, and
// ".." and links are left alone.
std::vector<std::string> components(std::string_view path);

bool same(std::string_view a, std::string_view b);

}  // namespace model_path
