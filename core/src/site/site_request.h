#pragma once
// The request layer of the relay site's REST API: request builders with the launcher's headers,
// the reply-envelope checkers and the mapping of failures to AppError. Every site call of every
// subsystem goes through here.

#include "base/app_error.h"
#include "base/json.h"
#include "net/http_client.h"
#include "site/site_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

// A built request and the client that sends it (the context's site client).
struct SiteRequest {
  const HttpClient* client = nullptr;
  HttpRequest http;

  SiteRequest& query(std::string name, std::string value) {
    http.query.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  SiteRequest& json_body(const json::value& body);
  SiteRequest& header(std::string name, std::string value) {
    http.header(std::move(name), std::move(value));
    return *this;
  }
};

// The envelope's data and the response headers (only the log-in reads the headers). A member
// given twice in the reply counts once (the last one); a reader whose record must not repeat a
// member asks `place`.
struct SiteReply {
  json::value data;
  HttpHeaders headers;
  JsonPlace place;  // of data
};

// Cap of a site reply body; a larger one counts as an unreadable answer.
inline constexpr std::size_t kSiteBodyCap = 8u * 1024 * 1024;

// origin + path, with Accept, Accept-Language and User-Agent.
SiteRequest site_request(const SiteContext& site, std::string_view method, std::string_view path);
// site_request plus Cookie "session=<cookie>" and New-Api-User.
SiteRequest authed_request(const SiteContext& site, std::string_view method, std::string_view path,
                           const Session& session);

// Sends and checks the {success, message, data} envelope.
Result<SiteReply> send_and_check(const SiteRequest& request);
// Sends and answers the whole JSON body; only an object whose "success" is false fails.
Result<JsonDocument> send_and_check_json(const SiteRequest& request);

// The reply envelope. Nothing when the body is not one (which includes a body that names
// "success", "message" or "data" twice).
struct Envelope {
  bool success = false;
  std::string message;
  json::value data;
  JsonPlace data_place;
};
std::optional<Envelope> parse_envelope(std::string_view body);

// Status and body of an answer that could be read -> the checks of send_and_check after the
// transfer (exposed for the error-mapping table).
Result<SiteReply> check_envelope_reply(int status, std::string_view body, HttpHeaders headers);
Result<JsonDocument> check_json_reply(int status, std::string_view body);

// A failure of the transfer itself, with the status when the head had arrived.
AppError site_transport_error(const HttpError& e);

// The "success": false message rule: the code is unauthorized when the message holds "未登录"
// or "access token", else server; an empty message becomes "操作没有成功。".
AppError site_failure(std::string_view message);

std::string i64_text(std::int64_t n);

// Query pairs of /api/log/self and /api/log/self/stat.
std::vector<std::pair<std::string, std::string>> usage_log_query(std::int64_t start,
                                                                 std::int64_t end,
                                                                 std::string_view model_name,
                                                                 std::string_view token_name);

}  // namespace qiro
