#pragma once
// One request of the usage log turned into a display row: counts, speed, a one-line price
// summary and three titled blocks of details read from the site's free-form "other" text.

#include "base/json_record.h"
#include "models/currency_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct RawLog {
  std::int64_t created_at = 0;
  std::string model_name;
  std::string token_name;
  std::int64_t quota = 0;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t use_time = 0;
  bool is_stream = false;
  std::string group;
  std::string request_id;
  std::string ip;
  std::string other;
};

// An object or an array of the twelve values in order; null counts as absent; nothing when a
// member has another type.
std::optional<RawLog> read_raw_log(const json::value& v, const JsonPlace& place = {});

std::string grouped_digits(std::int64_t n);
std::string unit_price_text(double x, const CurrencyView& currency);
std::string per_million_text(double x, const CurrencyView& currency);
std::string ratio_text(double r);
std::string duration_text(std::int64_t seconds);

// A count member of the "other" text: a non-negative integer, or a finite float cut toward zero.
std::optional<std::uint64_t> other_count(std::string_view other, std::string_view key);

// One titled block of a row's details.
struct LogField {
  std::string label;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(LogField, (), (label, value))
struct LogSection {
  std::string title;
  std::vector<LogField> rows;
};
BOOST_DESCRIBE_STRUCT(LogSection, (), (title, rows))

struct LogRowDetails {
  std::optional<std::int64_t> speed;
  std::string summary;
  std::vector<LogSection> sections;
  std::int64_t write_tokens = 0;
};

LogRowDetails format_log_row(const RawLog& log, const std::string& cost,
                             const CurrencyView& currency);

// The whole row, members in display order.
struct UsageLogRow {
  std::int64_t at = 0;
  std::string model;
  std::string key_name;
  std::string group;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  std::string cost;
  std::int64_t seconds = 0;
  std::optional<std::int64_t> first_ms;
  bool stream = false;
  std::int64_t write_tokens = 0;
  std::optional<std::int64_t> speed;
  std::string summary;
  std::vector<LogSection> sections;
};
BOOST_DESCRIBE_STRUCT(UsageLogRow, (),
                      (at, model, key_name, group, input_tokens, output_tokens, cache_tokens, cost,
                       seconds, first_ms, stream, write_tokens, speed, summary, sections))

UsageLogRow usage_log_row(const RawLog& log, const std::string& cost, const CurrencyView& currency);

}  // namespace qiro
