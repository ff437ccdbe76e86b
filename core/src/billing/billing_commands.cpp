/*
 * Registers the billing commands on a dispatcher. Each CommandSpec pairs a command name and its
 * declared argument list with a lambda that reads those arguments from CommandArgs and passes
 * them, with the LauncherService, to the matching billing call. Every integer argument goes
 * through unsigned_arg, so a negative number is refused before any billing code runs. String,
 * object and boolean arguments are passed on as read. Registration keeps no state of its own
 * beyond the dispatcher it fills.
 */
#include "billing/billing_commands.h"

#include "billing/redeem.h"
#include "billing/shop.h"
#include "billing/topup_order.h"
#include "billing/topup_records.h"
#include "billing/topup_settings.h"
#include "billing/usage_logs.h"
#include "billing/usage_totals.h"

namespace qiro {
namespace {

// A whole number from 0 to 2^64 - 1; the argument check already made it an integer.
Result<std::uint64_t> unsigned_arg(const CommandArgs& args, std::string_view key) {
  const json::value& v = args.value(key);
  // A JSON integer can be held as uint64 or int64, and both are accepted. The int64 form is taken
  // only when it is 0 or more, so -1 reaches the invalid_input message that names the key.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return app_error_owned(code::kInvalidInput,
                         "参数 " + std::string(key) + " 必须是不小于 0 的整数。");
}

}  // namespace

// Each command name is added once here. The argument lists name the keys the lambdas read, with
// their expected types.
void register_billing_commands(Dispatcher& dispatcher) {
  dispatcher.add(CommandSpec{
      "topup_info", {}, [](LauncherService& s, const CommandArgs&) -> Result<json::value> {
        QIRO_ASSIGN(TopupInfoView v, fetch_topup_info(s));
        return json::value(topup_info_json(v));
      }});
  dispatcher.add(CommandSpec{"topup_quote",
                             {{"amount", ArgType::Integer}},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               QIRO_ASSIGN(std::uint64_t amount, unsigned_arg(a, "amount"));
                               return topup_quote(s, amount);
                             }});
  dispatcher.add(CommandSpec{"topup_pay",
                             {{"amount", ArgType::Integer}, {"method", ArgType::String}},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               // Only the sign of the amount is checked here; the method string
                               // goes on as given.
                               QIRO_ASSIGN(std::uint64_t amount, unsigned_arg(a, "amount"));
                               return topup_pay(s, amount, a.str("method"));
                             }});
  dispatcher.add(CommandSpec{
      "redeem_code", {{"code", ArgType::String}}, [](LauncherService& s, const CommandArgs& a) {
        return redeem_code(s, a.str("code"));
      }});
  dispatcher.add(CommandSpec{"topup_records", {}, [](LauncherService& s, const CommandArgs&) {
                               return topup_records(s);
                             }});
  dispatcher.add(CommandSpec{"usage",
                             {{"todayStart", ArgType::Integer}},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               // todayStart must likewise be a non-negative integer, and usage
                               // receives it as an unsigned number.
                               QIRO_ASSIGN(std::uint64_t start, unsigned_arg(a, "todayStart"));
                               return usage(s, start);
                             }});
  dispatcher.add(CommandSpec{"usage_logs",
                             {{"query", ArgType::Object}},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               // The query object goes through read_log_query first. A query it
                               // cannot read ends the command with that error before usage_logs
                               // runs.
                               QIRO_ASSIGN(LogQuery q, read_log_query(a.value("query")));
                               return usage_logs(s, q);
                             }});
  dispatcher.add(CommandSpec{
      "shop", {{"force", ArgType::Bool, true}}, [](LauncherService& s, const CommandArgs& a) {
        return shop(s, a.boolean("force"));
      }});
  dispatcher.add(CommandSpec{
      "open_shop", {{"slug", ArgType::String, true}}, [](LauncherService& s, const CommandArgs& a) {
        return open_shop(s, a.opt_str("slug"));
      }});
}

}  // namespace qiro
