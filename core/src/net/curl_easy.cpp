/*
 * Holds the libcurl setup shared by blocking and looped transfers. setup_easy checks the headers,
 * builds the header list, sets the easy handle's options and hands the list back for the caller to
 * keep. HeadReader takes libcurl's header lines one at a time and keeps the final head. curl_error
 * sorts a failure code into a transport error kind.
 */
#include "net/curl_easy.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace qiro {

namespace {

// A header the client refuses to send: a bad name, or a value with control characters
// (which would otherwise let a value smuggle in further header lines).
bool header_is_sendable(const HttpHeader& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  for (unsigned char c : h.value) {
    // Tab is the one control byte a value may hold; bytes from 0x80 up pass.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return iequals(h.name, name); });
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResult<CurlSlist> setup_easy(CURL* h, const EasyRequest& r, char* errbuf) {
  for (const auto& hd : r.headers) {
    // Every header is checked before any option is set, so a refused request leaves the handle
    // untouched.
    if (!header_is_sendable(hd))
      return HttpError{TransportError::Other, "invalid header " + hd.name};
  }
  const std::string_view method = r.method.empty() ? std::string_view("GET") : r.method;
  CurlSlist list;
  auto add = [&](const std::string& line) {
    // curl_slist_append answers the same list's head, so release comes first to keep reset from
    // freeing it; a failed append leaves the line out.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      list.release();
      list.reset(next);
    }
  };
  for (const auto& hd : r.headers)
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  // A bare "Expect:" keeps libcurl from adding Expect: 100-continue, as the bare "Content-Type:"
  // below drops the type libcurl gives a POST body.
  add("Expect:");
  const bool with_body =
      !r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (with_body && !has_header(r.headers, "Content-Type")) add("Content-Type:");

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  if (r.total_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  }
  // GET with a body falls to the last branch and goes out as a custom GET with fields; HEAD
  // ignores any body.
  if (method == "GET" && !with_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (with_body) {
      // The size comes first so the body is sent by length, NUL bytes included; POST, PUT and
      // PATCH get it even when empty.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    }
    const std::string custom(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  return list;
}

namespace {

// The status libcurl took from the head it read last.
int response_code(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

}  // namespace

bool HeadReader::line(std::string_view text, CURL* easy) {
  if (text.empty() || complete) return false;
  // Before the first head or after an interim head's blank line, any line counts as a status line
  // and starts the head afresh.
  if (phase_ != Phase::in_head) {
    // A status line: a new head, in place of an interim one read before.
    phase_ = Phase::in_head;
    headers.clear();
    return false;
  }
  if (text == "\r\n" || text == "\n") {
    status = response_code(easy);
    if (status >= 100 && status <= 199) {
      phase_ = Phase::after_interim_head;
      return false;
    }
    complete = true;
    return true;
  }
  // A folded line joins the previous header with one space: "X: a" then " b" gives "a b"; with no
  // header yet it is read as an ordinary line.
  if ((text.front() == ' ' || text.front() == '\t') && !headers.empty()) {
    headers.back().value += " ";
    headers.back().value += trim_ows(text);
    return false;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  headers.push_back({std::string(trim_ows(text.substr(0, colon))),
                     std::string(trim_ows(text.substr(colon + 1)))});
  return false;
}

bool HeadReader::body_began(CURL* easy) {
  if (complete) return true;
  if (phase_ == Phase::before_first_head) return false;
  status = response_code(easy);
  complete = true;
  return true;
}

HttpError curl_error(CURLcode rc, const char* errbuf) {
  std::string detail =
      errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
      return {TransportError::Cancelled, detail};
    case CURLE_OPERATION_TIMEDOUT:
      return {TransportError::Timeout, detail};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {TransportError::Connect, detail};
    default:
      return {TransportError::Other, detail};
  }
}

}  // namespace qiro
