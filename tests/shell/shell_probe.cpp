// A tiny program on the real shell with stand-in handlers, for the shell's own
// end-to-end tests: the real page in the real web view under Xvfb.
//
// Commands:
//   echo {value}             answers value
//   echo_later {value}       answers value from another thread after 50 ms
//   fail_tagged {}           fails with a tagged error object
//   fail_text {}             fails with a plain string
//   emit {event, payload}    sends an event to the page, answers null
//   scramble_channel {onProgress}  sends channel messages 1, 0, end(3), 2
//   audio_bytes {}           answers 256 raw bytes 0..255 (binary path)
//   emit_from_thread {event, count}  sends count events from a worker thread
//   restart {}               restarts the program with its remembered arguments
//   weird_event {}           sends an event whose strings need escaping
//   handlers {}              what the handlers saw so far
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "platform/shell.h"
#include "shell/spellcheck.h"

namespace {

using json = nlohmann::json;

std::mutex seen_lock;
json seen = {{"page_load", json::array()}, {"window", json::array()}, {"second_launch", json::array()},
             {"run", json::array()}};

void note(const char* kind, json value) {
  std::lock_guard lock(seen_lock);
  seen[kind].push_back(std::move(value));
}

bool on_command(shell::CommandCall&& call) {
  const json& args = call.args;
  if (call.name == "echo") {
    call.respond(args.value("value", json(nullptr)));
  } else if (call.name == "echo_later") {
    std::thread([respond = call.respond, value = args.value("value", json(nullptr))] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      respond(value);
    }).detach();
  } else if (call.name == "fail_tagged") {
    call.respond(std::unexpected(json{{"kind", "modelMissing"}, {"modelId", "whisper-tiny"}, {"detail", {{"sizes", {1, 2, 3}}}}}));
  } else if (call.name == "fail_text") {
    call.respond(std::unexpected(json("plain failure")));
  } else if (call.name == "emit") {
    shell::emitter()->emit(args.value("event", std::string("probe-event")), args.value("payload", json(nullptr)));
    call.respond(json(nullptr));
  } else if (call.name == "emit_from_thread") {
    auto event = args.value("event", std::string("probe-event"));
    int count = args.value("count", 1);
    std::thread([event, count] {
      for (int i = 0; i < count; ++i) shell::emitter()->emit(event, json{{"n", i}});
    }).detach();
    call.respond(json(nullptr));
  } else if (call.name == "scramble_channel") {
    if (!args.contains("onProgress") || !args["onProgress"].contains("__channel")) {
      call.respond(std::unexpected(json("invalid args `onProgress` for command `scramble_channel`: missing field")));
      return true;
    }
    auto id = args["onProgress"]["__channel"].get<std::uint32_t>();
    auto emitter = shell::emitter();
    emitter->channel_message(id, json{{"index", 1}, {"message", "b"}});
    emitter->channel_message(id, json{{"index", 0}, {"message", "a"}});
    emitter->channel_message(id, json{{"index", 3}, {"end", true}});
    emitter->channel_message(id, json{{"index", 2}, {"message", "c"}});
    call.respond(json(nullptr));
  } else if (call.name == "audio_bytes") {
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    call.respond_bytes(std::move(bytes));
  } else if (call.name == "restart") {
    call.respond(json(nullptr));
    shell::request_restart();
  } else if (call.name == "weird_event") {
    // Strings that must not break the script that carries them to the page.
    shell::emitter()->emit("probe-event", json{{"text", "a\u2028b</script>\"q\"'x'\\"}, {"bad", std::string("ok\xff")}});
    call.respond(json(nullptr));
  } else if (call.name == "handlers") {
    std::lock_guard lock(seen_lock);
    call.respond(seen);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GDK_BACKEND", "x11", 0);
  bool test_mode = std::getenv("MURRELET_E2E") && std::string(std::getenv("MURRELET_E2E")) != "0";
  shell::Options options;
  options.args.assign(argv, argv + argc);
  options.single_instance = !test_mode;
  options.test_mode = test_mode;
  if (const char* dir = std::getenv("MURRELET_DATA_DIR")) {
    options.web_data_dir = std::string(dir) + "/webview";
  }

  shell::Handlers handlers;
  handlers.setup = [] {
    if (auto built = spellcheck::build_main_window(); !built) {
      logging::error("murrelet_lib", "could not build the main window: {}", built.error());
    } else if (auto clear = shell::set_transparent_background(); !clear) {
      logging::warn("murrelet_lib", "{}", clear.error());
    }
    if (!std::getenv("PROBE_HIDDEN")) shell::show_main_window();
    logging::info("murrelet_lib", "probe ready");
  };
  handlers.page_load = [](shell::PageLoad e) {
    note("page_load", e == shell::PageLoad::started ? "started" : "finished");
    logging::info("murrelet_lib", "page load {}", e == shell::PageLoad::started ? "started" : "finished");
  };
  handlers.window_event = [](std::string_view label, shell::WindowEvent e) {
    note("window", json{{"label", label}, {"event", static_cast<int>(e)}});
  };
  handlers.run_event = [](shell::RunEvent e) {
    note("run", e == shell::RunEvent::exit ? "exit" : "exit_requested");
    logging::info("murrelet_lib", "run event {}", e == shell::RunEvent::exit ? "exit" : "exit requested");
  };
  handlers.second_launch = [](std::vector<std::string> args, std::string cwd) {
    logging::info("murrelet_lib", "second launch: {} argument(s) from {}", args.size(), cwd);
    note("second_launch", json{{"args", args}, {"cwd", cwd}});
  };
  handlers.command = on_command;
  return shell::run(std::move(options), std::move(handlers));
}
