/*
 * Checks a remote JSON update manifest for this machine and installs the offered build in place of
 * the running program. check_update reads the manifest for the platform targets, compares versions
 * and leaves the offer in a PendingUpdateSlot. install_update takes the offer from that slot, so a
 * successful check must come first. It works in a fresh folder: download, minisign check of the
 * archive and of the version it names, unpack, then a rename-based swap of the executable.
 * Failures are logged in detail and answered with a short message chosen by their InstallFailure
 * kind.
 */
#include "codex/self_update.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "codex/update_rules.h"
#include "net/http_client.h"

#include <boost/json/value.hpp>

#include <fstream>
#include <system_error>

namespace qiro {
namespace json = boost::json;
namespace fs = std::filesystem;
namespace {

// The one message every failed check answers with; the cause goes only to the log.
constexpr std::string_view kCheckFailed = "暂时检查不了更新，请稍后再试。";
constexpr std::size_t kManifestCap = 1024 * 1024;
constexpr auto kProgressGap = std::chrono::milliseconds(150);

// The failure kinds of an install, each answered with its own message.
enum class InstallFailure { network, signature, other, restore_failed };

struct InstallError {
  InstallFailure kind;
  std::string text;  // for the log
  fs::path left_at;  // restore_failed: where the previous program was left
};

// Only restore_failed names a path, shown without bidirectional formatting characters so the user
// can find the moved program; other falls through to the general message after the switch.
AppError install_error(const InstallError& e) {
  switch (e.kind) {
    case InstallFailure::network:
      return app_error(code::kNetwork, "下载更新没有成功，请检查网络后再试。");
    case InstallFailure::signature:
      return app_error(code::kInvalidInput,
                       "更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。");
    case InstallFailure::restore_failed:
      return app_error_owned(code::kIo, "更新没有装上，原来的程序被留在了这里：" +
                                            shown_text(path_display_string(e.left_at)) +
                                            "。请把它拖回“应用程序”。");
    case InstallFailure::other:
      break;
  }
  return app_error(code::kIo, "更新没有装上。现在这个版本可以照常使用，可以稍后再试。");
}

void log_step_failure(const std::function<void(std::string_view)>& log, std::string_view label,
                      std::string_view text) {
  if (log) log(std::string(label) + "失败 " + std::string(text));
}

// What the manifest says, or why it could not be read. `missing_platform` is not a failure:
// the manifest simply has nothing for this machine.
struct ManifestRead {
  std::optional<PendingUpdate> entry;
  bool missing_platform = false;
  std::string error;
};

// The targets are tried in order and the first one present in platforms wins. A present but
// malformed entry fails the read at once rather than falling back to a later target. Example: with
// targets darwin-aarch64 then darwin-aarch64-app and only the second present, its entry is used.
// When none is present the result is missing_platform, not an error.
ManifestRead read_manifest(std::string_view body, const std::vector<std::string>& targets) {
  ManifestRead r;
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) {
    r.error = "the update manifest is not a JSON object";
    return r;
  }
  const auto& o = doc->as_object();
  auto version = member_string(o, "version");
  if (!version) {
    r.error = "the update manifest has no version";
    return r;
  }
  const auto* platforms = find_member(o, "platforms");
  if (!platforms || !platforms->is_object()) {
    r.error = "the update manifest has no platforms";
    return r;
  }
  for (const auto& target : targets) {
    const auto* entry = find_member(platforms->as_object(), target);
    if (!entry) continue;
    if (!entry->is_object()) {
      r.error = "the platform entry " + target + " is not an object";
      return r;
    }
    auto url = member_string(entry->as_object(), "url");
    auto signature = member_string(entry->as_object(), "signature");
    if (!url || !signature) {
      r.error = "the platform entry " + target + " lacks url or signature";
      return r;
    }
    PendingUpdate u;
    u.version = *version;
    u.url = *url;
    u.signature = *signature;
    // Notes are kept only when something is left after removing formatting characters and
    // trimming, so blank notes read as none.
    if (auto notes = member_string(o, "notes")) {
      std::string shown = shown_text(*notes);
      if (!trim_unicode(shown).empty()) u.notes = std::move(shown);
    }
    r.entry = std::move(u);
    return r;
  }
  r.missing_platform = true;
  return r;
}

// At most two redirects are followed, and each redirect target must pass the same
// update_url_allowed rule as the package address, with the source's sandbox flag.
HttpClientOptions client_options(std::chrono::milliseconds timeout, bool sandbox,
                                 std::stop_token stop) {
  HttpClientOptions opts;
  opts.stop = std::move(stop);
  opts.connect_timeout = std::chrono::milliseconds(15'000);
  opts.total_timeout = timeout;
  opts.max_redirects = 2;
  opts.allow_redirect = [sandbox](std::string_view target, const std::vector<std::string>&) {
    return update_url_allowed(target, sandbox);
  };
  return opts;
}

std::string http_error_text(const HttpError& e) {
  return std::string(transport_error_name(e.kind)) + ": " + e.detail;
}

// Streams the archive into `into`, reporting progress at most every 150 ms plus the first time.
std::optional<InstallError> download(const UpdateSource& source, const PendingUpdate& u,
                                     const UpdateInstallDeps& deps, const fs::path& into) {
  HttpClient client(client_options(deps.timeout, source.sandbox, deps.stop));
  std::ofstream out(into, std::ios::binary | std::ios::trunc);
  if (!out) return InstallError{InstallFailure::other, "cannot create " + into.string(), {}};
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::chrono::steady_clock::time_point> last;
  int status = 0;
  HttpRequest req;
  req.url = u.url;
  req.header("Accept", "application/octet-stream");
  HttpStreamHandlers handlers;
  // A non-2xx status is recorded and the body refused; the recorded status then decides the error
  // below.
  handlers.on_head = [&](const HttpResponseHead& head) {
    status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    if (auto len = header_value(head.headers, "Content-Length")) {
      std::uint64_t n = 0;
      bool digits = !len->empty();
      for (char c : *len) {
        // Any non-digit, an empty value or a value near the 64-bit limit leaves the total unknown,
        // and progress goes on without it; "1234" gives 1234.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits) total = n;
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Answering false after a failed write stops the transfer.
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return false;
    received += chunk.size();
    auto now = deps.now();
    // The first chunk always reports; after that a report needs 150 ms since the last one, so
    // progress is throttled by time, not by bytes.
    if (!last || now - *last >= kProgressGap) {
      last = now;
      if (deps.progress) deps.progress(UpdateProgress{UpdatePhase::Downloading, received, total});
    }
    return true;
  };
  auto head = client.send_streaming(req, handlers);
  out.close();
  // The recorded status is checked before the transport result, so a refused head is reported with
  // its HTTP status whatever send_streaming answers.
  if (status != 0 && (status < 200 || status > 299)) {
    return InstallError{InstallFailure::network,
                        "Download request failed with status: " + std::to_string(status),
                        {}};
  }
  if (!head) {
    // A Cancelled transfer with the file stream in a failed state is taken as on_chunk's refusal
    // after a failed write, so it is reported as a local write error.
    if (!out && head.error().kind == TransportError::Cancelled) {
      return InstallError{InstallFailure::other, "cannot write " + into.string(), {}};
    }
    return InstallError{InstallFailure::network, http_error_text(head.error()), {}};
  }
  if (!out) return InstallError{InstallFailure::other, "cannot write " + into.string(), {}};
  return std::nullopt;
}

std::optional<InstallError> verify(const UpdateSource& source, const PendingUpdate& u,
                                   const fs::path& archive) {
  auto r = verify_minisign_file(source.key, u.signature, archive);
  if (!r.ok()) {
    // An unreadable archive file is a local failure; every other minisign failure counts as a bad
    // signature.
    auto kind = r.failure == MinisignFailure::unreadable_file ? InstallFailure::other
                                                              : InstallFailure::signature;
    return InstallError{kind, std::string(minisign_failure_text(r.failure)), {}};
  }
  // Only a signature that names this very version counts, so an old signed archive cannot be
  // served under a new version number.
  auto named = signed_version(*r.value);
  if (!named) return InstallError{InstallFailure::signature, "the signature names no version", {}};
  if (*named != u.version) {
    return InstallError{InstallFailure::signature,
                        "the signature is for version " + *named + ", not " + u.version,
                        {}};
  }
  return std::nullopt;
}

// Puts the unpacked program in place of the running one. The old copy is kept beside it until
// the new one stands, and put back when anything fails.
std::optional<InstallError> replace_program(const fs::path& unpacked, const fs::path& exe) {
  // The archive must hold a regular file with the running program's own name; symlink_status keeps
  // a link of that name from passing.
  auto fresh = unpacked / exe.filename();
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(fresh, ec))) {
    return InstallError{
        InstallFailure::other, "the archive holds no program named " + exe.filename().string(), {}};
  }
  // Both helper names are hidden files in the program's own folder, so the renames below stay
  // within one directory.
  auto staged = exe.parent_path() / ("." + exe.filename().string() + ".new");
  auto old = exe.parent_path() / ("." + exe.filename().string() + ".old");
  // Any leftover staged copy is removed before copying.
  fs::remove(staged, ec);
  fs::copy_file(fresh, staged, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return InstallError{InstallFailure::other, "cannot stage the new program: " + ec.message(), {}};
  fs::permissions(staged, fs::perms(0755), ec);
  fs::remove(old, ec);
  // From here the program's own path is empty until the staged copy is renamed into it.
  fs::rename(exe, old, ec);
  if (ec) {
    fs::remove(staged, ec);
    return InstallError{
        InstallFailure::other, "cannot move the old program aside: " + ec.message(), {}};
  }
  fs::rename(staged, exe, ec);
  // When placing fails, the old copy is renamed back and the staged copy removed. If that clean-up
  // reports an error, the error carries the .old path so the message can tell the user where the
  // program now lies.
  if (ec) {
    auto why = ec.message();
    std::error_code back;
    fs::rename(old, exe, back);
    fs::remove(staged, back);
    if (back) {
      return InstallError{InstallFailure::restore_failed,
                          "cannot place the new program (" + why + ") nor put the old one back",
                          old};
    }
    return InstallError{InstallFailure::other, "cannot place the new program: " + why, {}};
  }
  // The new program stands, so the old copy is no longer needed; a failure to remove it is
  // ignored.
  fs::remove(old, ec);
  return std::nullopt;
}

}  // namespace

std::optional<UpdateSource> make_update_source(std::string manifest_url, bool sandbox,
                                               std::string_view pubkey) {
  // A blank or unparsable public key gives no source, so without a key nothing can be checked or
  // installed.
  if (trim_ascii(pubkey).empty()) return std::nullopt;
  auto key = parse_minisign_public_key(pubkey);
  if (!key.ok()) return std::nullopt;
  return UpdateSource{std::move(manifest_url), sandbox, *key.value};
}

std::optional<PendingUpdate> PendingUpdateSlot::get() const {
  std::lock_guard lock(mutex_);
  return update_;
}

void PendingUpdateSlot::set(std::optional<PendingUpdate> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

UpdateInfo update_info(const PendingUpdate& u) {
  return UpdateInfo{u.version, u.current, u.notes};
}

// Order matters: read_manifest takes the first of these that is present in the manifest.
std::vector<std::string> update_platform_targets() {
#if defined(__APPLE__) && defined(__aarch64__)
  return {"darwin-aarch64", "darwin-aarch64-app"};
#elif defined(__aarch64__)
  return {"linux-aarch64", "linux-aarch64-tar"};
#else
  return {"linux-x86_64", "linux-x86_64-tar"};
#endif
}

Result<std::optional<PendingUpdate>> check_update(const UpdateSource& source,
                                                  const UpdateCheckDeps& deps,
                                                  PendingUpdateSlot& pending) {
  // The running version is checked before any request, since without it no offer can be compared.
  auto running = parse_semver(deps.current_version);
  if (!running) {
    log_step_failure(deps.log, "准备检查更新",
                     "the running version is not a version: " + deps.current_version);
    return app_error(code::kNetwork, kCheckFailed);
  }
  HttpClientOptions opts = client_options(deps.timeout, source.sandbox, deps.stop);
  // The connect timeout never exceeds the whole check's timeout.
  opts.connect_timeout = std::min(opts.connect_timeout, deps.timeout);
  HttpClient client(opts);
  HttpRequest req;
  req.url = source.manifest_url;
  req.body_cap = kManifestCap;
  req.header("Accept", "application/json");
  auto resp = client.send(req);
  std::string failure;
  ManifestRead manifest;
  if (!resp) {
    failure = http_error_text(resp.error());
  } else if (resp->status < 200 || resp->status > 299) {
    failure = "the update manifest answered with status " + std::to_string(resp->status);
  } else {
    manifest = read_manifest(resp->body, deps.targets);
    failure = manifest.error;
  }
  if (!failure.empty()) {
    log_step_failure(deps.log, "检查更新", failure);
    return app_error(code::kNetwork, kCheckFailed);
  }
  // A manifest without this machine's platform, an offer that does not differ from the running
  // version, or a disallowed package address each clear the slot and answer with no update rather
  // than an error.
  if (manifest.missing_platform) {
    pending.set(std::nullopt);
    return std::optional<PendingUpdate>();
  }
  auto offered = parse_semver(manifest.entry->version);
  if (!offered) {
    log_step_failure(deps.log, "检查更新",
                     "the manifest's version is not a version: " + manifest.entry->version);
    return app_error(code::kNetwork, kCheckFailed);
  }
  if (!update_version_differs(*offered, *running)) {
    pending.set(std::nullopt);
    return std::optional<PendingUpdate>();
  }
  if (!update_url_allowed(manifest.entry->url, source.sandbox)) {
    if (deps.log) deps.log("检查更新：更新包的地址不合规矩，已忽略");
    pending.set(std::nullopt);
    return std::optional<PendingUpdate>();
  }
  // The running version goes with the offer so update_info can show both.
  manifest.entry->current = deps.current_version;
  pending.set(manifest.entry);
  return manifest.entry;
}

Result<fs::path> install_update(const UpdateSource& source, const UpdateInstallDeps& deps,
                                PendingUpdateSlot& pending) {
  auto update = pending.get();
  if (!update) return app_error(code::kNotFound, "没有待安装的更新，请先检查更新。");
  // A translocated program is refused before anything is downloaded, with a message asking to move
  // the app into Applications first.
  if (!deps.executable.empty() && is_translocated(deps.executable)) {
    return app_error(code::kIo, "请先把 Qiro 拖进“应用程序”文件夹，从那里重新打开，再来更新。");
  }
  auto fail = [&](const InstallError& e) -> Result<fs::path> {
    log_step_failure(deps.log, "安装更新", e.text);
    return install_error(e);
  };
  if (deps.executable.empty()) {
    return fail({InstallFailure::other, "the running program's path is unknown", {}});
  }
  std::error_code ec;
  auto work = deps.work_dir / ("update-" + random_hex(6));
  fs::create_directories(work, ec);
  if (ec)
    return fail(
        {InstallFailure::other, "cannot create " + work.string() + ": " + ec.message(), {}});
  // The work folder and everything in it are removed on every return, success included; by then
  // the new program has already been copied out of it.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{work};

  auto archive = work / "update.tar.gz";
  if (auto e = download(source, *update, deps, archive)) return fail(*e);
  // Downloading is over; the rest reports one Installing phase without byte counts.
  if (deps.progress) deps.progress(UpdateProgress{UpdatePhase::Installing, 0, std::nullopt});
  // The archive is trusted only once its signature and the version it names check out; only
  // then is it unpacked.
  if (auto e = verify(source, *update, archive)) return fail(*e);
  auto unpacked = work / "unpacked";
  fs::create_directories(unpacked, ec);
  if (auto st = deps.unpack(archive, unpacked); !st) {
    return fail({InstallFailure::other, "cannot unpack the archive: " + st.error().message, {}});
  }
  if (auto e = replace_program(unpacked, deps.executable)) return fail(*e);
  // The slot is cleared only after the swap, so a failed install can be retried with the same
  // offer.
  pending.set(std::nullopt);
  if (deps.log) deps.log("已更新到 " + update->version + "，重新打开");
  // The path of the replaced executable is returned for reopening the program.
  return deps.executable;
}

}  // namespace qiro
