#pragma once
// The release store on 127.0.0.1: codex.json under <origin>/rel and package files under
// <origin>/rel/pkg/, served whole or from a "bytes=N-" range (206 with Content-Range). Tests
// script odd answers with server().script_once.
//
//   FakeReleaseStore store;
//   store.publish("26.1", "Codex.zip", bytes);   // writes a codex.json naming it
//   ReleaseStore s; s.base = store.base();

#include "fakes/test_http_server.h"

#include <mutex>
#include <string>

namespace qiro::test {

class FakeReleaseStore {
 public:
  FakeReleaseStore();

  TestHttpServer& server() { return server_; }
  std::string base() const { return server_.origin() + "/rel"; }
  // The path of a package file on the server.
  static std::string package_path(const std::string& file) { return "/rel/pkg/" + file; }

  // Serves `bytes` as /rel/pkg/<file> and a codex.json with its size, SHA-256 and address
  // (plus `extra_urls` after it), and an optional mirror object text.
  void publish(const std::string& version, const std::string& file, const std::string& bytes,
               const std::vector<std::string>& extra_urls = {}, const std::string& mirror = "");
  // Serves a package file without touching codex.json.
  void put_file(const std::string& file, const std::string& bytes);
  void set_manifest(std::string body);
  // When false, a Range header is ignored and the whole file is sent with 200.
  void set_honour_range(bool honour);

 private:
  TestHttpServer server_;
  std::mutex mu_;
  std::string manifest_ = "{}";
  bool honour_range_ = true;
};

}  // namespace qiro::test
