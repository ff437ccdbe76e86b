#include "fakes/fake_release_store.h"

#include "base/text.h"

#include <boost/json.hpp>

#include <optional>

namespace qiro::test {
namespace {

// N of "bytes=N-"; nothing for any other form.
std::optional<std::size_t> range_start(const std::string& value) {
  // Example: "bytes=100-" has 10 characters, so substr(6, 3) gives "100". "bytes=-" leaves no
  // digits, and "bytes=0-99" does not end in '-', so both yield nothing.
  if (value.rfind("bytes=", 0) != 0 || value.empty() || value.back() != '-') return std::nullopt;
  std::string digits = value.substr(6, value.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::stoull(digits));
}

}  // namespace

FakeReleaseStore::FakeReleaseStore() {
  // The manifest is read under the lock on each request, so set_manifest takes effect on the next
  // fetch.
  server_.route("GET", "/rel/codex.json", [this](const RecordedRequest&) {
    std::lock_guard lock(mu_);
    return Reply::json(200, manifest_);
  });
}

void FakeReleaseStore::put_file(const std::string& file, const std::string& bytes) {
  // bytes is captured by copy, so the caller's string may go away afterwards. The switch is copied
  // out under the lock, and the reply is built without holding it.
  server_.route("GET", package_path(file), [this, bytes](const RecordedRequest& r) {
    bool honour = false;
    {
      std::lock_guard lock(mu_);
      honour = honour_range_;
    }
    auto range = r.header("range");
    // With no Range header, or with ranges switched off, the whole file goes out with 200.
    if (!range || !honour) return Reply::text(200, bytes, "application/octet-stream");
    auto start = range_start(*range);
    if (!start || *start >= bytes.size()) {
      return Reply::text(416, "").header("Content-Range",
                                         "bytes */" + std::to_string(bytes.size()));
    }
    // Example: a 10-byte file asked for "bytes=4-" gets bytes 4 to 9 and "Content-Range: bytes
    // 4-9/10".
    return Reply::text(206, bytes.substr(*start), "application/octet-stream")
        .header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                     std::to_string(bytes.size() - 1) + "/" +
                                     std::to_string(bytes.size()));
  });
}

void FakeReleaseStore::publish(const std::string& version, const std::string& file,
                               const std::string& bytes, const std::vector<std::string>& extra_urls,
                               const std::string& mirror) {
  put_file(file, bytes);
  boost::json::array urls{boost::json::value("pkg/" + file)};
  for (const auto& u : extra_urls) urls.push_back(boost::json::value(u));
  boost::json::object pkg{{"version", version},
                          {"file", file},
                          {"size", bytes.size()},
                          {"sha256", sha256_hex(bytes)},
                          {"urls", urls}};
  // The package sits under the key "mac-arm64". mirror is spliced in as raw text, so it must
  // already be a JSON value.
  std::string text = R"({"schema":1,"codex":{"mac-arm64":)" + boost::json::serialize(pkg) + "}";
  if (!mirror.empty()) text += R"(,"mirror":)" + mirror;
  text += "}";
  set_manifest(std::move(text));
}

void FakeReleaseStore::set_manifest(std::string body) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(body);
}

void FakeReleaseStore::set_honour_range(bool honour) {
  std::lock_guard lock(mu_);
  honour_range_ = honour;
}

}  // namespace qiro::test
