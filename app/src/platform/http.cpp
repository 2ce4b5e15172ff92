/*
 * Runs HTTP exchanges on libcurl, either to the end on the calling thread or with the body handed
 * over piece by piece. prepare() turns a request into a Transfer, which owns the handle and the
 * data libcurl points into; the callbacks work on the Exchange inside it. on_header_line decides
 * which response is final, on_body passes bytes to on_data, and on_progress enforces cancellation
 * and time limits. Client::send gathers the body itself. Client::open runs the transfer on a
 * second thread and shares BodyStream::Shared with it: headers under a lock, the body through a
 * bounded queue.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "platform/curl_library.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// The loaded library; every caller runs after prepare() has loaded it.
const curl_library::Api& curl() { return **curl_library::api(); }
// Sets libcurl's receive buffer. A stream queues one chunk per on_body call, so at this size the
// default of 16 queued chunks holds up to 16 * 64 KiB = 1 MiB.
constexpr std::size_t kReadBytes = 64 * 1024;

// The sizes are compared first because std::equal walks `b` for as long as `a` lasts and would
// read past a shorter `b`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// What one exchange's callbacks share: the time-outs, the way to stop it and
// the headers of the response being received.
struct Exchange {
  Timeouts timeouts;
  long max_redirects = 10;
  Clock::time_point started = Clock::now();
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
  std::atomic<bool> headers_done{false};
  const std::atomic<bool>* also_stop = nullptr;  // set by the owner of a stream
  const runtime::CancelToken* cancel = nullptr;
  CURL* easy = nullptr;

  std::mutex reason_lock;
  std::optional<Error> abort_reason;

  Headers headers;
  long status = 0;
  std::function<void()> on_headers;                    // the final response's headers are in
  std::function<bool(const char*, std::size_t)> on_data;  // false: stop the transfer

  bool stopped() const { return also_stop && also_stop->load(); }
  void touch() { last_activity.store(Clock::now().time_since_epoch().count()); }
  // Records why a callback is about to stop the transfer, as libcurl itself reports just a generic
  // code. The first reason wins: when send() finds the body too long it records too_large, and the
  // `cancelled` that on_body adds afterwards is dropped.
  void abort_with(Error::Kind kind, std::string message) {
    std::lock_guard lock(reason_lock);
    if (!abort_reason) abort_reason = Error{kind, std::move(message)};
  }
  // Reached from on_header_line or, failing that, from on_body. The atomic exchange lets only the
  // first call through, so on_headers runs at most once. touch() starts the idle limit from this
  // moment.
  void finish_headers() {
    if (headers_done.exchange(true)) return;
    touch();
    if (on_headers) on_headers();
  }
};

std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(buffer, n);
  ex->touch();
  if (line.starts_with("HTTP/")) {  // a new response begins (redirect, 100 Continue, final)
    // Headers of an earlier response, such as a redirect's Location, must not mix with those of
    // the next one.
    ex->headers.clear();
    return n;
  }
  if (trim(line).empty()) {  // end of one response's headers
    long code = 0;
    curl().easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &code);
    ex->status = code;
    // A redirect is passed over only if libcurl will follow it. With the limit at 10, a 307 with a
    // Location is not final but a 304 without one is; with the limit at 0, a 302 is itself the
    // answer.
    bool redirected = code >= 300 && code < 400 && find_header(ex->headers, "location").has_value() &&
                      ex->max_redirects != 0;
    if (code >= 200 && !redirected) ex->finish_headers();
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // Body bytes show that this response is the one to deliver, even if on_header_line did not mark
  // it as final. Its headers are published before on_data runs.
  if (!ex->headers_done) {
    long code = 0;
    curl().easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &code);
    ex->status = code;
    ex->finish_headers();
  }
  if (ex->stopped()) return 0;
  if (ex->on_data && !ex->on_data(data, n)) {
    ex->abort_with(Error::Kind::cancelled, "the transfer was stopped");
    return 0;
  }
  // Touched after on_data returns: a stream may wait there on a full queue until its reader
  // catches up, and that wait must not count as network idleness.
  ex->touch();
  return n;
}

// libcurl calls this during the transfer and about once a second while nothing moves, so a limit
// may be noticed a little late. A non-zero result aborts the transfer; the reason is recorded
// first so that failure() can report it. Stopping and cancelling are tested before the limits and
// take precedence over them.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->stopped()) {
    ex->abort_with(Error::Kind::cancelled, "the transfer was stopped");
    return 1;
  }
  if (ex->cancel && ex->cancel->cancelled()) {
    ex->abort_with(Error::Kind::cancelled, "the request was cancelled");
    return 1;
  }
  auto now = Clock::now();
  const auto& t = ex->timeouts;
  if (!ex->headers_done && now - ex->started > t.response) {
    ex->abort_with(Error::Kind::timeout, fmt::format("no response within {} ms", t.response.count()));
    return 1;
  }
  auto idle = now - Clock::time_point(Clock::duration(ex->last_activity.load()));
  if (ex->headers_done && idle > t.idle) {
    ex->abort_with(Error::Kind::timeout, fmt::format("no data received for {} ms", t.idle.count()));
    return 1;
  }
  if (t.total.count() > 0 && now - ex->started > t.total) {
    ex->abort_with(Error::Kind::timeout, fmt::format("the request took longer than {} ms", t.total.count()));
    return 1;
  }
  return 0;
}

// Sockets are not handed to child processes.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Used only when no callback left a reason. A connection attempt that runs past
// CURLOPT_CONNECTTIMEOUT_MS ends in CURLE_OPERATION_TIMEDOUT and so counts as `timeout`, not
// `connect`. Too many redirects fall under `other`.
Error::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Error::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error::Kind::tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return Error::Kind::cancelled;
    default:
      return Error::Kind::other;
  }
}

// One configured libcurl handle with everything it points to.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string url;
  // Must live as long as the transfer, because CURLOPT_POSTFIELDS keeps the pointer and does not
  // copy the bytes.
  std::string body;
  std::string range;
  Exchange exchange;

  Transfer() = default;
  // Copying is ruled out because libcurl holds addresses inside this object, such as errbuf and
  // exchange. Owners pass on the pointer to it and the object stays in place.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl().easy_cleanup(easy);
    if (mime) curl().mime_free(mime);
    if (header_list) curl().slist_free_all(header_list);
  }

  // Prefers the reason a callback recorded, then libcurl's detailed text in errbuf, then its
  // general text for the code.
  Error failure(CURLcode code) {
    Error error;
    bool aborted = false;
    {
      std::lock_guard lock(exchange.reason_lock);
      if (exchange.abort_reason) error = *exchange.abort_reason, aborted = true;
    }
    if (!aborted) {
      error.kind = kind_of(code);
      error.message = errbuf[0] ? std::string(trim(errbuf)) : std::string(curl().easy_strerror(code));
    }
    error.during_body = exchange.headers_done;
    return error;
  }
};

std::expected<std::unique_ptr<Transfer>, Error> prepare(const Client& client, const Request& request) {
  if (const auto& loaded = curl_library::api(); !loaded)
    return std::unexpected(Error{Error::Kind::other, loaded.error()});
  auto t = std::make_unique<Transfer>();
  const ClientConfig& config = client.config();
  t->easy = curl().easy_init();
  if (!t->easy) return std::unexpected(Error{Error::Kind::other, "could not create an HTTP transfer"});
  t->exchange.easy = t->easy;
  t->exchange.timeouts = config.timeouts;
  t->exchange.max_redirects = config.max_redirects;
  t->url = client.resolve(request.url);
  CURL* e = t->easy;

  curl().easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, config.max_redirects != 0 ? 1L : 0L);
  curl().easy_setopt(e, CURLOPT_MAXREDIRS, config.max_redirects);
  curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.timeouts.connect.count()));
  // Keeps a proxy's answer to CONNECT away from on_header_line, which would treat those lines as a
  // response's headers.
  curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Peers are always verified; tests only swap the trusted bundle.
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.test_ca_file.empty()) curl().easy_setopt(e, CURLOPT_CAINFO, config.test_ca_file.c_str());
  curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &t->exchange);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &t->exchange);
  // Progress calls are off by default. Without this on_progress would not run, and neither
  // cancellation nor the response, idle and total limits would work there.
  curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl().easy_setopt(e, CURLOPT_XFERINFODATA, &t->exchange);
  curl().easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBytes));

  for (const auto& [name, value] : request.headers)
    t->header_list = curl().slist_append(t->header_list, fmt::format("{}: {}", name, value).c_str());
  // libcurl adds "Expect: 100-continue" to larger uploads; answer at once instead.
  if (!request.body.empty() || !request.form.empty())
    t->header_list = curl().slist_append(t->header_list, "Expect:");
  if (t->header_list) curl().easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  // Presence is tested, not the value: 0 sends "bytes=0-", while no value sends no Range header.
  // libcurl adds the "bytes=" itself.
  if (request.range_from) {
    t->range = fmt::format("{}-", *request.range_from);
    curl().easy_setopt(e, CURLOPT_RANGE, t->range.c_str());
  }

  if (!request.form.empty()) {
    t->mime = curl().mime_init(e);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl().mime_addpart(t->mime);
      curl().mime_name(p, part.name.c_str());
      CURLcode rc = part.file.empty() ? curl().mime_data(p, part.data.data(), part.data.size())
                                      : curl().mime_filedata(p, part.file.c_str());
      if (rc != CURLE_OK)
        return std::unexpected(Error{Error::Kind::other, fmt::format("could not add the form part `{}`: {}",
                                                                     part.name, curl().easy_strerror(rc))});
      if (!part.filename.empty()) curl().mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) curl().mime_type(p, part.content_type.c_str());
    }
    curl().easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
  } else if (!request.body.empty() || request.method == "POST") {
    t->body = request.body;
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    // With an explicit size the body may contain zero bytes; otherwise libcurl would measure it
    // with strlen.
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  }
  // GET is libcurl's default and POST follows from the body options above, so neither needs a
  // custom method. HEAD needs CURLOPT_NOBODY, since a custom method changes only the word sent and
  // libcurl would still wait for a body.
  if (request.method == "HEAD") {
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return t;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

// The whole trimmed value must be digits: " 200000" gives 200000, while "-5", "8, 8" and a number
// beyond 64 bits give none. from_chars accepts no sign for an unsigned type and reports overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// ---- Client ---------------------------------------------------------------

std::expected<std::shared_ptr<Client>, std::string> Client::create(ClientConfig config) {
  // libcurl itself is loaded by the first request.
  return std::make_shared<Client>(std::move(config));
}

// The first matching prefix wins, so the order of the pairs matters. An empty prefix is skipped
// because it would match every URL. Redirect targets do not pass through here, as libcurl follows
// them itself.
std::string Client::resolve(std::string_view url) const {
  for (const auto& [from, to] : config_.test_base_urls)
    if (!from.empty() && url.starts_with(from)) return to + std::string(url.substr(from.size()));
  return std::string(url);
}

// A status such as 404 is still a Response; an Error means that the transfer failed, and the part
// of the body gathered so far is then dropped.
std::expected<Response, Error> Client::send(const Request& request, const runtime::CancelToken* cancel) const {
  auto prepared = prepare(*this, request);
  if (!prepared) return std::unexpected(prepared.error());
  Transfer& t = **prepared;
  Response response;
  t.exchange.cancel = cancel;
  const std::size_t limit = request.max_body_bytes;
  t.exchange.on_data = [&](const char* data, std::size_t n) {
    // A body of exactly `limit` bytes passes. With a limit of 10 and 6 bytes held, 4 more are
    // kept, but 5 would make 11 and end the transfer before they are stored.
    if (limit > 0 && response.body.size() + n > limit) {
      t.exchange.abort_with(Error::Kind::too_large, fmt::format("the body is longer than {} bytes", limit));
      return false;
    }
    response.body.append(data, n);
    return true;
  };
  CURLcode code = curl().easy_perform(t.easy);
  if (code != CURLE_OK) return std::unexpected(t.failure(code));
  curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(t.exchange.headers);
  return response;
}

// ---- Streams ----------------------------------------------------------------

struct BodyStream::Shared {
  explicit Shared(std::size_t capacity) : chunks(std::max<std::size_t>(capacity, 1)) {}
  std::mutex lock;
  std::condition_variable headers_arrived;
  bool ready = false;
  std::optional<Error> failed;  // the request ended before any response
  // This field and the two below are written before `ready` is set and not again, which is why
  // BodyStream's getters read them without the lock.
  long status = 0;
  Headers headers;
  std::optional<std::uint64_t> content_length;
  runtime::Channel<Chunk> chunks;
  std::atomic<bool> abandoned{false};
};

BodyStream::BodyStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

BodyStream::~BodyStream() {
  // The reader thread notices at its next hand-over, or at its next progress check.
  shared_->abandoned = true;
  shared_->chunks.close();
}

long BodyStream::status() const { return shared_->status; }
const Headers& BodyStream::headers() const { return shared_->headers; }
std::optional<std::string> BodyStream::header(std::string_view name) const {
  return find_header(shared_->headers, name);
}
std::optional<std::uint64_t> BodyStream::content_length() const { return shared_->content_length; }

// Without a chunk, the state of the queue decides: still open gives `timed_out`, and the caller
// may ask again; closed gives `failed`. A call made after the `end` chunk therefore returns
// `failed`.
BodyStream::Chunk BodyStream::next(std::chrono::milliseconds wait) {
  auto got = shared_->chunks.receive_for(wait);
  if (got) return std::move(*got);
  if (shared_->chunks.closed()) return Chunk{Chunk::Kind::failed, {}, "the reader thread vanished"};
  return Chunk{Chunk::Kind::timed_out, {}, {}};
}

std::expected<std::unique_ptr<BodyStream>, Error> Client::open(const Request& request,
                                                              const runtime::CancelToken* cancel,
                                                              std::size_t queue_chunks) const {
  auto prepared = prepare(*this, request);
  if (!prepared) return std::unexpected(prepared.error());
  auto shared = std::make_shared<BodyStream::Shared>(queue_chunks);
  std::shared_ptr<Transfer> transfer(std::move(*prepared));
  Exchange& ex = transfer->exchange;

  // Runs on the reader thread. The headers are copied because trailer lines may still be added to
  // ex.headers later. `ex` is captured by reference since the lambda is stored inside that same
  // object, and an owning pointer would form a cycle that is never freed.
  ex.on_headers = [shared, &ex] {
    std::lock_guard lock(shared->lock);
    shared->status = ex.status;
    shared->headers = ex.headers;
    if (auto length = find_header(ex.headers, "content-length")) shared->content_length = parse_content_length(*length);
    shared->ready = true;
    shared->headers_arrived.notify_all();
  };
  ex.on_data = [shared](const char* data, std::size_t n) {
    if (shared->abandoned) return false;
    // Waits while the queue is full: the network slows down to the reader's pace.
    return shared->chunks.send(BodyStream::Chunk{BodyStream::Chunk::Kind::data, std::string(data, n), {}});
  };

  // Destroying the stream stops the transfer at its next hand-over or progress check.
  ex.also_stop = &shared->abandoned;
  // Both pointers are captured by value, so the transfer and the flag behind also_stop stay alive
  // while the thread runs, even after open() has given up.
  auto run = [shared, transfer] {
    CURLcode code = curl().easy_perform(transfer->easy);
    std::unique_lock lock(shared->lock);
    // Without final headers open() is still waiting and gets the failure from `failed`. Once they
    // have been delivered, the outcome travels through the queue as its last chunk.
    if (!shared->ready) {
      shared->failed = code == CURLE_OK ? Error{Error::Kind::other, "the response ended before its headers"}
                                        : transfer->failure(code);
      shared->ready = true;
      shared->headers_arrived.notify_all();
    } else if (!shared->abandoned) {
      // The send below may wait on a full queue, which must not happen with the lock held.
      lock.unlock();
      if (code == CURLE_OK) {
        shared->chunks.send(BodyStream::Chunk{BodyStream::Chunk::Kind::end, {}, {}});
      } else {
        shared->chunks.send(BodyStream::Chunk{BodyStream::Chunk::Kind::failed, {}, transfer->failure(code).message});
      }
    }
    shared->chunks.close();
  };
  auto started = runtime::spawn_named("murrelet-http", run);
  if (!started) return std::unexpected(Error{Error::Kind::other, started.error()});

  // Wait for the final headers, the end of the request, cancellation or the time-out.
  auto deadline = Clock::now() + config_.timeouts.response;
  std::unique_lock lock(shared->lock);
  while (!shared->ready) {
    // The token is read only during this wait; a stream already handed out is stopped by
    // destroying it.
    if (cancel && cancel->cancelled()) {
      // No BodyStream exists yet whose destructor would do this, so the reader thread has to be
      // told here that its result is no longer wanted.
      shared->abandoned = true;
      shared->chunks.close();
      return std::unexpected(Error{Error::Kind::cancelled, "the request was cancelled"});
    }
    auto now = Clock::now();
    // on_progress applies the same limit with the same text, but its calls can be about a second
    // apart; this check answers sooner.
    if (now >= deadline) {
      shared->abandoned = true;
      shared->chunks.close();
      return std::unexpected(Error{Error::Kind::timeout,
                                   fmt::format("no response within {} ms", config_.timeouts.response.count())});
    }
    // The token is only polled, so each wait lasts at most 50 ms, or less when the deadline is
    // nearer.
    shared->headers_arrived.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  if (shared->failed) return std::unexpected(*shared->failed);
  lock.unlock();
  return std::make_unique<BodyStream>(shared);
}

}  // namespace platform::http
