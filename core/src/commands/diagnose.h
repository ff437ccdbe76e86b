#pragma once
// The diagnosis report: the checks behind one-click configuration, run one after the other, each
// turned into one line for the user. The run changes nothing and never fails.

#include "base/json_record.h"
#include "codex/app_finder.h"
#include "service/launcher_service.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

enum class DiagnoseStatus { Ok, Warn, Fail, Skip };
BOOST_DESCRIBE_ENUM(DiagnoseStatus, Ok, Warn, Fail, Skip)

struct DiagnoseItem {
  std::string key;
  std::string title;
  DiagnoseStatus status = DiagnoseStatus::Ok;
  std::string detail;
  bool operator==(const DiagnoseItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(DiagnoseItem, (), (key, title, status, detail))

// A site answer slower than this many milliseconds is reported as slow.
inline constexpr std::uint64_t kDiagnoseSlowMs = 1500;
inline constexpr std::chrono::milliseconds kBridgeProbeTimeout{2000};

// Whether the local bridge of this site answers its info route on 127.0.0.1:port.
using BridgeProbe = std::function<bool(std::uint16_t port, std::string_view origin)>;
bool probe_local_bridge(std::uint16_t port, std::string_view origin);
// Judges the info route's body: the bridge's own name and this site as its upstream.
bool is_own_bridge_info(std::string_view body, std::string_view origin);

struct DiagnoseDeps {
  CodexControl codex;
  BridgeProbe probe_bridge;                                    // default: probe_local_bridge
  std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
};

std::vector<DiagnoseItem> run_diagnose_checks(LauncherService& service,
                                              const DiagnoseDeps& deps = {});

}  // namespace qiro
