#pragma once
// For tests of updates: a minisign key pair made on the spot (never kept),
// signed packages, and a loopback server for the manifest and the packages.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "testing/files.h"

namespace test_release {

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A key pair in a private folder; `sign` gives the ".minisig" text of some bytes.
class KeyPair {
 public:
  explicit KeyPair(std::string_view name = "key") {
    pub_ = dir_.path() / (std::string(name) + ".pub");
    sec_ = dir_.path() / (std::string(name) + ".key");
    ok_ = run(fmt::format("minisign -G -W -p {} -s {}", quoted(pub_), quoted(sec_))) == 0;
  }
  bool ok() const { return ok_; }
  // The public key file's text, and its base64 form as the build configuration holds it.
  std::string public_file() const { return test_support::read_file(pub_); }
  std::string public_base64() const;
  std::string sign(std::string_view bytes, bool legacy = false, std::string_view trusted = "test release") const {
    auto data = dir_.path() / "data.bin";
    auto sig = dir_.path() / "data.bin.minisig";
    test_support::write_file(data, bytes);
    std::filesystem::remove(sig);
    run(fmt::format("minisign -S {} -s {} -m {} -x {} -t '{}'", legacy ? "-l" : "", quoted(sec_), quoted(data),
                    quoted(sig), trusted));
    return test_support::read_file(sig);
  }

 private:
  test_support::TempDir dir_{"murrelet-key"};
  std::filesystem::path pub_, sec_;
  bool ok_ = false;
};

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string KeyPair::public_base64() const { return base64(public_file()); }

// A gzip tar of a tree of `files` (relative path -> content); `list` is the
// text of its "murrelet.files" (none when empty).
inline std::string pack_tree(const std::map<std::string, std::string>& files, std::string_view list) {
  test_support::TempDir dir{"murrelet-package"};
  auto tree = dir.path() / "tree";
  std::filesystem::create_directories(tree);
  for (const auto& [path, content] : files) {
    test_support::write_file(tree / path, content);
    if (path.starts_with("bin/")) std::filesystem::permissions(tree / path, std::filesystem::perms::owner_all);
  }
  if (!list.empty()) test_support::write_file(tree / "murrelet.files", list);
  auto archive = dir.path() / "package.tar.gz";
  run(fmt::format("tar -czf {} -C {} .", quoted(archive), quoted(tree)));
  return test_support::read_file(archive);
}

// The list "murrelet.files" holds for these paths.
inline std::string file_list(std::initializer_list<std::string_view> paths) {
  std::string list = "murrelet files 1\n";
  for (auto p : paths) list += std::string(p) + "\n";
  return list;
}

// A release package: bin/murrelet (a script printing `marker`), lib/marker.txt and their list.
inline std::string make_package(std::string_view marker) {
  return pack_tree({{"bin/murrelet", fmt::format("#!/bin/sh\necho {}\n", marker)}, {"lib/marker.txt", std::string(marker)}},
                   file_list({"bin/murrelet", "lib/marker.txt"}));
}

// Serves fixed bodies by path; a path may answer a bare status instead.
class Server {
 public:
  Server() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server whose loop has not begun would leave the loop running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  void serve(const std::string& path, std::string body, int status = 200, bool chunked = false) {
    std::lock_guard held(lock_);
    routes_[path] = Route{std::move(body), status, chunked};
  }
  // A body that never ends: `piece` again and again, `pause` apart, until the
  // client goes away.
  void serve_endless(const std::string& path, std::string piece, std::chrono::milliseconds pause = {}) {
    std::lock_guard held(lock_);
    routes_[path] = Route{std::move(piece), 200, true, true, pause};
  }
  int hits(const std::string& path) {
    std::lock_guard held(lock_);
    return hits_[path];
  }

 private:
  struct Route {
    std::string body;
    int status = 200;
    bool chunked = false;  // no Content-Length
    bool endless = false;  // the body repeats for ever
    std::chrono::milliseconds pause{};
  };
  void answer(const httplib::Request& req, httplib::Response& res) {
    Route route;
    {
      std::lock_guard held(lock_);
      ++hits_[req.path];
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      route = it->second;
    }
    res.status = route.status;
    if (route.endless) {
      auto piece = std::make_shared<std::string>(route.body);
      const auto pause = route.pause;
      res.set_chunked_content_provider("application/json", [piece, pause](size_t, httplib::DataSink& sink) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return sink.write(piece->data(), piece->size());
      });
    } else if (route.chunked) {
      auto body = std::make_shared<std::string>(route.body);
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) {
          sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 4096));
        } else {
          sink.done();
        }
        return true;
      });
    } else if (!route.body.empty()) {
      res.set_content(route.body, "application/octet-stream");
    }
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace test_release
