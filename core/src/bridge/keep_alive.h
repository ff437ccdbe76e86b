#pragma once
// Tells the bytes of a site's answer that only keep the connection alive from the rest: in an
// event stream, comment lines, blank lines and ping events; in any other body, white space. The
// site's stall limit counts the time since the last byte of the rest, so a site that only
// trickles keep-alive bytes does not hold a transfer for ever.

#include <cstddef>
#include <string>
#include <string_view>

namespace qiro::bridge {

class KeepAliveFilter {
 public:
  explicit KeepAliveFilter(bool event_stream = false) : event_stream_(event_stream) {}

  // Takes the next bytes of the answer; true when they hold more than keep-alive bytes.
  bool carries_content(std::string_view bytes);

 private:
  bool event_stream_carries_content(std::string_view bytes);
  // Takes the start (or the whole) of a line; true once the line is known to be content.
  bool take_line_part(std::string_view part);
  // The line under way ended; true when it was content.
  bool end_line();

  bool event_stream_;
  // The line under way: its start, as long as it may still be a keep-alive line.
  std::string line_;
  bool in_comment_ = false;  // the line under way is a comment
  bool is_content_ = false;  // the line under way is content already
};

}  // namespace qiro::bridge
