// Answers to a page's script messages given long after their calls and many in the same instant,
// as the command channel answers reads that ran into the site's time-out. WebKitGTK drops the
// JavaScript context of its message values after 10 s without use: the answers must still reach
// the page, and the process must live on while those contexts go away (answered as values made in
// their calls' contexts, it died here in every try, in WTF::StringImpl::hashSlowCase).

#include "shell/script_reply.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiro::app {
namespace {

constexpr int kCalls = 40;
constexpr int kRounds = 3;
// Longer than WebKitGTK keeps a context nothing uses; three rounds take over 33 s.
constexpr guint kQuietMs = 11000;
constexpr guint kGiveUpMs = 60000;

// Each round posts its calls at once and waits for all their answers; then the page reports what
// each call settled with, as one object (its many names pass through the engine's string table).
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
const handler = window.webkit.messageHandlers.held;
const settled = (p) => p.then((v) => 'resolved ' + v, (e) => e.message);
(async () => {
  const got = {};
  for (let round = 0; round < ROUNDS; round++) {
    const calls = [];
    for (let i = 0; i < CALLS; i++) {
      const call = round + '.' + i;
      calls.push(settled(handler.postMessage(call)).then((answer) => { got[call] = answer; }));
    }
    await Promise.all(calls);
  }
  handler.postMessage({ report: got });
})();
</script>)";

struct Page {
  GMainLoop* loop = nullptr;
  std::vector<std::pair<std::string, WebKitScriptMessageReply*>> held;
  // What each call settled with, by call; set once the page has reported.
  std::optional<std::map<std::string, std::string>> report;
};

std::string answer_to(const std::string& call) {
  return "answer " + call + " ✓ 连接超时";
}

gboolean answer_held(gpointer data) {
  auto* page = static_cast<Page*>(data);
  for (auto& [call, reply] : page->held) {
    answer_script_message(reply, answer_to(call));
    webkit_script_message_reply_unref(reply);
  }
  page->held.clear();
  return G_SOURCE_REMOVE;
}

std::map<std::string, std::string> read_report(JSCValue* report) {
  std::map<std::string, std::string> settled;
  gchar** calls = jsc_value_object_enumerate_properties(report);
  for (gchar** call = calls; call && *call; ++call) {
    JSCValue* answer = jsc_value_object_get_property(report, *call);
    char* text = jsc_value_to_string(answer);
    settled[*call] = text ? text : "";
    g_free(text);
    g_object_unref(answer);
  }
  g_strfreev(calls);
  return settled;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* page = static_cast<Page*>(data);
  if (jsc_value_is_object(value)) {
    JSCValue* report = jsc_value_object_get_property(value, "report");
    page->report = read_report(report);
    g_object_unref(report);
    answer_script_message(reply, "ok");
    g_main_loop_quit(page->loop);
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  page->held.emplace_back(raw ? raw : "", webkit_script_message_reply_ref(reply));
  g_free(raw);
  if (page->held.size() == kCalls) g_timeout_add(kQuietMs, answer_held, page);
  return TRUE;
}

std::map<std::string, std::string> expected_report() {
  std::map<std::string, std::string> settled;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kCalls; ++i) {
      const std::string call = std::to_string(round) + "." + std::to_string(i);
      settled[call] = answer_to(call);
    }
  }
  return settled;
}

TEST(ScriptReply, ManyAnswersLongAfterTheirCallsReachThePage) {
  Page page;
  page.loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "held", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::held", G_CALLBACK(on_message), &page);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  std::string html = kPage;
  for (auto [name, value] : {std::pair{"ROUNDS", kRounds}, std::pair{"CALLS", kCalls}}) {
    html.replace(html.find(name), std::string_view(name).size(), std::to_string(value));
  }
  webkit_web_view_load_html(view, html.c_str(), nullptr);
  const guint give_up = g_timeout_add(
      kGiveUpMs,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      page.loop);
  g_main_loop_run(page.loop);
  if (page.report) g_source_remove(give_up);

  ASSERT_TRUE(page.report) << "the page reported nothing; calls still held: " << page.held.size();
  EXPECT_EQ(*page.report, expected_report());
  gtk_widget_destroy(window);
  g_main_loop_unref(page.loop);
}

}  // namespace
}  // namespace qiro::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "script reply: no display (run under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
