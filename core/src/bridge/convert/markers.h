#pragma once
// Texts the bridge writes into its replies or upstream requests and recognises again in the
// next request.

#include <string_view>

namespace qiro::bridge {

// "encrypted_content" of a reasoning item: prefix + unpadded URL-safe Base64 of the compact
// JSON text of an Anthropic thinking block.
inline constexpr std::string_view kThinkingMarkerPrefix = "quillmux-anthropic-thinking-v1:";
// "encrypted_content" of a compaction item: prefix + unpadded URL-safe Base64 of the summary.
inline constexpr std::string_view kCompactionMarkerPrefix = "quillmux-compaction-v1:";
// A tool output part with exactly this text marks the tool result as an error.
inline constexpr std::string_view kToolResultErrorMarker = "[quill-mux:tool-result-error]";
// Stands where media was taken out of a tool output and attached as native image blocks.
inline constexpr std::string_view kToolMediaPlaceholder =
    "[quill-mux: tool result media attached as native media]";

}  // namespace qiro::bridge
