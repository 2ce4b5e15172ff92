#pragma once
// The error every model command answers: a kind the page words itself, with
// the few facts some kinds carry.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace models::error {

struct ModelError {
  enum class Kind { not_found, offline, already_downloading, corrupt, storage, no_space, cancelled, unknown };

  Kind kind = Kind::unknown;
  std::string detail;              // storage, unknown
  std::uint64_t needed_bytes = 0;  // noSpace
  std::uint64_t free_bytes = 0;    // noSpace

  static ModelError of(Kind kind) {
    ModelError e;
    e.kind = kind;
    return e;
  }
  static ModelError not_found() { return of(Kind::not_found); }
  static ModelError offline() { return of(Kind::offline); }
  static ModelError already_downloading() { return of(Kind::already_downloading); }
  static ModelError corrupt() { return of(Kind::corrupt); }
  static ModelError storage(std::string detail) {
    ModelError e = of(Kind::storage);
    e.detail = std::move(detail);
    return e;
  }
  static ModelError no_space(std::uint64_t needed, std::uint64_t free) {
    ModelError e = of(Kind::no_space);
    e.needed_bytes = needed;
    e.free_bytes = free;
    return e;
  }
  static ModelError cancelled() { return of(Kind::cancelled); }
  static ModelError unknown(std::string detail) {
    ModelError e = of(Kind::unknown);
    e.detail = std::move(detail);
    return e;
  }

  // The JSON tag: "notFound", "offline", ...
  std::string_view kind_name() const;

  // {"kind":…} with the variant's keys beside it, keys in byte order of their names.
  nlohmann::ordered_json to_json() const;

  bool operator==(const ModelError&) const = default;
};

}  // namespace models::error
