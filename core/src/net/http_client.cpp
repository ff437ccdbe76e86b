/*
 * Sends HTTP requests through libcurl on the calling thread and blocks until each one ends. A
 * request takes a connection cache (a multi handle plus its socket registry) from a mutex-guarded
 * pool, then follows redirects by hand. Each hop runs on a fresh easy handle driven to its end by
 * a poll loop. libcurl's header, body and progress callbacks share one Transfer per hop, which
 * collects the head and either keeps the body or hands it to stream handlers. Flags set in those
 * callbacks decide how a failing libcurl code becomes an HttpError. The cache goes back to the
 * pool only after a successful request.
 */
#include "net/http_client.h"

#include "net/connection_sockets.h"
#include "net/curl_easy.h"
#include "net/url_rules.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cstdlib>

namespace qiro {

namespace {

// Every byte outside the unreserved set becomes a percent escape, and a space becomes '+': "a b&c"
// gives "a+b%26c".
std::string form_encode(std::string_view s) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::encode(s, boost::urls::unreserved_chars, opts);
}

std::string url_with_query(const HttpRequest& req) {
  if (req.query.empty()) return req.url;
  std::string url = req.url;
  auto hash = url.find('#');
  if (hash != std::string::npos) url.resize(hash);
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : req.query) {
    url += sep;
    url += form_encode(k);
    url += '=';
    url += form_encode(v);
    sep = '&';
  }
  return url;
}

// 300 and 304 are not here, so those answers always go back to the caller unfollowed.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Yields an empty string when the URL does not parse as absolute.
std::string origin_of(std::string_view url) {
  auto u = parse_absolute_url(url);
  if (!u) return {};
  return std::string(u->scheme()) + "://" + std::string(u->encoded_host_and_port());
}

// One hop's transfer state, shared with libcurl's callbacks.
struct Transfer {
  // Whole mode keeps the body; stream mode hands it to the handlers.
  const HttpStreamHandlers* stream = nullptr;
  std::size_t cap = kDefaultBodyCap;
  std::stop_token stop;        // the request's
  std::stop_token owner_stop;  // the client's
  // Decides at the end of the head whether this answer is a redirect to follow; its body is
  // then dropped and the handlers never see it.
  std::function<bool(int status, const HttpHeaders&)> follow;

  // Set only while a hop runs, so the head reader can ask the handle about the answer; perform_hop
  // resets it to null once no callback can come.
  CURL* easy = nullptr;
  HeadReader head;
  std::string body;
  std::string effective_url;
  // Set by finish_head; from then on on_body reads and drops the body of the redirect answer.
  bool following = false;
  bool too_large = false;
  bool cancelled = false;
  // Read-stall limit: the transfer ends when no byte has come for this long (0: none).
  std::chrono::milliseconds stall_limit{0};
  // Refreshed by both the header and the body callbacks; on_progress measures the stall from it.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  bool stalled = false;

  bool stop_requested() const { return stop.stop_requested() || owner_stop.stop_requested(); }

  // The follow decision comes first, so a redirect answer never reaches on_head. The method
  // returns false only when on_head refuses the head, and marks the hop cancelled so classify
  // reports Cancelled.
  bool finish_head() {
    following = follow && follow(head.status, head.headers);
    if (following || !stream || !stream->on_head) return true;
    HttpResponseHead final_head{head.status, head.headers, effective_url};
    if (!stream->on_head(final_head)) {
      cancelled = true;
      return false;
    }
    return true;
  }
};

// finish_head runs whenever head.line answers true. Returning 0 instead of len makes libcurl abort
// the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->last_data = std::chrono::steady_clock::now();
  if (t->head.line(std::string_view(data, len), t->easy) && !t->finish_head()) {
    return 0;
  }
  return len;
}

// Checks run in a fixed order: stop, head completion, a followed redirect, stream mode, then the
// cap. With the default 8,388,608-byte cap, 8,388,000 bytes kept plus a 1,000-byte piece gives
// 8,389,000, so the hop aborts as TooLarge and keeps nothing of that piece.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->last_data = std::chrono::steady_clock::now();
  if (t->stop_requested()) {
    t->cancelled = true;
    return 0;
  }
  // An unasked 101 that libcurl took for the final answer has no blank line before its body.
  if (!t->head.complete && (!t->head.body_began(t->easy) || !t->finish_head())) {
    return 0;
  }
  // Accepting and dropping the redirect's body lets the hop end with CURLE_OK; returning 0 here
  // would turn the redirect into an error.
  if (t->following) return len;
  if (t->stream) {
    if (t->stream->on_chunk && !t->stream->on_chunk(std::string_view(data, len))) {
      t->cancelled = true;
      return 0;
    }
    return len;
  }
  if (t->body.size() + len > t->cap) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// A non-zero return aborts the transfer. run_on polls for at most 1000 ms at a time, so stops and
// stalls are seen within about a second. For example, with stall_limit 30,000 ms and the last byte
// 31 s ago, the hop ends and is reported as Timeout.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  if (t->stall_limit.count() > 0 &&
      std::chrono::steady_clock::now() - t->last_data > t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// The too-large and stall flags outrank libcurl's code, which only reports the abort itself. A
// cancellation keeps libcurl's detail text and changes only the kind.
HttpError classify(CURLcode rc, const Transfer& t, const char* errbuf) {
  if (t.too_large) return {TransportError::TooLarge, "response body too large", t.head.status};
  if (t.stalled) return {TransportError::Timeout, "no data within the read time-out"};
  HttpError error = curl_error(rc, errbuf);
  if (t.cancelled) error.kind = TransportError::Cancelled;
  return error;
}

}  // namespace

// Returns the first matching entry in wire order; an empty list gives nullopt.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> header_values(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

// Any earlier Content-Type, in any letter case, is removed, so exactly one is sent.
HttpRequest& HttpRequest::json_body(std::string text) {
  body = std::move(text);
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [](const HttpHeader& h) { return iequals(h.name, "Content-Type"); }),
                headers.end());
  headers.push_back({"Content-Type", "application/json"});
  return *this;
}

std::string_view transport_error_name(TransportError e) {
  switch (e) {
    case TransportError::Timeout:
      return "timeout";
    case TransportError::Connect:
      return "connect";
    case TransportError::TooLarge:
      return "too_large";
    case TransportError::RedirectRefused:
      return "redirect_refused";
    case TransportError::Cancelled:
      return "cancelled";
    case TransportError::Other:
      return "other";
    case TransportError::LocalFault:
      return "local_fault";
  }
  // Reached only by a value outside the named enumerators.
  return "other";
}

// Only Timeout and Connect get a text of their own; every other kind shares the generic one.
AppError network_error(const HttpError& e) {
  switch (e.kind) {
    case TransportError::Timeout:
      return app_error(code::kNetwork, "连接超时，请检查网络后重试。");
    case TransportError::Connect:
      return app_error(code::kNetwork, "连不上服务器，请检查网络或代理设置。");
    default:
      return app_error(code::kNetwork, "网络请求没有成功，请稍后重试。");
  }
}

std::string no_proxy_list() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string_view s(v);
      if (trim_ows(s) == "*") return "*";
      list = std::string(s) + "," + list;
      break;
    }
  }
  return list;
}

namespace {

// One connection cache: a multi handle, run by one thread at a time. Each transfer gets an easy
// handle of its own (see CurlEasy); the connections stay here between transfers.
struct ConnectionCache {
  // Null when libcurl cannot create the multi handle; acquire drops such a cache.
  CURLM* multi = curl_multi_init();
  ConnectionSockets sockets;

  ConnectionCache() = default;
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;
  // The cached connections close first: their close callback reaches `sockets`.
  ~ConnectionCache() {
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace

// Idle connection caches; reusing them keeps their connections warm.
struct HttpClient::CachePool {
  std::mutex mu;
  std::vector<std::unique_ptr<ConnectionCache>> idle;

  // Takes the most recently released cache, whose connections are the freshest. A new cache is
  // built outside the lock, so threads do not wait on one another's setup.
  std::unique_ptr<ConnectionCache> acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto cache = std::move(idle.back());
        idle.pop_back();
        return cache;
      }
    }
    auto cache = std::make_unique<ConnectionCache>();
    if (!cache->multi) return nullptr;
    return cache;
  }
  // A cache from a failed request, or one beyond the eighth idle cache, is destroyed here together
  // with its connections.
  void release(std::unique_ptr<ConnectionCache> cache, bool reusable) {
    if (!cache) return;
    std::lock_guard lock(mu);
    if (reusable && idle.size() < 8) idle.push_back(std::move(cache));
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<CachePool>()) {
  curl_global_once();
}

HttpClient::~HttpClient() = default;

namespace {

// headers and body point at run_with_redirects's locals, which change between hops but stay fixed
// during one.
struct Hop {
  std::string method;
  std::string url;
  const HttpHeaders* headers;
  const std::string* body;
};

// Runs one easy handle on the cache's multi handle to its end, as curl_easy_perform would (libcurl
// is asked at least once a second, so the progress callback sees stops and stalls).
CURLcode run_on(ConnectionCache& cache, CURL* h) {
  // curl_multi_perform and curl_multi_poll alternate until nothing runs. A multi-level failure has
  // no CURLcode of its own, so it is reported as CURLE_RECV_ERROR.
  if (curl_multi_add_handle(cache.multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (int running = 1; running;) {
    if (curl_multi_perform(cache.multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running && curl_multi_poll(cache.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  int left = 0;
  // Drains every pending message; only the DONE message for this handle sets the result.
  while (CURLMsg* message = curl_multi_info_read(cache.multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }
  // Removing the handle leaves its connection in the multi's cache for the next hop or request.
  curl_multi_remove_handle(cache.multi, h);
  return result;
}

HttpResult<bool> perform_hop(ConnectionCache& cache, const HttpClientOptions& opt, const Hop& hop,
                             Transfer& t) {
  // A stop that came before the transfer: nothing is sent.
  if (t.stop_requested()) return HttpError{TransportError::Cancelled, "stopped"};
  // Before the handle, which points at it until the handle is gone.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlEasy easy(curl_easy_init());
  if (!easy) return HttpError{TransportError::Other, "curl_easy_init failed"};
  CURL* h = easy.get();
  auto list = setup_easy(h,
                         EasyRequest{hop.method, hop.url, *hop.headers, *hop.body,
                                     opt.connect_timeout, opt.total_timeout},
                         errbuf);
  if (!list.ok()) return list.error();
  // The read time-out is watched in the progress callback (libcurl calls it at least once a
  // second), so only a real stall ends a slow but moving transfer.
  t.easy = h;
  t.stall_limit = opt.read_timeout;
  t.last_data = std::chrono::steady_clock::now();
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Routing socket opening and closing to the cache's registry lets it see every connection of
  // this multi, including ones kept for reuse.
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &ConnectionSockets::open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &cache.sockets);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &ConnectionSockets::close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &cache.sockets);
  ReuseCheck reuse{&cache.sockets};
  check_reuse(h, reuse);

  t.effective_url = hop.url;
  CURLcode rc = run_on(cache, h);
  // At most one retry, on the same handle. The error buffer is cleared so the first attempt's text
  // cannot mix into the second's.
  if (reuse.take_refusal(rc)) {
    errbuf[0] = '\0';
    rc = run_on(cache, h);
  }
  t.easy = nullptr;  // no callback comes any more; the handle goes with this hop
  if (rc != CURLE_OK) return classify(rc, t, errbuf);
  // libcurl ends a transfer whose site closed the connection inside the head without an error.
  if (!t.head.complete) return HttpError{TransportError::Other, "the answer's head was cut off"};
  cache.sockets.head_arrived(h);
  return true;
}

// Runs the request with redirects followed by hand. `make` prepares a fresh Transfer per hop.
template <typename Make>
HttpResult<Transfer> run_with_redirects(ConnectionCache& cache, const HttpClientOptions& opt,
                                        const HttpRequest& req, Make make) {
  // Holds every URL requested so far, in order; allow_redirect receives it.
  std::vector<std::string> visited;
  std::string method = req.method.empty() ? "GET" : req.method;
  std::string url = url_with_query(req);
  HttpHeaders headers = req.headers;
  std::string body = req.body;
  // Fixed at the first URL. Headers are edited in place across hops, so credentials removed for
  // one hop stay removed even if a later hop comes back to the first origin.
  const std::string first_origin = origin_of(url);
  // The loop has no bound of its own; it ends because follow refuses once hop reaches
  // max_redirects. With max_redirects 2, hops 0 and 1 may follow, and a redirect from hop 2 is
  // returned as the answer.
  for (int hop = 0;; ++hop) {
    visited.push_back(url);
    std::optional<std::string> next;
    Transfer t = make();
    // Runs inside on_header while perform_hop is under way. It sees this hop's url and sets next
    // only when it answers true.
    t.follow = [&](int status, const HttpHeaders& hs) {
      if (hop >= opt.max_redirects || !is_redirect_status(status)) return false;
      auto location = header_value(hs, "Location");
      if (!location) return false;
      auto target = resolve_url(url, *location);
      if (!target) return false;
      if (opt.allow_redirect && !opt.allow_redirect(*target, visited)) return false;
      next = *target;
      return true;
    };
    Hop current{method, url, &headers, &body};
    auto r = perform_hop(cache, opt, current, t);
    if (!r.ok()) return r.error();
    // Both checks are needed: following is true only when next was set by the same call.
    if (!t.following || !next) return t;
    const int status = t.head.status;
    // 303 always switches to GET, keeping HEAD as HEAD, while 301 and 302 switch only from POST;
    // 307 and 308 keep method and body. For example, POST answered by 302 becomes GET, with the
    // body and its Content-Type and Content-Length removed.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.clear();
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const HttpHeader& x) {
                                     return iequals(x.name, "Content-Type") ||
                                            iequals(x.name, "Content-Length");
                                   }),
                    headers.end());
    }
    // Credentials never travel to another origin.
    if (origin_of(*next) != first_origin) {
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const HttpHeader& x) {
                                     return iequals(x.name, "Authorization") ||
                                            iequals(x.name, "Cookie") ||
                                            iequals(x.name, "Proxy-Authorization");
                                   }),
                    headers.end());
    }
    url = *next;
  }
}

}  // namespace

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return send_whole(options_, request);
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request,
                                          std::chrono::milliseconds total_timeout) const {
  // A copy, so the client's own options stay untouched for other callers.
  HttpClientOptions opt = options_;
  opt.total_timeout = total_timeout;
  return send_whole(opt, request);
}

HttpResult<HttpResponse> HttpClient::send_whole(const HttpClientOptions& options,
                                                const HttpRequest& request) const {
  // Each request holds a whole cache, so concurrent requests never share a multi handle.
  auto cache = pool_->acquire();
  if (!cache) return HttpError{TransportError::Other, "curl_multi_init failed"};
  // A fresh Transfer per hop keeps the redirect's flags, head and body out of the next hop.
  auto r = run_with_redirects(*cache, options, request, [&] {
    Transfer t;
    t.cap = request.body_cap;
    t.stop = request.stop;
    t.owner_stop = options.stop;
    return t;
  });
  pool_->release(std::move(cache), r.ok());
  if (!r.ok()) return r.error();
  auto& t = r.value();
  return HttpResponse{t.head.status, std::move(t.head.headers), std::move(t.body),
                      std::move(t.effective_url)};
}

HttpResult<HttpResponseHead> HttpClient::send_streaming(const HttpRequest& request,
                                                        const HttpStreamHandlers& handlers) const {
  auto cache = pool_->acquire();
  if (!cache) return HttpError{TransportError::Other, "curl_multi_init failed"};
  // body_cap is left unset: on_body returns before the cap check in stream mode, so the cap never
  // applies.
  auto r = run_with_redirects(*cache, options_, request, [&] {
    Transfer t;
    t.stream = &handlers;
    t.stop = request.stop;
    t.owner_stop = options_.stop;
    return t;
  });
  pool_->release(std::move(cache), r.ok());
  if (!r.ok()) return r.error();
  auto& t = r.value();
  // The body already went to the handlers, so only the final head is returned.
  return HttpResponseHead{t.head.status, std::move(t.head.headers), std::move(t.effective_url)};
}

}  // namespace qiro
