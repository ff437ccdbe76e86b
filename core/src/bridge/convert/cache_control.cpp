/*
 * Adds prompt-cache marks to a request until the marks in it reach kCacheBreakpointBudget. Marks
 * already present on tools, system blocks and message content blocks are counted first. The rest
 * are spent in this order: the last tool, the last system block, the newest message that can take
 * a mark, and then, in conversations of four or more messages, the second-newest user message.
 * Each step returns as soon as the budget is used up.
 */
#include "bridge/convert/cache_control.h"

#include "bridge/convert/json_ops.h"

namespace qiro::bridge {
namespace {

bool has_mark(const json::value& v) {
  const auto* o = v.if_object();
  return o != nullptr && o->contains("cache_control");
}

int count_marks(const json::array& list) {
  int n = 0;
  for (const auto& v : list) n += has_mark(v) ? 1 : 0;
  return n;
}

int existing_marks(const json::object& request) {
  int n = 0;
  if (const auto* tools = request.if_contains("tools"); tools && tools->is_array()) {
    n += count_marks(tools->get_array());
  }
  if (const auto* system = request.if_contains("system"); system && system->is_array()) {
    n += count_marks(system->get_array());
  }
  if (const auto* messages = request.if_contains("messages"); messages && messages->is_array()) {
    for (const auto& m : messages->get_array()) {
      if (const auto* c = member(m, "content"); c && c->is_array())
        n += count_marks(c->get_array());
    }
  }
  return n;
}

void add_mark(json::object& o) {
  o["cache_control"] = ephemeral_cache_control(o.storage());
}

bool role_is_user(const json::value& m) {
  auto r = string_member(m, "role");
  return r && *r == "user";
}

}  // namespace

json::object ephemeral_cache_control(json::storage_ptr sp) {
  json::object o(sp);
  o["type"] = "ephemeral";
  return o;
}

bool mark_last_cacheable_block(json::value& message) {
  auto* c = member(message, "content");
  if (c == nullptr || !c->is_array() || c->get_array().empty()) return false;
  auto& blocks = c->get_array();
  // Walks from the end, passing over thinking blocks; a non-object block or an already-marked
  // block ends the search with false instead of marking an earlier block.
  for (std::size_t i = blocks.size(); i-- > 0;) {
    auto* block = blocks[i].if_object();
    if (block == nullptr) return false;
    if (json_type_is(blocks[i], "thinking") || json_type_is(blocks[i], "redacted_thinking")) {
      continue;
    }
    if (block->contains("cache_control")) return false;
    add_mark(*block);
    return true;
  }
  return false;
}

void inject_cache_control(json::object& request) {
  int budget = kCacheBreakpointBudget - existing_marks(request);
  // Four or more marks are already present, so nothing is added.
  if (budget <= 0) return;

  if (auto* tools = request.if_contains("tools"); tools && tools->is_array()) {
    auto& list = tools->get_array();
    if (!list.empty() && list.back().is_object() && !has_mark(list.back())) {
      add_mark(list.back().get_object());
      if (--budget == 0) return;
    }
  }

  if (auto* system = request.if_contains("system")) {
    // A plain string cannot carry a mark, so it is first turned into a single text block holding
    // the moved string.
    if (system->is_string()) {
      json::array blocks(request.storage());
      json::object block(request.storage());
      block["type"] = "text";
      block["text"] = std::move(system->get_string());
      blocks.emplace_back(std::move(block));
      *system = std::move(blocks);
    }
    if (auto* blocks = system->if_array(); blocks && !blocks->empty()) {
      if (blocks->back().is_object() && !has_mark(blocks->back())) {
        add_mark(blocks->back().get_object());
        if (--budget == 0) return;
      }
    }
  }

  auto* messages_value = request.if_contains("messages");
  if (messages_value == nullptr || !messages_value->is_array()) return;
  auto& messages = messages_value->get_array();
  // Messages whose content cannot be marked (string content, no blocks, only thinking, last block
  // already marked) are passed over in favour of the next older one.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (mark_last_cacheable_block(messages[i])) {
      // With a full budget and nothing marked before, tool, system and this message leave budget 1
      // for the user step below.
      if (budget == 1) return;
      --budget;
      break;
    }
  }

  if (messages.size() < 4) return;
  bool skipped_newest = false;
  for (std::size_t i = messages.size(); i-- > 0;) {
    // Finds the second-newest user message and tries only that one; whether the mark succeeds,
    // nothing further is done.
    if (!role_is_user(messages[i])) continue;
    if (!skipped_newest) {
      skipped_newest = true;
      continue;
    }
    mark_last_cacheable_block(messages[i]);
    return;
  }
}

void inject_cache_control(json::value& request) {
  // A request that is not an object is left unchanged.
  if (auto* o = request.if_object()) inject_cache_control(*o);
}

}  // namespace qiro::bridge
