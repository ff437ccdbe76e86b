#pragma once
// A fake shop on 127.0.0.1: the public catalogue API (categories, products) and its pictures.
//
//   FakeShop shop;                       // a small default catalogue
//   shop.set_products_body(R"({"data": []})");
//   shop.server().script_once("GET", "/api/v1/public/categories", Reply::json(404, ""));

#include "fakes/test_http_server.h"

#include <memory>
#include <string>

namespace qiro::test {

class FakeShop {
 public:
  FakeShop();

  TestHttpServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }

  // Whole bodies of the two documents, as text so that tests can send broken ones.
  void set_categories_body(std::string body);
  void set_products_body(std::string body);

 private:
  struct State;
  std::shared_ptr<State> state_;
  TestHttpServer server_;
};

}  // namespace qiro::test
