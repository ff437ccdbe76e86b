/*
 * Tests BasicDispatcher with a FakeService that only records fault lines. A table of specs is
 * loaded. invoke_handler reports whether the name was found and delivers the reply through the
 * request's callback. The tests cover refusing a faulty table, exact name matching, turning
 * results and errors into JSON, catching exceptions thrown by a body, checking arguments before a
 * body runs, a missing service, and two calls running at once.
 */
#include "commands/dispatcher.h"

#include "support/call_command.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace qiro {
namespace {

// The dispatcher only hands the service to command bodies and writes its fault lines there.
struct FakeService {
  // Guards log, because command bodies run on the pool's threads.
  std::mutex mu;
  std::vector<std::string> log;
};
using Dispatcher = BasicDispatcher<FakeService>;
using LauncherService = FakeService;

// Writes one fault line into the fake service's log. The lock keeps faults raised on different
// pool threads from writing at the same time.
void log_command_fault(FakeService& service, std::string_view line) {
  std::lock_guard lock(service.mu);
  service.log.emplace_back(line);
}

// Four threads, so that calls can run side by side. The provider hands out the same shared service
// every time.
struct Fixture {
  boost::asio::thread_pool pool{4};
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  Dispatcher dispatcher{pool.get_executor(), [this] { return service; }};

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }
  // Asserts that loading succeeds, so only sound tables should be passed here.
  void load(std::vector<Dispatcher::Spec> table) {
    auto loaded = dispatcher.load(std::move(table));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  }
};

// Builds a spec with no arguments whose body always returns a copy of answer.
Dispatcher::Spec answering(std::string name, json::value answer) {
  return {std::move(name), {}, [answer](LauncherService&, const CommandArgs&) {
            return Result<json::value>(answer);
          }};
}

// A faulty table is never half taken: a release build refuses it whole with an error naming the
// faults; a debug build stops at once.
TEST(Dispatcher, RefusesAFaultyTableWhole) {
  Fixture f;
  std::vector<Dispatcher::Spec> faulty{answering("get_state", 1), {"logout", {}, nullptr}};
#ifdef NDEBUG
  auto loaded = f.dispatcher.load(std::move(faulty));
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.find("no body: `logout`"), std::string::npos);
  EXPECT_FALSE(f.dispatcher.invoke_handler({"get_state", json::object{}, nullptr}));
#else
  // The threadsafe style runs the death test in a fresh copy of the process, which is needed
  // because the fixture's pool threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)f.dispatcher.load(std::move(faulty)), "no body: `logout`");
#endif
}

// Names are matched exactly: a near name, a different case, a trailing space or an empty name are
// all not found.
TEST(Dispatcher, NamesOutsideTheTableAreNotTaken) {
  Fixture f;
  f.load({answering("get_state", 1)});
  for (const char* name : {"get_stat", "Get_state", "get_state ", "", "one_click", "nope"}) {
    EXPECT_FALSE(f.dispatcher.invoke_handler({name, json::object{}, nullptr})) << name;
  }
  EXPECT_EQ(Dispatcher::not_found_text("nope"), "Command nope not found");
  // A later table replaces the earlier one.
  f.load({answering("logout", nullptr)});
  EXPECT_FALSE(f.dispatcher.invoke_handler({"get_state", json::object{}, nullptr}));
  EXPECT_TRUE(f.call("logout").ok);
}

// An error result becomes an object with code first and then message. A null result is a success
// whose body is null.
TEST(Dispatcher, AnswersResultOrErrorObjectInKeyOrder) {
  Fixture f;
  f.load({{"open_logs",
           {},
           [](LauncherService&, const CommandArgs&) {
             return Result<json::value>(app_error("io", "路径无效。"));
           }},
          answering("logout", nullptr)});
  auto err = f.call("open_logs");
  EXPECT_FALSE(err.ok);
  EXPECT_EQ(json::serialize(err.body), R"({"code":"io","message":"路径无效。"})");
  auto ok = f.call("logout");
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.body.is_null());
}

// An exception that leaves a body would end the launcher from the runtime's thread: it is
// answered as an error and logged by its type, without the secrets of its text or arguments.
TEST(Dispatcher, ABodyThatThrowsIsAnsweredAndLogged) {
  // Each case throws a different kind of exception. logged lists the pieces expected in the single
  // log line. sk-secret appears in the exception text or path and in the password argument, and it
  // must not reach the log.
  struct Case {
    std::string name;
    std::function<void()> raise;
    std::vector<std::string> logged;  // pieces of the log line
  } cases[] = {
      {"file system error",
       [] {
         throw std::filesystem::filesystem_error(
             "status", "/home/u/sk-secret.zip", std::make_error_code(std::errc::filename_too_long));
       },
       {"命令 download_codex 意外中断：std::filesystem::", "filesystem_error（",
        std::make_error_code(std::errc::filename_too_long).message() + "）"}},
      {"standard exception",
       [] { throw std::out_of_range("sk-secret"); },
       {"命令 download_codex 意外中断：std::out_of_range"}},
      {"anything else", [] { throw 42; }, {"命令 download_codex 意外中断：未知的异常"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.load({{"download_codex",
             {},
             [&](LauncherService&, const CommandArgs&) -> Result<json::value> {
               c.raise();
               return json::value(nullptr);
             }},
            answering("get_state", 1)});
    auto r = f.call("download_codex", json::object{{"password", "sk-secret"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(json::serialize(r.body),
              R"({"code":"io","message":"出了意外的错误，这一步没有做完。请再试一次。"})");
    ASSERT_EQ(f.service->log.size(), 1u);
    const std::string& line = f.service->log.front();
    for (const auto& piece : c.logged) EXPECT_NE(line.find(piece), std::string::npos) << line;
    EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
    EXPECT_EQ(f.call("get_state").body, json::value(1));  // the dispatcher goes on
  }
}

// A missing argument and a wrongly typed argument are both refused before the body runs, so ran
// stays 0. An optional Bool, marked by the third field, reads as false when it is absent or null,
// but a string is refused.
TEST(Dispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  Fixture f;
  std::atomic<int> ran{0};
  f.load({{"list_models",
           {{"group", ArgType::String}},
           [&](LauncherService&, const CommandArgs& a) {
             ++ran;
             return Result<json::value>(json::value(a.str("group")));
           }},
          {"shop", {{"force", ArgType::Bool, true}}, [&](LauncherService&, const CommandArgs& a) {
             return Result<json::value>(json::value(a.boolean("force")));
           }}});
  auto missing = f.call("list_models");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.body.is_string());
  EXPECT_NE(std::string(missing.body.as_string()).find("group"), std::string::npos);
  EXPECT_FALSE(f.call("list_models", json::object{{"group", 5}}).ok);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(f.call("list_models", json::object{{"group", "vip"}}).body, json::value("vip"));
  EXPECT_EQ(f.call("shop").body, json::value(false));
  EXPECT_EQ(f.call("shop", json::object{{"force", nullptr}}).body, json::value(false));
  EXPECT_FALSE(f.call("shop", json::object{{"force", "yes"}}).ok);
}

// The name is found, but because the provider returns no service, the reply is an error whose text
// mentions the launcher.
TEST(Dispatcher, MissingServiceIsRejectedByTheShell) {
  boost::asio::thread_pool pool{1};
  Dispatcher d(pool.get_executor(), [] { return std::shared_ptr<FakeService>(); });
  ASSERT_TRUE(d.load({answering("get_state", 1)}).ok());
  std::promise<CommandReply> p;
  ASSERT_TRUE(
      d.invoke_handler({"get_state", json::object{}, [&](CommandReply r) { p.set_value(r); }}));
  auto r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(std::string(r.body.as_string()).find("launcher"), std::string::npos);
  pool.join();
}

// The body waits on a shared future, so both calls are in flight at once. With four pool threads
// neither blocks the other, and each reply reaches its own callback with its own n.
TEST(Dispatcher, ConcurrentCallsEachGetTheirOwnReply) {
  Fixture f;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  f.load({{"get_state", {}, [&](LauncherService&, const CommandArgs& a) {
             opened.wait();  // both calls are in flight at once
             return Result<json::value>(json::value(a.integer("n")));
           }}});
  std::promise<CommandReply> p1, p2;
  ASSERT_TRUE(f.dispatcher.invoke_handler(
      {"get_state", json::object{{"n", 1}}, [&](CommandReply r) { p1.set_value(r); }}));
  ASSERT_TRUE(f.dispatcher.invoke_handler(
      {"get_state", json::object{{"n", 2}}, [&](CommandReply r) { p2.set_value(r); }}));
  gate.set_value();
  EXPECT_EQ(p1.get_future().get().body, json::value(1));
  EXPECT_EQ(p2.get_future().get().body, json::value(2));
}

}  // namespace
}  // namespace qiro
