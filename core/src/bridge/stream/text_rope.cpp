#include "bridge/stream/text_rope.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace qiro::bridge {
namespace {

constexpr std::size_t kFirstPieceStart = 256;

// Writing to fresh memory is slow the first time: every new small page costs a fault (in a
// virtual machine, two). A whole piece is one huge page where the kernel has one to give, so
// it costs one fault instead of five hundred; otherwise it stays in small pages.
char* new_large_piece() {
  void* p = std::aligned_alloc(TextRope::kPieceBytes, TextRope::kPieceBytes);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, TextRope::kPieceBytes, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

}  // namespace

// The first piece doubles until it reaches its limit; false once it has.
bool TextRope::grow_first(std::size_t wanted) {
  Piece& first = pieces_.front();
  if (first.capacity >= kFirstPieceBytes) return false;
  std::size_t capacity = std::max(first.capacity, kFirstPieceStart);
  while (capacity < first.size + wanted && capacity < kFirstPieceBytes) capacity *= 2;
  capacity = std::min(capacity, kFirstPieceBytes);
  void* p = std::realloc(first.data.get(), capacity);
  if (p == nullptr) throw std::bad_alloc();
  (void)first.data.release();
  first.data.reset(static_cast<char*>(p));
  first.capacity = capacity;
  return true;
}

void TextRope::add_piece() {
  Piece& piece = pieces_.emplace_back();
  piece.data.reset(new_large_piece());
  piece.capacity = kPieceBytes;
}

void TextRope::append(std::string_view s, bool plain) {
  while (!s.empty()) {
    if (pieces_.empty()) pieces_.emplace_back();
    Piece* back = &pieces_.back();
    if (back->capacity - back->size < s.size() && pieces_.size() == 1 && grow_first(s.size())) {
      continue;
    }
    if (back->capacity == back->size) {
      add_piece();
      back = &pieces_.back();
    }
    if (!plain) back->plain = false;
    std::size_t n = std::min(s.size(), back->capacity - back->size);
    std::memcpy(back->data.get() + back->size, s.data(), n);
    back->size += n;
    // Counted as it is copied: a piece that cannot be had leaves the size true to the pieces.
    size_ += n;
    s.remove_prefix(n);
  }
}

std::string TextRope::str() const {
  std::string out;
  out.reserve(size_);
  for (std::size_t i = 0; i < pieces_.size(); ++i) out.append(piece(i));
  return out;
}

}  // namespace qiro::bridge
