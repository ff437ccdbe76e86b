#pragma once
// Answers a site may send that are not what HTTP/1.1 asks for, as raw bytes for the fake site
// (Reply::raw), each with the content type and body of an ordinary answer inside. The site
// client's and the bridge's tests send each one, then an ordinary request on the same client.

#include <cstdio>
#include <string>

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

// Whole header lines, then the close, without the blank line that ends a head.
inline std::string head_cut_off(const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nX-A: 1\r\n";
}

// A complete answer on a kept-alive connection, as a site sends it unasked.
inline std::string stray_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What a site (or a proxy before it) sends before it closes an idle connection.
inline std::string request_timeout_answer() {
  return "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 7\r\n\r\ntimeout";
}

}  // namespace qiro::test::odd
