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

// Once per process, before the first handle.
void curl_global_once();

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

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

// libcurl's header lines gathered into the head of the final answer; an interim (1xx) head is
// replaced by the one that follows it.
struct HeadReader {
  int status = 0;
  HttpHeaders headers;
  bool complete = false;

  // Takes one line as libcurl hands it over; true when it ended the head of a final answer.
  bool line(std::string_view text);
};

// The kind of a failed transfer from libcurl's code and error buffer.
HttpError curl_error(CURLcode rc, const char* errbuf);

}  // namespace qiro
