#pragma once
// The text of a long answer, kept while it streams because the reply's closing events carry it
// whole. It is kept in pieces of bounded size: it grows without reallocating (and for a moment
// doubling) one large buffer, and without copying what it holds.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro::bridge {

class TextRope {
 public:
  // The pieces after the first hold this much each.
  static constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
  // The first piece grows as it fills, up to this size: a short answer costs little memory.
  static constexpr std::size_t kFirstPieceBytes = 64 * 1024;

  TextRope() = default;
  // A text moved away leaves this one empty, its size included.
  TextRope(TextRope&& other) noexcept
      : pieces_(std::exchange(other.pieces_, {})), size_(std::exchange(other.size_, 0)) {}
  TextRope& operator=(TextRope&& other) noexcept {
    pieces_ = std::exchange(other.pieces_, {});
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  TextRope(const TextRope&) = delete;
  TextRope& operator=(const TextRope&) = delete;

  // `plain` marks text that holds nothing a JSON string escapes (quote, backslash, control
  // bytes); a piece is plain when everything appended to it was.
  void append(std::string_view s, bool plain = false);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t piece_count() const { return pieces_.size(); }
  std::string_view piece(std::size_t i) const { return {pieces_[i].data.get(), pieces_[i].size}; }
  bool plain(std::size_t i) const { return pieces_[i].plain; }
  std::string str() const;

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  struct Piece {
    std::unique_ptr<char, Free> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool plain = true;
  };
  bool grow_first(std::size_t wanted);
  void add_piece();

  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

}  // namespace qiro::bridge
