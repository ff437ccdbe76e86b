#pragma once
// Answers a site may send that are not what HTTP/1.1 asks for, as raw bytes for the fake site
// (Reply::raw), each with the content type and body of an ordinary answer inside. The site
// client's and the bridge's tests send each one, then an ordinary request on the same client.

#include <cstdio>
#include <string>
#include <vector>

namespace qiro::test::odd {

// A first header line that begins with a blank (an obsolete folded line with nothing to fold
// onto).
inline std::string folded_first_line(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n folded: x\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A chunked answer whose trailer section holds a status line and a Location, all in one write.
inline std::string status_line_in_trailer(const std::string& type, const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
         size + "\r\n" + body +
         "\r\n0\r\nHTTP/1.1 302: x\r\nLocation: http://127.0.0.1:9/else\r\n\r\n";
}

// The same two lines inside the head: libcurl reads them as header fields.
inline std::string status_line_in_head(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nHTTP/1.1 302: x\r\nLocation: http://127.0.0.1:9/else\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A status of four digits, which libcurl takes as it stands.
inline std::string four_digit_status(const std::string& type, const std::string& body) {
  return "HTTP/2 1000 X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A 101 nobody asked for: libcurl takes it for the final answer and what follows for its body.
inline std::string unasked_switch(const std::string& type, const std::string& body) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\nContent-Type: " +
         type + "\r\n\r\n" + body;
}

// Whole header lines, then the close, without the blank line that ends a head: the body never
// comes.
inline std::string head_cut_off(const std::string& type, const std::string&) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nX-A: 1\r\n";
}

// How each of the answers above comes out: as an ordinary answer, as a failed call, or as an
// answer whose status no reply may carry on.
enum class OddOutcome { relayed, failed_call, unusable_status };

struct OddAnswer {
  const char* name;
  std::string (*bytes)(const std::string& type, const std::string& body);
  OddOutcome outcome;
};

inline constexpr OddAnswer kOddAnswers[] = {
    // On a handle that served an answer before, libcurl 7.88 joined this line onto that answer's
    // freed last header; on a fresh one it fails the transfer.
    {"folded first header line", folded_first_line, OddOutcome::failed_call},
    {"status line in the trailer", status_line_in_trailer, OddOutcome::relayed},
    {"status line inside the head", status_line_in_head, OddOutcome::relayed},
    {"four-digit status", four_digit_status, OddOutcome::unusable_status},
    {"unasked 101", unasked_switch, OddOutcome::unusable_status},
    {"head cut off", head_cut_off, OddOutcome::failed_call},
};

// A complete answer on a kept-alive connection, as a site sends it unasked.
inline std::string stray_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What a site (or a proxy before it) sends before it closes an idle connection.
inline std::string request_timeout_answer() {
  return "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 7\r\n\r\ntimeout";
}

// What may reach a kept-alive connection while it is idle.
struct IdleBytes {
  const char* name;
  std::string bytes;
  bool close_after;
};

inline std::vector<IdleBytes> idle_bytes() {
  return {
      {"a second answer nobody asked for", stray_answer("stray"), false},
      {"a 408, then the close", request_timeout_answer(), true},
  };
}

}  // namespace qiro::test::odd
