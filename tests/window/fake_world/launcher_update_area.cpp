// The launcher's own update server, for the self-update runs of the self-test: when the world is
// started with QIRO_WORLD_UPDATE_PROGRAM (a launcher built under another version), the release
// store offers that program as version QIRO_WORLD_UPDATE_VERSION in latest.json, packed as
// QIRO_WORLD_UPDATE_NAME (the running program's file name) in a tar.gz signed with a key made
// here, and the launcher gets that key (QIRO_TEST_UPDATER_PUBKEY; sandbox test builds only).
// QIRO_WORLD_UPDATE_TAMPERED=1 serves the archive changed after signing. Without the program
// nothing is offered and the launcher keeps saying that updates are not supported.

#include "fakes/archive_bytes.h"
#include "fakes/minisign_signer.h"
#include "support/files.h"
#include "world.h"

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

QIRO_WINDOW_AREA(launcher_update) {
  const std::string program = env_or("QIRO_WORLD_UPDATE_PROGRAM", "");
  if (program.empty()) return;
  if (!world.releases) {
    std::fprintf(stderr, "window world: the update needs the release store\n");
    std::exit(1);
  }
  const std::string version = env_or("QIRO_WORLD_UPDATE_VERSION", "0.0.1");
  const std::string name = env_or("QIRO_WORLD_UPDATE_NAME", "qiro-launcher");
  const bool tampered = env_or("QIRO_WORLD_UPDATE_TAMPERED", "") == "1";

  static const qiro::test::MinisignSigner signer;
  std::string archive = qiro::test::make_archive({{name, qiro::test::slurp(program)}},
                                                 qiro::test::ArchiveFormat::TarGz);
  const std::string signature = signer.sign(archive, "version:" + version);
  // The last byte belongs to gzip's trailer: the archive still looks whole, but no longer matches
  // its signature.
  if (tampered) archive.back() = static_cast<char>(archive.back() ^ 0x5a);

  const std::string file = "/rel/update/" + name + "-" + version + ".tar.gz";
  auto& server = world.releases->server();
  server.route("GET", file, [archive](const qiro::test::RecordedRequest&) {
    return qiro::test::Reply::text(200, archive, "application/octet-stream");
  });
  boost::json::object entry{{"url", server.origin() + file}, {"signature", signature}};
  boost::json::object platforms;
  for (const char* target : {"linux-x86_64", "linux-aarch64", "darwin-aarch64"}) {
    platforms[target] = entry;
  }
  const std::string manifest =
      boost::json::serialize(boost::json::object{{"version", version},
                                                 {"notes", "自测用的新版本。"},
                                                 {"pub_date", "2026-12-01T00:00:00Z"},
                                                 {"platforms", std::move(platforms)}});
  server.route("GET", "/rel/latest.json", [manifest](const qiro::test::RecordedRequest&) {
    return qiro::test::Reply::json(200, manifest);
  });
  world.set_env("QIRO_TEST_UPDATER_PUBKEY", qiro::test::sodium_base64(signer.public_key_file()));
}
