#pragma once
// The outgoing frames of one converted reply, on their way to the client. Frames are written
// one after another into one byte buffer; a large value that the converter keeps anyway (a
// finished item, the text of an answer) is not copied into it but referenced, and serialised
// only when the output is taken, slice by slice. So the text of a long answer exists once,
// however many closing events carry it, and no slice grows beyond the size asked for.

#include "base/json.h"
#include "bridge/stream/text_rope.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::bridge {

// Length of the start of `text` that a JSON string holds as it is: no quote, backslash or
// control character.
std::size_t json_plain_prefix(std::string_view text);

// Appends `text` escaped as the inside of a JSON string literal, exactly as the JSON
// serialiser writes it: quote, backslash and control characters escaped, nothing else.
void append_json_escaped(std::string& out, std::string_view text);

class SseFrames {
 public:
  SseFrames() = default;
  SseFrames(std::initializer_list<std::string_view> frames);
  SseFrames(SseFrames&&) noexcept = default;
  SseFrames& operator=(SseFrames&&) noexcept = default;

  // Lets append_json() and append_escaped() refer to the values instead of writing them out at
  // once. Only for an owner that keeps the values alive and unchanged until they are taken;
  // by default every frame is complete when written.
  void refer_to_values() { refer_ = true; }

  // --- Writing ---
  // One whole frame.
  void push_back(std::string_view frame);
  // The bytes of the frame being written; finish it with end_frame().
  std::string& bytes() { return buf_; }
  // `value`'s compact JSON at this point of the open frame (written when taken, when
  // referring to values).
  void append_json(const json::object& value);
  // `text` escaped as the inside of a JSON string; same.
  void append_escaped(const TextRope& text);
  void end_frame();
  // Drops what was written of a frame that was not ended (a fault cut its writing short); the
  // frames before it stay.
  void drop_open_frame();

  // --- Reading ---
  // Frames written since the last time everything was taken.
  std::size_t size() const { return frame_ends_.size(); }
  bool empty() const { return !has_pending(); }
  bool has_pending() const { return taken_ < buf_.size() || !deferred_.empty(); }
  // Bytes written into the buffer and not taken yet; referenced values do not count.
  std::size_t ready_bytes() const { return buf_.size() - taken_; }
  // Bytes the buffer holds, taken ones included (what the output costs in memory).
  std::size_t held_bytes() const { return buf_.size(); }
  // Takes the output from the front: about `max` bytes at most (a single escape or serialiser
  // step may pass it a little), at least something while anything is pending.
  std::string take(std::size_t max = std::string::npos);
  void clear();

  // Each frame written out, for callers that want frames one by one (tests, ready-made
  // replies). Valid while nothing has been taken.
  const std::vector<std::string>& list() const;
  std::vector<std::string>::const_iterator begin() const { return list().begin(); }
  std::vector<std::string>::const_iterator end() const { return list().end(); }
  const std::string& operator[](std::size_t i) const { return list()[i]; }
  const std::string& back() const { return list().back(); }

 private:
  struct Deferred {
    std::size_t at;  // buffer offset the value goes before
    const json::object* object = nullptr;
    const TextRope* text = nullptr;
  };
  struct FrameEnd {
    std::size_t at;        // buffer offset after the frame
    std::size_t deferred;  // referenced values that belong to this frame and those before it
  };
  void take_deferred(std::string& out, std::size_t max);
  void drop_taken();

  std::string buf_;
  std::size_t taken_ = 0;
  std::vector<Deferred> deferred_;  // in order; the front one may be partly taken
  std::vector<FrameEnd> frame_ends_;
  // Where the frame being written starts in the buffer, and the referenced values before it.
  std::size_t open_at_ = 0;
  std::size_t open_deferred_ = 0;
  // Progress inside the front referenced value.
  std::unique_ptr<json::serializer> serializer_;  // made on first use
  bool serializing_ = false;
  std::size_t rope_piece_ = 0;
  std::size_t rope_offset_ = 0;
  bool refer_ = false;
  mutable std::vector<std::string> list_;
  mutable bool list_valid_ = false;
};

}  // namespace qiro::bridge
