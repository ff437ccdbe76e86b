/*
 * Assembles the launcher's built-in configuration from compile-time constants. generated_context
 * fills an AppContext with identity, version, content security policy and updater settings.
 * build_context_on_thread runs that on a new thread with an 8 MiB stack and blocks until it is
 * done. When the build defines no version, a placeholder is used.
 */
#include "support/app_config.h"

#include "service/setup.h"

#include <pthread.h>

#include <cstring>
#include <utility>

#ifndef QIRO_APP_VERSION
#define QIRO_APP_VERSION "0.0.0"
#endif

namespace qiro::app {

std::string content_security_policy(std::string_view shop_origin) {
  std::string csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: ";
  // The shop origin sits in img-src beside loopback HTTP on any port; it is inserted exactly as
  // given.
  csp += shop_origin;
  csp +=
      " http://127.0.0.1:*; font-src 'self' data:; connect-src ipc: http://ipc.localhost; "
      "base-uri 'none'; form-action 'none'";
  return csp;
}

AppContext generated_context() {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = QIRO_APP_VERSION;
  ctx.identifier = std::string(kIdentifier);
  ctx.description = std::string(kDescription);
  // Shop pictures are the only outside images the page shows.
  ctx.csp = content_security_policy(kBuiltinShopUrl);
  // A build setting (QIRO_UPDATER_PUBKEY); without one the launcher does not update itself.
  ctx.updater.pubkey = QIRO_UPDATER_PUBKEY;
  ctx.updater.require_signed_version = true;
  return ctx;
}

namespace {

void* context_thread(void* arg) {
  *static_cast<AppContext*>(arg) = generated_context();
  return nullptr;
}

}  // namespace

Result<AppContext> build_context_on_thread() {
  constexpr std::size_t kStack = 8u * 1024 * 1024;
  AppContext ctx;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return app_error(code::kIo, "启动失败：无法准备启动线程。");
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kStack);
  // The thread is created only if the stack size was accepted; either call's error code reaches
  // the message below.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return app_error_owned(
        code::kIo, std::string("启动失败：无法创建启动线程（") + std::strerror(rc) + "）。");
  }
  pthread_join(thread, nullptr);
  return ctx;
}

}  // namespace qiro::app
