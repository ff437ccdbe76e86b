#include "bridge/stream/text_rope.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace qiro::bridge {
namespace {

// The first piece of a text grows as a string does, up to this size; the pieces after it are
// made at kRopePiece at once.
constexpr std::size_t kRopeGrown = 64 * 1024;
constexpr std::size_t kRopePiece = 1u << 20;
constexpr std::uintptr_t kPage = 4096;

// Memory is slow the first time it is written: each new page costs a fault. A new piece is
// therefore made present in one call instead of page by page.
std::string new_piece() {
  std::string piece;
  piece.reserve(kRopePiece);
  // Kernels before 5.14 refuse the advice; the pages then come one by one.
  auto start = reinterpret_cast<std::uintptr_t>(piece.data());
  std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  std::uintptr_t last = (start + kRopePiece) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  return piece;
}

}  // namespace

TextRope::TextRope(TextRope&& other) noexcept
    : pieces_(std::exchange(other.pieces_, {})),
      plain_(std::exchange(other.plain_, {})),
      size_(std::exchange(other.size_, 0)) {}

TextRope& TextRope::operator=(TextRope&& other) noexcept {
  pieces_ = std::exchange(other.pieces_, {});
  plain_ = std::exchange(other.plain_, {});
  size_ = std::exchange(other.size_, 0);
  return *this;
}

void TextRope::append(std::string_view s, bool plain) {
  size_ += s.size();
  while (!s.empty()) {
    if (pieces_.empty()) {
      pieces_.emplace_back();
      plain_.push_back(1);
    }
    std::string* back = &pieces_.back();
    bool growing = pieces_.size() == 1 && back->size() < kRopeGrown;
    std::size_t room = growing ? kRopeGrown - back->size() : back->capacity() - back->size();
    if (room == 0) {
      back = &pieces_.emplace_back(new_piece());
      plain_.push_back(1);
      room = back->capacity();
    }
    if (!plain) plain_.back() = 0;
    std::size_t n = std::min(s.size(), room);
    back->append(s.substr(0, n));
    s.remove_prefix(n);
  }
}

std::string TextRope::str() const {
  std::string out;
  out.reserve(size_);
  for (const auto& p : pieces_) out += p;
  return out;
}

}  // namespace qiro::bridge
