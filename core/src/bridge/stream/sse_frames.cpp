#include "bridge/stream/sse_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qiro::bridge {
namespace {

// The smallest room a serialiser step is given.
constexpr std::size_t kMinStep = 4096;
// The smallest piece of text escaped in one step.
constexpr std::size_t kMinTextStep = 256;

// 0: written as it is; otherwise the letter after the backslash ('u' for \u00XX).
constexpr unsigned char escape_letter(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  unsigned char letter[256];
  constexpr EscapeTable() : letter() {
    for (int c = 0; c < 256; ++c) letter[c] = escape_letter(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

std::size_t json_plain_prefix(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // Eight bytes at a time: a word with none of the three kinds of byte is skipped whole.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t control = (w - kOnes * 0x20) & ~w;
    std::uint64_t q = w ^ (kOnes * '"');
    std::uint64_t b = w ^ (kOnes * '\\');
    std::uint64_t quote = (q - kOnes) & ~q;
    std::uint64_t backslash = (b - kOnes) & ~b;
    if (((control | quote | backslash) & kHigh) != 0) break;
    p += 8;
  }
  while (p != end && kEscapes.letter[static_cast<unsigned char>(*p)] == 0) ++p;
  return static_cast<std::size_t>(p - text.data());
}

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    std::size_t plain = json_plain_prefix(text);
    out.append(text.data(), plain);
    if (plain == text.size()) return;
    unsigned char c = static_cast<unsigned char>(text[plain]);
    unsigned char letter = kEscapes.letter[c];
    char esc[6] = {'\\', static_cast<char>(letter), '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, letter == 'u' ? 6 : 2);
    text.remove_prefix(plain + 1);
  }
}

SseFrames::SseFrames(std::initializer_list<std::string_view> frames) {
  for (std::string_view f : frames) push_back(f);
}

void SseFrames::push_back(std::string_view frame) {
  buf_.append(frame);
  end_frame();
}

void SseFrames::append_json(const json::object& value) {
  if (!refer_) {
    json::serializer sr;
    sr.reset(&value);
    while (!sr.done()) {
      std::size_t old = buf_.size();
      std::size_t room = std::max(kMinStep, buf_.capacity() - old);
      buf_.resize(old + room);
      buf_.resize(old + sr.read(buf_.data() + old, room).size());
    }
    list_valid_ = false;
    return;
  }
  deferred_.push_back({buf_.size(), &value, nullptr});
  list_valid_ = false;
}

void SseFrames::append_escaped(const TextRope& text) {
  if (text.empty()) return;
  if (!refer_) {
    for (std::size_t i = 0; i < text.piece_count(); ++i) {
      if (text.plain(i)) {
        buf_.append(text.piece(i));
      } else {
        append_json_escaped(buf_, text.piece(i));
      }
    }
    list_valid_ = false;
    return;
  }
  deferred_.push_back({buf_.size(), nullptr, &text});
  list_valid_ = false;
}

void SseFrames::end_frame() {
  frame_ends_.push_back({buf_.size(), deferred_.size()});
  open_at_ = buf_.size();
  open_deferred_ = deferred_.size();
  list_valid_ = false;
}

void SseFrames::drop_open_frame() {
  buf_.resize(open_at_);
  deferred_.resize(open_deferred_);
  list_valid_ = false;
}

void SseFrames::clear() {
  buf_.clear();
  taken_ = 0;
  deferred_.clear();
  frame_ends_.clear();
  open_at_ = 0;
  open_deferred_ = 0;
  serializing_ = false;
  rope_piece_ = 0;
  rope_offset_ = 0;
  list_valid_ = false;
}

// Writes from the front referenced value into `out` until `out` holds about `max` bytes or
// the value is done (then it is dropped from the list).
void SseFrames::take_deferred(std::string& out, std::size_t max) {
  Deferred& d = deferred_.front();
  bool done = false;
  if (d.object != nullptr) {
    if (!serializer_) serializer_ = std::make_unique<json::serializer>();
    if (!serializing_) {
      serializer_->reset(d.object);
      serializing_ = true;
    }
    while (!serializer_->done() && out.size() < max) {
      std::size_t room = std::max(kMinStep, max - out.size());
      if (max == std::string::npos) room = std::max(kMinStep, out.capacity() - out.size());
      std::size_t old = out.size();
      out.resize(old + room);
      std::string_view wrote = serializer_->read(out.data() + old, room);
      out.resize(old + wrote.size());
    }
    done = serializer_->done();
    if (done) serializing_ = false;
  } else {
    const TextRope& text = *d.text;
    while (rope_piece_ < text.piece_count() && out.size() < max) {
      std::string_view piece = text.piece(rope_piece_);
      std::size_t n = piece.size() - rope_offset_;
      if (text.plain(rope_piece_)) {
        // Nothing to escape: the text goes out as it is.
        if (max != std::string::npos) n = std::min(n, std::max(kMinTextStep, max - out.size()));
        out.append(piece.substr(rope_offset_, n));
      } else {
        // An escape writes at most six bytes for one: steps of a sixth of the room left keep
        // the slice within its size whatever the text holds.
        if (max != std::string::npos) {
          n = std::min(n, std::max(kMinTextStep, (max - out.size()) / 6));
        }
        append_json_escaped(out, piece.substr(rope_offset_, n));
      }
      rope_offset_ += n;
      if (rope_offset_ == piece.size()) {
        ++rope_piece_;
        rope_offset_ = 0;
      }
    }
    done = rope_piece_ == text.piece_count();
    if (done) rope_piece_ = 0;
  }
  if (done) {
    deferred_.erase(deferred_.begin());
    if (open_deferred_ > 0) --open_deferred_;
  }
}

std::string SseFrames::take(std::size_t max) {
  std::string out;
  if (deferred_.empty() && taken_ == 0 && buf_.size() <= max) {
    // The usual case: nothing referenced, everything fits; hand the buffer over whole.
    std::size_t keep = buf_.capacity();
    out.swap(buf_);
    clear();
    buf_.reserve(keep);
    return out;
  }
  while (has_pending() && out.size() < max) {
    std::size_t stop = deferred_.empty() ? buf_.size() : deferred_.front().at;
    if (taken_ < stop) {
      std::size_t n = std::min(stop - taken_, max - out.size());
      out.append(buf_, taken_, n);
      taken_ += n;
      continue;
    }
    take_deferred(out, max);
  }
  if (!has_pending()) {
    clear();
  } else if (taken_ >= buf_.size() - taken_) {
    drop_taken();
  }
  list_valid_ = false;
  return out;
}

// Moves the bytes not taken yet to the front, so a buffer that is never drained to the end
// does not grow with everything that went through it.
void SseFrames::drop_taken() {
  buf_.erase(0, taken_);
  for (Deferred& d : deferred_) d.at -= taken_;
  open_at_ -= taken_;
  // Frames already taken from cannot be listed any more.
  frame_ends_.clear();
  taken_ = 0;
}

const std::vector<std::string>& SseFrames::list() const {
  if (list_valid_) return list_;
  list_.clear();
  // A scratch writer serialises the referenced values, one at a time: this one's progress is
  // left alone. It never reads its own buffer, so the bytes are not copied into it.
  SseFrames copy;
  std::size_t pos = 0;
  std::size_t done_deferred = 0;
  for (const FrameEnd& end : frame_ends_) {
    std::string frame;
    while (pos < end.at || done_deferred < end.deferred) {
      bool deferred_next = done_deferred < end.deferred && deferred_[done_deferred].at <= pos;
      if (deferred_next) {
        copy.deferred_.assign(1, deferred_[done_deferred]);
        copy.take_deferred(frame, std::string::npos);
        ++done_deferred;
        continue;
      }
      std::size_t stop = end.at;
      if (done_deferred < deferred_.size() && deferred_[done_deferred].at < stop &&
          done_deferred < end.deferred) {
        stop = deferred_[done_deferred].at;
      }
      frame.append(buf_, pos, stop - pos);
      pos = stop;
    }
    list_.push_back(std::move(frame));
  }
  list_valid_ = true;
  return list_;
}

}  // namespace qiro::bridge
