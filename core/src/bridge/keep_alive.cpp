/*
 * Decides, chunk by chunk, whether a site's answer carries more than keep-alive bytes. Outside an
 * event stream any non-space byte counts. Inside one, bytes are split into lines at CR or LF. A
 * line is content unless it is blank, starts with ':', or is a ping once white space is dropped.
 * The start of a line under way is kept across calls, so a ping split over two reads is still
 * recognised.
 */
#include "bridge/keep_alive.h"

#include <algorithm>

namespace qiro::bridge {

namespace {

// No keep-alive line of an event stream is longer.
constexpr std::size_t kLongestKeepAliveLine = 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_space(c)) out.push_back(c);
  }
  return out;
}

// "event: ping", or a data line holding only {"type": "ping"}.
bool is_ping_line(std::string_view line) {
  std::string compact = without_spaces(line);
  return compact == "event:ping" || compact == R"(data:{"type":"ping"})";
}

}  // namespace

bool KeepAliveFilter::carries_content(std::string_view bytes) {
  if (event_stream_) return event_stream_carries_content(bytes);
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return !is_space(c); });
}

bool KeepAliveFilter::take_line_part(std::string_view part) {
  if (in_comment_ || is_content_ || part.empty()) return is_content_;
  if (line_.empty() && part.front() == ':') {
    in_comment_ = true;
    return false;
  }
  // A line past 64 bytes cannot be a ping, so it is content at once and its start is dropped,
  // which bounds line_.
  if (line_.size() + part.size() > kLongestKeepAliveLine) {
    is_content_ = true;
    line_.clear();
    return true;
  }
  line_.append(part);
  return false;
}

bool KeepAliveFilter::end_line() {
  bool content = is_content_ || (!in_comment_ && !line_.empty() && !is_ping_line(line_));
  line_.clear();
  in_comment_ = false;
  is_content_ = false;
  return content;
}

bool KeepAliveFilter::event_stream_carries_content(std::string_view bytes) {
  bool content = false;
  while (!bytes.empty()) {
    // With "\r\n" the CR ends the line, and an empty line follows before the LF; end_line counts
    // that empty line as blank, not content.
    std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      return take_line_part(bytes) || content;
    }
    content = take_line_part(bytes.substr(0, end)) || content;
    content = end_line() || content;
    bytes.remove_prefix(end + 1);
    if (content) {
      // The rest only has to leave the state of its last line right.
      std::size_t last = bytes.find_last_of("\r\n");
      if (last != std::string_view::npos) bytes.remove_prefix(last + 1);
      take_line_part(bytes);
      return true;
    }
  }
  return content;
}

}  // namespace qiro::bridge
