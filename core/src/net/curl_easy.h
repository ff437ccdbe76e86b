#pragma once
// What every libcurl transfer of the launcher sets and reads the same way, whether it runs
// blocking (HttpClient) or on an event loop (CurlLoop): the request options of an easy handle,
// the head of the answer gathered from libcurl's header lines, and the meaning of its error codes.

#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace qiro {

// Header names compare without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
// A header value without the blanks around it (and the line end libcurl leaves on it).
std::string_view trim_ows(std::string_view s);

// Once per process, before the first handle.
void curl_global_once();

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlEasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
// An easy handle serves one transfer only. libcurl 7.88 keeps, in a handle that served an answer,
// a pointer to that answer's last header after freeing it, and joins a folded first header line
// of the next answer onto it (curl_easy_reset does not clear it): a site could make the launcher
// write to freed memory. A fresh handle per transfer reads such a line as libcurl reads it on
// any first transfer. Connections are kept by the multi handle's cache, not by the easy handle.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// One request as an easy handle sends it. Nothing here is copied by libcurl except the URL and
// method: the body and the headers must outlive the transfer.
struct EasyRequest {
  std::string_view method;  // empty: GET
  const std::string& url;
  const HttpHeaders& headers;
  const std::string& body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
};

// Sets the URL, method and body, the header list, the allowed protocols, the proxy rules and
// the time-outs; redirects are never followed by libcurl and no signals are used. `errbuf`
// (CURL_ERROR_SIZE bytes) receives libcurl's description of a failure. The callbacks are the
// caller's. Answers the header list, which must live as long as the transfer; fails (Other)
// on a header that must not be sent.
HttpResult<CurlSlist> setup_easy(CURL* h, const EasyRequest& request, char* errbuf);

// libcurl's header lines gathered into the head of the final answer, read as libcurl read them:
// a head starts with its status line (the first line, or the first after an interim 1xx head's
// blank line), its status is the number libcurl took from that line, and once the final head is
// complete later lines (trailers) change neither the status nor the headers.
class HeadReader {
 public:
  int status = 0;
  HttpHeaders headers;
  bool complete = false;  // the final head was taken

  // Takes one line as libcurl hands it over for `easy`; true when the line ended the head of a
  // final answer.
  bool line(std::string_view text, CURL* easy);
  // The body began although no blank line ended a final head: libcurl took the head read last
  // for the final one (an unasked 101). True when that is so; false when no head was read.
  bool body_began(CURL* easy);

 private:
  enum class Phase { before_first_head, in_head, after_interim_head };
  Phase phase_ = Phase::before_first_head;
};

// The kind of a failed transfer from libcurl's code and error buffer.
HttpError curl_error(CURLcode rc, const char* errbuf);

}  // namespace qiro
