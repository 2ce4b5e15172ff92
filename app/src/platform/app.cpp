// The application: GtkApplication, its main loop, single-instance hand-over,
// posting work to the main thread, exit and restart.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <memory>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/log.h"

namespace shell {
namespace detail {

// One State for the process, built on first use. The remembered arguments and the display type are
// read and written under their own locks.
State& state() {
  static State s;
  return s;
}

}  // namespace detail

using detail::kTarget;
using detail::state;

namespace {

// Carries a std::function through GLib's untyped pointer. post_to_main and after allocate it, and
// free_work deletes it.
struct Work {
  std::function<void()> fn;
};

// Exceptions end here because they must not unwind through GLib's C frames. G_SOURCE_REMOVE makes
// the work run once; dropping the source then calls free_work, so nothing is deleted here.
gboolean run_work(gpointer data) {
  auto* work = static_cast<Work*>(data);
  try {
    work->fn();
  } catch (const std::exception& e) {
    logging::error(kTarget, "work posted to the main thread failed: {}", e.what());
  } catch (...) {
    logging::error(kTarget, "work posted to the main thread failed");
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

std::string own_executable() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the empty result makes run fall back to the first remembered argument.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // An update may have replaced the file while we ran; restart the new one.
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix to the link when the file is gone: "/opt/app (deleted)" is cut from 18
  // to 8 characters.
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    logging::warn(kTarget, "the session bus cannot be reached ({}); going on without single-instance hand-over",
                  error ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

gboolean run_setup(gpointer) {
  auto& s = state();
  if (s.setup_done) return G_SOURCE_REMOVE;
  // Set before the handler runs, so a setup that throws still counts as done. run reads the flag
  // later to see whether this process got as far as setup.
  s.setup_done = true;
  if (s.handlers.setup) {
    try {
      s.handlers.setup();
    } catch (const std::exception& e) {
      logging::error(kTarget, "setup failed: {}", e.what());
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_terminate_signal(gpointer) {
  // A session logout or a plain kill: end the way a quit does, so exit work runs.
  logging::info(kTarget, "asked to end by a signal");
  request_exit(0);
  // Keeps the source, so later signals arrive here too; request_exit ignores the repeats.
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication* app, gpointer) {
  // The program lives on without any visible window (the main window starts hidden).
  g_application_hold(app);
  // The type name is stored as text, so display_type_name can answer from another thread without
  // touching GDK.
  if (GdkDisplay* display = gdk_display_get_default()) {
    auto& s = state();
    std::lock_guard lock(s.display_lock);
    s.display_type = G_OBJECT_TYPE_NAME(display);
  }
  // GLib calls these handlers from the main loop and not in signal context, so they may log and
  // take locks.
  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
}

// Runs in the first instance, both for its own launch and for those handed over by later
// processes. Its own launch only queues setup, which then runs from the main loop after this
// handler has returned.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  auto& s = state();
  if (!g_application_command_line_get_is_remote(command_line)) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_setup, nullptr, nullptr);
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // Copied because the array is freed on the next line. The working directory below belongs to
  // command_line, is not freed, and may be null.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  logging::info(kTarget, "a second launch handed over {} argument(s)", args.size());
  if (s.handlers.second_launch) {
    try {
      s.handlers.second_launch(std::move(args), cwd ? cwd : "");
    } catch (const std::exception& e) {
      logging::error(kTarget, "second-launch handler failed: {}", e.what());
    }
  }
  return 0;  // the second process exits with this code
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == state().main_thread; }

// Work run inline skips run_work, so its exceptions reach the caller; queued work has them logged.
void post_to_main(std::function<void()> work, bool inline_if_main) {
  if (inline_if_main && on_main_thread()) {
    work();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work{std::move(work)}, free_work);
}

// The work runs on the main loop, whichever thread asks. A negative delay counts as 0.
void after(std::chrono::milliseconds delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), run_work,
                     new Work{std::move(work)}, free_work);
}

// On the main thread the work runs at once, since waiting there would block the very loop that has
// to run it; the limit then plays no part.
std::expected<void, std::string> call_on_main(std::function<void()> work, std::chrono::milliseconds limit) {
  if (on_main_thread()) {
    work();
    return {};
  }
  // Shared, because the work may run after the caller has given up and still needs a live promise.
  // A timeout does not cancel the work, so it must not refer to the caller's stack.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post_to_main([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  // A main loop that has stopped answers no more; the caller is not kept forever.
  if (future.wait_for(limit) != std::future_status::ready)
    return std::unexpected(std::string("the window toolkit did not answer in time"));
  return {};
}

std::vector<std::string> remembered_args() {
  auto& s = state();
  std::lock_guard lock(s.args_lock);
  return s.remembered_args;
}

void set_remembered_args(std::vector<std::string> args) {
  auto& s = state();
  std::lock_guard lock(s.args_lock);
  s.remembered_args = std::move(args);
}

void request_exit(int code) {
  post_to_main(
      [code] {
        auto& s = state();
        // The first request wins: a call with 0 followed by one with 3 ends the program with 0.
        if (s.exiting) return;
        s.exiting = true;
        s.exit_code = code;
        if (s.handlers.run_event)
          detail::guarded("run-event handler", [&] { s.handlers.run_event(RunEvent::exit_requested); });
        // The release undoes the hold taken in on_startup, and the quit makes g_application_run
        // return in run.
        if (s.app) {
          g_application_release(G_APPLICATION(s.app));
          g_application_quit(G_APPLICATION(s.app));
        }
      },
      true);
}

void request_restart() {
  // Set first, because on the main thread request_exit does its work before returning. run reads
  // the flag after the loop, so an exit already under way becomes a restart.
  state().restart = true;
  request_exit(0);
}

std::string display_type_name() {
  auto& s = state();
  std::lock_guard lock(s.display_lock);
  return s.display_type;
}

int run(Options options, Handlers handlers) {
  auto& s = state();
  // on_main_thread compares against this, so run has to be called on the thread that will turn the
  // main loop, before other code relies on that answer.
  s.main_thread = std::this_thread::get_id();
  s.handlers = std::move(handlers);
  s.options = options;
  s.program_path = own_executable();
  set_remembered_args(options.args);

  // The toolkit would end the process itself, with its own warning and code 1,
  // when the display cannot be opened (registering as the first instance
  // already starts it up).
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    if (!display || !*display) display = g_getenv("DISPLAY");
    const bool named = display && *display;
    std::fprintf(stderr, "murrelet: building the application failed: the window toolkit cannot open the display%s%s\n",
                 named ? " " : " (DISPLAY is not set)", named ? display : "");
    return 101;
  }

  bool unique = options.single_instance && session_bus_reachable();
  int status = 0;
  // Takes at most two passes: a failed registration clears unique, and the second pass then makes
  // a non-unique application and skips registering.
  for (;;) {
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (unique ? 0 : G_APPLICATION_NON_UNIQUE));
    s.app = gtk_application_new("dev.murrelet.app", flags);
    g_signal_connect(s.app, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(s.app, "command-line", G_CALLBACK(on_command_line), nullptr);
    GError* error = nullptr;
    if (unique && !g_application_register(G_APPLICATION(s.app), nullptr, &error)) {
      // The bus was there but the name could not be claimed or asked: go on alone.
      logging::warn(kTarget, "single-instance registration failed ({}); going on as a first instance",
                    error ? error->message : "unknown error");
      g_clear_error(&error);
      g_object_unref(s.app);
      s.app = nullptr;
      unique = false;
      continue;
    }
    // Registration has already settled who owns the name. If another process does,
    // g_application_run only passes the command line on to it.
    bool remote = unique && g_application_get_is_remote(G_APPLICATION(s.app));
    std::vector<char*> argv;
    for (auto& a : options.args) argv.push_back(a.data());
    // The closing null is not counted: two arguments make a vector of three and a count of 2. The
    // pointers lead into options.args, which must stay unchanged during the run.
    argv.push_back(nullptr);
    status = g_application_run(G_APPLICATION(s.app), static_cast<int>(argv.size() - 1), argv.data());
    // Without setup there was no session to end, so the exit event and the restart are skipped.
    if (remote || !s.setup_done) {
      g_object_unref(s.app);
      s.app = nullptr;
      // A later launch handed over to the running instance: this process is done,
      // whether or not the running instance could take the message.
      return remote ? 0 : status;
    }
    break;
  }

  // The main loop has ended by now, so a handler cannot count on work it posts being run.
  if (s.handlers.run_event) detail::guarded("run-event handler", [&] { s.handlers.run_event(RunEvent::exit); });
  if (s.restart) {
    // The remembered arguments are used, not options.args, so set_remembered_args decides what the
    // next start receives.
    auto args = remembered_args();
    std::string program = s.program_path.empty() && !args.empty() ? args[0] : s.program_path;
    if (args.empty()) args.push_back(program);
    std::vector<char*> next;
    for (auto& a : args) next.push_back(a.data());
    next.push_back(nullptr);
    logging::info(kTarget, "starting {} again", program);
    // On success execv replaces this process and does not return, so the lines below are reached
    // only on failure or without a restart.
    execv(program.c_str(), next.data());
    logging::error(kTarget, "could not start the program again: {}", std::strerror(errno));
  }
  return s.exit_code;
}

}  // namespace shell
