/*
 * Checks KeepAliveFilter, which tells whether each piece of a site's body holds real content or
 * only keep-alive bytes. For event streams, comments and ping events count as no content, and a
 * line split across pieces is judged by all its bytes, so state carries between calls. For a plain
 * body, only white space counts as keep-alive.
 */
#include "bridge/keep_alive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

TEST(KeepAliveFilter, TellsKeepAliveBytesFromContent) {
  struct Case {
    std::string name;
    bool event_stream;
    std::vector<std::string> pieces;
    std::vector<bool> content;  // per piece
  };
  const std::vector<Case> cases = {
      {"comment", true, {": keep-alive\n\n"}, {false}},
      {"ping event", true, {"event: ping\ndata: {\"type\": \"ping\"}\n\n"}, {false}},
      {"ping event with CR LF",
       true,
       {"event: ping\r\ndata: {\"type\":\"ping\"}\r\n\r\n"},
       {false}},
      {"a delta", true, {"event: content_block_delta\ndata: {\"type\":\"x\"}\n\n"}, {true}},
      {"a data line after pings", true, {": x\n\n", "data: hello\n\n"}, {false, true}},
      // A line is judged by all its bytes, however the site splits them.
      {"ping split in two", true, {"event: pi", "ng\n\n"}, {false, false}},
      {"comment split in two", true, {":", " still a comment\n\n"}, {false, false}},
      {"content split in two", true, {"data: hel", "lo\n\n"}, {false, true}},
      {"a long line is content before it ends", true, {std::string(100, 'd')}, {true}},
      {"the line after content keeps its state",
       true,
       {"data: a\n\n: com", "ment\n\n"},
       {true, false}},
      {"white space of a plain body", false, {" \r\n\t"}, {false}},
      {"a plain body", false, {"  {"}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new filter, because what it has seen of earlier pieces decides how it
    // judges the next.
    KeepAliveFilter filter(c.event_stream);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(filter.carries_content(c.pieces[i]), c.content[i]) << "piece " << i;
    }
  }
}

}  // namespace
}  // namespace qiro::bridge
