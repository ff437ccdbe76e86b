#pragma once
// The launcher's own update: reading the update manifest, deciding whether it offers an update,
// downloading the signed archive, verifying it, unpacking it and putting the new program in
// place of the running one, with the old copy kept until the new one stands.

#include "base/app_error.h"
#include "base/json_record.h"
#include "codex/minisign.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qiro {

class HttpClient;

// Where updates come from; absent when the build has no updater key or no release address, or
// the manifest address is not allowed.
struct UpdateSource {
  std::string manifest_url;  // the release base followed by "/latest.json"
  bool sandbox = false;
  MinisignPublicKey key;
};
// The manifest address has passed update_url_allowed; answers nothing when the key is blank or
// malformed.
std::optional<UpdateSource> make_update_source(std::string manifest_url, bool sandbox,
                                               std::string_view pubkey);

// An update the manifest offers.
struct PendingUpdate {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The pending update between a check and an install, under a mutex of its own.
class PendingUpdateSlot {
 public:
  std::optional<PendingUpdate> get() const;
  void set(std::optional<PendingUpdate> update);

 private:
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> update_;
};

// What check_update answers about an offered update.
struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(UpdateInfo, (), (version, current, notes))
UpdateInfo update_info(const PendingUpdate& u);

enum class UpdatePhase { Downloading, Installing };
BOOST_DESCRIBE_ENUM(UpdatePhase, Downloading, Installing)

// The payload of "update-progress".
struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::Downloading;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
BOOST_DESCRIBE_STRUCT(UpdateProgress, (), (phase, received, total))
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

// The platform entries looked for in the manifest, first match wins.
std::vector<std::string> update_platform_targets();

struct UpdateCheckDeps {
  std::string current_version;
  std::vector<std::string> targets = update_platform_targets();
  std::function<void(std::string_view line)> log;
  std::chrono::milliseconds timeout{20'000};
  // Ends the manifest's transfer at once when requested (the launcher quits).
  std::stop_token stop;
};

// Answers the offered update, or nothing when there is none; fills or empties the slot.
Result<std::optional<PendingUpdate>> check_update(const UpdateSource& source,
                                                  const UpdateCheckDeps& deps,
                                                  PendingUpdateSlot& pending);

struct UpdateInstallDeps {
  std::filesystem::path executable;  // the program to replace; empty when unknown
  std::filesystem::path work_dir;    // where the archive is downloaded and unpacked
  std::function<void(std::string_view line)> log;
  std::function<void(const UpdateProgress&)> progress;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Unpacks the tar.gz archive into an empty folder, refusing names that would leave it.
  std::function<Status(const std::filesystem::path& archive, const std::filesystem::path& into)>
      unpack;
  std::chrono::milliseconds timeout{600'000};
  // Ends the archive's download at once when requested (the launcher quits).
  std::stop_token stop;
};

// Downloads, verifies and installs the pending update and answers the program now in place;
// the caller restarts it. On failure the running program is left as it was.
Result<std::filesystem::path> install_update(const UpdateSource& source,
                                             const UpdateInstallDeps& deps,
                                             PendingUpdateSlot& pending);

}  // namespace qiro
