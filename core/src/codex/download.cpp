/*
 * Downloads the Codex package named by the release manifest into the app's downloads folder,
 * resuming from a partial file and checking its SHA-256 before giving it the final name.
 * download_codex holds the shared busy flag for the whole run; download_steps fetches the manifest
 * and prepares the folder; run_download reuses an already verified file or walks the URLs, up to
 * three attempts each; run_attempt makes one plain or ranged request and streams chunks into the
 * partial file through FileOut. Cancelling is polled through the shared atomic flag between
 * attempts and on each chunk.
 */
#include "codex/download.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kBusy = "已经在下载了，请稍等。";
constexpr std::string_view kNoPackage =
    "现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。";
constexpr std::string_view kCancelled = "已取消下载。下次会从断的地方接着下。";
constexpr std::string_view kMismatch =
    "下载下来的文件和登记的不一样（可能被改过，或者下载出了错），已经删掉。请重试。";
constexpr std::string_view kBadRange = "下载处返回的内容对不上，请重试。";
constexpr std::string_view kTooLong = "下载处给的文件比登记的大，已经停下。请稍后重试。";
constexpr std::string_view kCutShort = "下载中断了，再试一次会从断的地方接着下。";
constexpr std::string_view kAction = "下载 Codex 安装包";
constexpr int kAttemptsPerUrl = 3;
constexpr auto kReportGap = std::chrono::milliseconds(200);

AppError cancelled() {
  return app_error(code::kCancelled, kCancelled);
}

// The flag is optional; without one a download is never cancelled.
bool cancel_requested(const DownloadDeps& d) {
  return d.cancel && d.cancel->load(std::memory_order_acquire);
}

void report(const DownloadDeps& d, std::uint64_t received, std::uint64_t total) {
  if (d.progress) d.progress(received, total);
}

// The size of a regular file; 0 when missing or not a regular file.
std::uint64_t regular_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

class FileOut {
 public:
  ~FileOut() { close(); }
  Status open(const fs::path& p, bool append) {
    // Append resumes a partial file; otherwise an existing file is truncated. The 0666 mode is
    // reduced by the process umask.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(p.c_str(), flags, 0666);
    if (fd_ < 0) return io_error_errno(errno);
    return {};
  }
  Status write(std::string_view data) {
    // write may store fewer bytes than asked, so the loop writes the remainder and retries on
    // EINTR.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error_errno(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

enum class HeadVerdict { Use, RetryWithoutRange, Fail };

// One attempt on one address: at most two requests (the second after a 416 to a range).
Status run_attempt(const DownloadDeps& d, const ReleasePackage& pkg, const std::string& url,
                   const fs::path& part) {
  // The partial file's size is the resume point; a partial larger than the package cannot be a
  // prefix of it, so it is discarded. At full size no request is made and run_download then checks
  // its hash.
  std::uint64_t offset = regular_size(part);
  if (offset > pkg.size) {
    remove_quietly(part);
    offset = 0;
  }
  if (offset == pkg.size) return {};

  for (int request = 0; request < 2; ++request) {
    HttpRequest req;
    req.url = url;
    req.header("user-agent", d.store.user_agent);
    if (offset > 0) req.header("range", "bytes=" + std::to_string(offset) + "-");

    FileOut out;
    std::optional<AppError> failure;
    bool delete_part = false;
    bool retry = false;
    std::optional<Steady::time_point> last_report;
    bool first_chunk = true;

    HttpStreamHandlers h;
    h.on_head = [&](const HttpResponseHead& head) {
      // A 200 carries the whole file, so writing restarts at 0 and the partial is truncated
      // instead of appended to.
      if (head.status == 200) {
        offset = 0;
      } else if (head.status == 206) {
        auto range = header_value(head.headers, "content-range");
        bool visible = range.has_value();
        if (range) {
          // A content-range holding control or non-ASCII characters is refused like a missing one.
          for (unsigned char c : *range) {
            if (c != '\t' && (c < 0x20 || c > 0x7E)) visible = false;
          }
        }
        auto start = visible ? parse_content_range_start(*range) : std::nullopt;
        // The 206 must start exactly at the resume offset, or appended bytes would land in the
        // wrong place; on a mismatch the partial is deleted.
        if (!start || *start != offset) {
          delete_part = true;
          failure = app_error(code::kServer, kBadRange);
          return false;
        }
      } else if (head.status == 416 && request == 0 && offset > 0) {
        retry = true;
        return false;
      } else {
        failure = app_error_owned(
            code::kServer, "下载处暂时取不到安装包（HTTP " + std::to_string(head.status) + "）。");
        return false;
      }
      // The file is opened only after the head is accepted, so a refused answer never truncates
      // the partial.
      if (auto s = out.open(part, offset > 0); !s.ok()) {
        failure = s.error();
        return false;
      }
      report(d, offset, pkg.size);
      last_report.reset();
      return true;
    };
    h.on_chunk = [&](std::string_view chunk) {
      if (cancel_requested(d)) {
        failure = cancelled();
        return false;
      }
      // offset counts the bytes written so far; passing pkg.size means the source sends more than
      // the manifest lists, and the partial is removed.
      offset += chunk.size();
      if (offset > pkg.size) {
        delete_part = true;
        failure = app_error(code::kServer, kTooLong);
        return false;
      }
      if (auto s = out.write(chunk); !s.ok()) {
        failure = s.error();
        return false;
      }
      const auto now = d.store.clock->now();
      // The first chunk is always reported, later ones only once kReportGap (200 ms) has passed
      // since the previous report.
      if (first_chunk || !last_report || now - *last_report >= kReportGap) {
        report(d, offset, pkg.size);
        last_report = now;
      }
      first_chunk = false;
      return true;
    };

    auto result = d.store.client->send_streaming(req, h);
    out.close();
    if (retry) {
      remove_quietly(part);
      offset = 0;
      continue;
    }
    if (delete_part) remove_quietly(part);
    if (failure) return *failure;
    if (!result.ok()) return map_download_error(result.error());
    report(d, offset, pkg.size);
    // A transfer that ended cleanly short of the full size keeps its partial for the next attempt.
    if (offset == pkg.size) return {};
    return app_error(code::kNetwork, kCutShort);
  }
  // Only reached when the second request was answered 416 too, which the head check refuses;
  // kept as a plain failure for safety.
  return app_error(code::kServer, "下载处暂时取不到安装包（HTTP 416）。");
}

// Walks the addresses and attempts; answers the final file's path.
Result<fs::path> run_download(const DownloadDeps& d, const ReleasePackage& pkg,
                              const fs::path& folder) {
  const fs::path final_file = folder / pkg.file;
  const fs::path part = folder / (pkg.file + std::string(kPartialSuffix));
  QIRO_TRY(guard_sandbox_write(d.paths, final_file));
  QIRO_TRY(guard_sandbox_write(d.paths, part));

  if (regular_size(final_file) == pkg.size) {  // the size is at least 1: a file is there
    QIRO_ASSIGN(auto digest, file_sha256(final_file));
    // The stored digest is compared in lower case with the manifest's sha256; on a match the other
    // files in the folder are removed and nothing is downloaded.
    if (to_lower_ascii(digest) == pkg.sha256) {
      remove_other_downloads(folder, final_file);
      report(d, pkg.size, pkg.size);
      return final_file;
    }
  }
  // Every regular file but the partial is removed before downloading, including a final file whose
  // hash did not match.
  remove_other_downloads(folder, part);

  std::optional<AppError> last_error;
  for (const auto& url : pkg.urls) {
    for (int attempt = 0; attempt < kAttemptsPerUrl; ++attempt) {
      if (cancel_requested(d)) return cancelled();
      // The partial's size before the attempt tells whether it grew; only an attempt that made
      // progress earns another try at the same URL.
      const std::uint64_t before = regular_size(part);
      auto outcome = run_attempt(d, pkg, url, part);
      if (outcome.ok()) {
        QIRO_ASSIGN(auto digest, file_sha256(part));
        // A complete file with the wrong digest is deleted, and the next URL starts again from
        // zero.
        if (digest != pkg.sha256) {
          remove_quietly(part);
          last_error = app_error(code::kInvalidInput, kMismatch);
          break;
        }
        std::error_code ec;
        fs::rename(part, final_file, ec);
        if (ec) return io_error(ec);
        report(d, pkg.size, pkg.size);
        return final_file;
      }
      // Cancelling ends the whole download at once instead of moving on to the next attempt.
      if (outcome.error().code == code::kCancelled) return outcome.error();
      last_error = outcome.error();
      if (regular_size(part) <= before) break;  // no progress: next address
    }
  }
  return last_error ? *last_error : app_error(code::kNetwork, kCutShort);
}

Result<PackageEntry> download_steps(const DownloadDeps& d) {
  // The cancel flag is cleared first, so a cancel left over from an earlier run does not stop this
  // one.
  if (d.cancel) d.cancel->store(false, std::memory_order_release);
  auto manifest = fetch_release_manifest(d.store, false);
  if (!manifest || !manifest->package) return app_error(code::kNotFound, kNoPackage);
  if (cancel_requested(d)) return cancelled();
  const fs::path folder = download_folder(d.paths.app_home);
  QIRO_TRY(guard_sandbox_write(d.paths, folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  QIRO_ASSIGN(auto file, run_download(d, *manifest->package, folder));
  // The verified file stays in place for the next run even when the cancel came late.
  if (cancel_requested(d)) return cancelled();
  return describe_package(file, PackageSource::Downloaded);
}

}  // namespace

fs::path download_folder(const fs::path& app_home) {
  return app_home / "downloads.noindex";
}

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
  // Accepts "bytes" followed by a number, with optional spaces and a plus sign: "bytes
  // 1000-1999/5000" gives 1000; a missing or non-digit start gives nothing.
  value = trim_ascii(value);
  if (!starts_with(value, "bytes")) return std::nullopt;
  value = trim_ascii(value.substr(5));
  value = trim_ascii(value.substr(0, value.find('-')));
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<std::string> file_sha256(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error_errno(errno);
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return app_error(code::kIo, "核对下载的文件时出错。");
  }
  std::vector<char> block(kHashBlock);
  while (true) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_errno(errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex_lower(digest, len);
}

void remove_other_downloads(const fs::path& folder, const fs::path& keep) {
  // Only regular files are removed; folders stay, and removal errors are ignored.
  for (const auto& entry : list_folder(folder).entries) {
    std::error_code e;
    if (entry.path() != keep && fs::is_regular_file(entry.path(), e)) fs::remove(entry.path(), e);
  }
}

Result<PackageEntry> download_codex(const DownloadDeps& d) {
  // exchange sets the flag and returns its old value, so a second caller while a download runs
  // gets the busy error.
  if (d.busy && d.busy->exchange(true)) {
    AppError e = app_error(code::kInvalidInput, kBusy);
    log_error(d.paths, kAction, e);
    return e;
  }
  // Release clears the busy flag whenever download_codex leaves after taking it.
  struct Release {
    std::atomic<bool>* flag;
    ~Release() {
      if (flag) flag->store(false);
    }
  } release{d.busy};
  auto r = download_steps(d);
  if (!r.ok() && r.error().code != code::kCancelled) log_error(d.paths, kAction, r.error());
  return r;
}

}  // namespace qiro
