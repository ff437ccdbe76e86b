#pragma once
// The text of a long answer, kept while it streams because the reply's closing events carry it
// whole. It is kept in pieces of bounded size: it grows without reallocating (and for a moment
// doubling) one large buffer, and without copying what it holds.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::bridge {

class TextRope {
 public:
  TextRope() = default;
  TextRope(TextRope&& other) noexcept;
  TextRope& operator=(TextRope&& other) noexcept;
  TextRope(const TextRope&) = delete;
  TextRope& operator=(const TextRope&) = delete;

  // `plain` marks text that holds nothing a JSON string escapes (quote, backslash, control
  // bytes); a piece is plain when everything appended to it was.
  void append(std::string_view s, bool plain = false);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  bool plain(std::size_t piece) const { return plain_[piece] != 0; }
  std::string str() const;

 private:
  std::vector<std::string> pieces_;
  std::vector<unsigned char> plain_;  // by piece
  std::size_t size_ = 0;
};

}  // namespace qiro::bridge
