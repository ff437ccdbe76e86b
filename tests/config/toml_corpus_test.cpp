// The public TOML 1.0 conformance corpus, copied into tests/data/toml-test: every valid document
// survives the lossless tree byte for byte and takes edits that change only what was edited; every
// invalid document is refused.

#include "config/toml_doc.h"

#include "base/json.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// QIRO_TEST_DATA_DIR comes from the build, so the corpus path does not depend on the working
// directory.
const fs::path kCorpus = fs::path(QIRO_TEST_DATA_DIR) / "data" / "toml-test";

// Keeps the lines of the corpus list that sit under dir/ and end in ".toml". A missing list gives
// an empty vector, which the callers' ASSERT_GT catches.
std::vector<std::string> corpus_files(const std::string& dir) {
  std::vector<std::string> out;
  std::ifstream list(kCorpus / "files-toml-1.0.0");
  std::string line;
  while (std::getline(list, line)) {
    if (line.rfind(dir + "/", 0) == 0 && line.size() > 5 &&
        line.compare(line.size() - 5, 5, ".toml") == 0) {
      out.push_back(line);
    }
  }
  return out;
}

// Canonical forms so that the corpus's tagged JSON and the parser's values compare with ==.
std::string canon_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Any text containing "nan" maps to "nan". Other text goes through strtod, so "1e2" and "100.0"
// both become "100".
std::string canon_float_text(const std::string& s) {
  if (s.find("nan") != std::string::npos) return "nan";
  if (s == "inf" || s == "+inf") return "inf";
  if (s == "-inf") return "-inf";
  return canon_float(std::strtod(s.c_str(), nullptr));
}

// Brings every date or time to one form: a date, "T", hh:mm:ss plus exactly nine fraction digits,
// then an offset with Z or -00:00 written as +00:00. For example "1979-05-27 07:32Z" becomes
// "1979-05-27T07:32:00.000000000+00:00". Text that does not match keeps a "bad:" prefix, so the
// comparison fails.
std::string canon_datetime_text(const std::string& s) {
  static const std::regex re(
      R"(^(\d{4}-\d{2}-\d{2})?[Tt ]?(\d{2}:\d{2}(?::\d{2})?)?(\.\d+)?([Zz]|[+-]\d{2}:\d{2})?$)");
  std::smatch m;
  if (!std::regex_match(s, m, re)) return "bad:" + s;
  std::string out = m[1].str();
  if (m[2].matched) {
    std::string t = m[2].str();
    if (t.size() == 5) t += ":00";
    std::string frac = m[3].matched ? m[3].str().substr(1) : "";
    frac = frac.substr(0, 9);
    frac.resize(9, '0');
    out += (out.empty() ? "" : "T") + t + "." + frac;
  }
  if (m[4].matched) {
    std::string off = m[4].str();
    if (off == "Z" || off == "z" || off == "-00:00") off = "+00:00";
    out += off;
  }
  return out;
}

json::value tagged(const char* type, std::string value) {
  return json::object{{"type", type}, {"value", std::move(value)}};
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Formats the date part in the same layout that canon_datetime_text keeps.
std::string fmt_date(const toml::date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(d.year), int(d.month), int(d.day));
  return buf;
}
// Always prints nine nanosecond digits, matching the padded fraction in canon_datetime_text.
std::string fmt_time(const toml::time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%09u", int(t.hour), int(t.minute), int(t.second),
                unsigned(t.nanosecond));
  return buf;
}

json::value from_node(const toml::node& n);

json::value from_table(const toml::table& t) {
  json::object o;
  for (const auto& [k, v] : t) o[std::string(k.str())] = from_node(v);
  return o;
}

// Converts a toml++ node into the corpus's tagged JSON. An offset in minutes becomes ±hh:mm, so
// -330 gives "-05:30" and 0 gives "+00:00", matching a canonical Z. Node kinds not listed give
// null.
json::value from_node(const toml::node& n) {
  if (auto t = n.as_table()) return from_table(*t);
  if (auto a = n.as_array()) {
    json::array arr;
    for (const auto& e : *a) arr.push_back(from_node(e));
    return arr;
  }
  if (auto s = n.as_string()) return tagged("string", s->get());
  if (auto i = n.as_integer()) return tagged("integer", std::to_string(i->get()));
  if (auto f = n.as_floating_point()) return tagged("float", canon_float(f->get()));
  if (auto b = n.as_boolean()) return tagged("bool", b->get() ? "true" : "false");
  if (auto d = n.as_date()) return tagged("date-local", fmt_date(d->get()));
  if (auto t = n.as_time()) return tagged("time-local", fmt_time(t->get()));
  if (auto dt = n.as_date_time()) {
    const auto& v = dt->get();
    std::string text = fmt_date(v.date) + "T" + fmt_time(v.time);
    if (!v.offset) return tagged("datetime-local", text);
    int mins = v.offset->minutes;
    text += mins < 0 ? "-" : "+";
    text += two(std::abs(mins) / 60) + ":" + two(std::abs(mins) % 60);
    return tagged("datetime", text);
  }
  return nullptr;
}

// The corpus's expected JSON in the same canonical form.
json::value canon_expected(const json::value& v) {
  if (v.is_array()) {
    json::array arr;
    for (const auto& e : v.as_array()) arr.push_back(canon_expected(e));
    return arr;
  }
  if (!v.is_object()) return v;
  const auto& o = v.as_object();
  auto type = o.if_contains("type");
  auto value = o.if_contains("value");
  if (o.size() == 2 && type && value && type->is_string() && value->is_string()) {
    std::string t(type->as_string());
    std::string s(value->as_string());
    if (t == "integer") return tagged("integer", std::to_string(std::stoll(s)));
    if (t == "float") return tagged("float", canon_float_text(s));
    if (t == "datetime" || t == "datetime-local" || t == "date-local" || t == "time-local")
      return tagged(t.c_str(), canon_datetime_text(s));
    return tagged(t.c_str(), s);
  }
  json::object out;
  for (const auto& [k, e] : o) out[k] = canon_expected(e);
  return out;
}

// toml++ reports errors by throwing here, so nullopt means the strict parser rejected the text.
std::optional<json::value> parse_to_json(const std::string& text) {
  try {
    auto t = toml::parse(text);
    return from_table(t);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Uses operator[] at each level, so missing intermediate tables are created as it walks down.
void json_set(json::value& root, const TomlPath& path, json::value v) {
  json::value* cur = &root;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) cur = &cur->as_object()[path[k]];
  cur->as_object()[path.back()] = std::move(v);
}

std::string path_text(const TomlPath& p) {
  std::string out;
  for (const auto& s : p) out += (out.empty() ? "" : ".") + s;
  return out;
}

// For each valid file, the strict parser must first agree with the expected JSON. Then the
// lossless tree must print the text back unchanged and take three kinds of edit, each on a fresh
// copy: replace one value, add a root key and a table, remove one root key. Failures are gathered
// so that one run reports every file.
TEST(TomlCorpus, ValidDocumentsRoundTripAndTakeEdits) {
  auto files = corpus_files("valid");
  ASSERT_GT(files.size(), 150u);
  std::vector<std::string> failures;
  std::size_t edits = 0;
  for (const auto& rel : files) {
    std::string text = test::slurp(kCorpus / rel);
    std::string json_rel = rel.substr(0, rel.size() - 5) + ".json";
    auto expected = parse_json(test::slurp(kCorpus / json_rel));
    auto original = parse_to_json(text);
    // A file the strict parser reads differently is reported and skipped, because its values
    // cannot serve as the reference for the edits.
    if (!original || !expected || *original != canon_expected(*expected)) {
      failures.push_back(rel + ": strict parser disagrees with the expected value");
      continue;
    }
    auto doc = TomlDocument::parse(text);
    if (!doc.ok()) {
      failures.push_back(rel + ": " + doc.error().message);
      continue;
    }
    if (doc->to_string() != text) {
      failures.push_back(rel + ": round trip differs");
      continue;
    }
    // Every value, edited on its own.
    for (const auto& path : doc->value_paths()) {
      ++edits;
      TomlDocument copy = *doc;
      // set_value takes TOML source text, so the string's quotes are part of the argument.
      if (!copy.set_value(path, "\"qiro-edited\"")) {
        failures.push_back(rel + ": could not set " + path_text(path));
        continue;
      }
      json::value want = *original;
      json_set(want, path, tagged("string", "qiro-edited"));
      auto got = parse_to_json(copy.to_string());
      if (!got || *got != want) failures.push_back(rel + ": editing " + path_text(path));
    }
    // A new root key and a new table.
    TomlDocument added = *doc;
    json::value want = *original;
    if (added.set_value({"qiro_added"}, "'x'") &&
        added.insert_table({"qiro_table"}, {{"k", "1"}})) {
      json_set(want, {"qiro_added"}, tagged("string", "x"));
      json_set(want, {"qiro_table"}, json::object{{"k", tagged("integer", "1")}});
      auto got = parse_to_json(added.to_string());
      if (!got || *got != want) failures.push_back(rel + ": adding a key and a table");
    } else {
      failures.push_back(rel + ": could not add a key and a table");
    }
    // Removing each root key.
    for (const auto& path : doc->value_paths()) {
      // Only root keys are removed, because only they map onto a single erase in the JSON.
      if (path.size() != 1) continue;
      TomlDocument copy = *doc;
      json::value w = *original;
      w.as_object().erase(path[0]);
      auto got = copy.remove(path) ? parse_to_json(copy.to_string()) : std::nullopt;
      if (!got || *got != w) failures.push_back(rel + ": removing " + path_text(path));
    }
  }
  for (const auto& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(edits, 600u);  // the walk above really edited the corpus
}

// Every invalid corpus file must be refused with code config_invalid and a non-empty message.
TEST(TomlCorpus, InvalidDocumentsAreRefused) {
  auto files = corpus_files("invalid");
  ASSERT_GT(files.size(), 400u);
  for (const auto& rel : files) {
    auto doc = TomlDocument::parse(test::slurp(kCorpus / rel));
    EXPECT_FALSE(doc.ok()) << rel << " was accepted";
    if (!doc.ok()) {
      EXPECT_EQ(doc.error().code, "config_invalid");
      EXPECT_FALSE(doc.error().message.empty()) << rel;
    }
  }
}

// Small deterministic mutations of the valid documents: whatever the strict parser still
// accepts, the tree must accept too and print back unchanged.
TEST(TomlCorpus, AcceptedMutantsRoundTrip) {
  // Mutations are tried at every 7th offset. When k % 3 == 0 the byte at pos is deleted instead,
  // so " ", "\"", "=", "{", "\r\n" and "1" are only inserted at the very end of the text.
  const std::string inserts[] = {" ", "\n", "#", "\"",   "'",  ",", "=", "[", "]",
                                 "{", "}",  ".", "\r\n", "\t", "x", "1", "\\"};
  std::size_t accepted = 0;
  for (const auto& rel : corpus_files("valid")) {
    std::string text = test::slurp(kCorpus / rel);
    for (std::size_t pos = 0; pos <= text.size(); pos += 7) {
      for (std::size_t k = 0; k < std::size(inserts); ++k) {
        std::string mutant = text;
        if (k % 3 == 0 && pos < mutant.size()) {
          mutant.erase(pos, 1);
        } else {
          mutant.insert(pos, inserts[k]);
        }
        // toml_syntax_error is the strict check. Only mutants it accepts are handed to the tree.
        if (toml_syntax_error(mutant)) continue;
        ++accepted;
        auto doc = TomlDocument::parse(mutant);
        ASSERT_TRUE(doc.ok()) << rel << " @" << pos << ": " << mutant;
        // ASSERT stops the test at the first failure, so the message shows that mutant rather than
        // a flood of later ones.
        ASSERT_EQ(doc->to_string(), mutant) << rel << " @" << pos;
      }
    }
  }
  EXPECT_GT(accepted, 1000u);
}

}  // namespace
}  // namespace qiro
