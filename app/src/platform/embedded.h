#pragma once
// The bytes the build packed into the program (see tools/embed_assets.cpp).
#include <cstdint>
#include <span>

#include "platform/assets.h"

namespace shell::embedded {

std::span<const assets::Entry> page_entries();
std::span<const std::uint8_t> page_blob();
std::span<const std::uint8_t> config_json();
std::span<const std::uint8_t> icon_rgba();

}  // namespace shell::embedded
