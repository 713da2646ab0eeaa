/*
 * Builds the API's project list from the `project` table, most recently updated first. load_rows
 * reads each row and normalizes its two timestamps through format_stored_timestamp, which accepts
 * either calendar text or a Julian day number and writes "YYYY-MM-DD HH:MM:SS". list_projects
 * turns the rows into JSON objects, parsing each row's tags text as a JSON array of strings. A
 * timestamp that fits neither form fails the whole listing, while tags that fail to parse are only
 * logged and listed as an empty array.
 */
#include "handlers/projects.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "handlers/api_json.hpp"
#include "utils/logging.hpp"

namespace corvane::handlers::projects {
namespace {

constexpr const char* kTarget = "corvane::handlers::projects";

// The column order here fixes the indices load_rows reads: 0 id to 8 created_by.
constexpr std::string_view kListQuery =
    "SELECT id, name, description, original_data_filename, tags, created_at, updated_at, team_id, created_by"
    " FROM project ORDER BY updated_at DESC";

// The optional fields come from nullable columns and are listed as JSON null when absent.
struct ProjectRow {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> original_data_filename;
  std::optional<std::string> tags;
  std::string created;
  std::string updated;
  std::optional<std::string> team_id;
  std::optional<std::string> created_by;
};

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12; parse_calendar_form tests that range before this call through the
  // short-circuit of its condition.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// The year is padded to four digits; both parsers keep it between 0 and 9999, so the text stays
// the same width.
std::string format(const CivilTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  return buffer;
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t count, unsigned& value) {
  // On failure `pos` is left unchanged, though `value` may hold a partial number.
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

// Consumes the single character `c` at `pos`, or fails without moving.
bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Accepts YYYY-MM-DD, a space or "T", HH:MM, optionally ":SS" and a fraction, then optionally "Z"
// or ±HH:MM. The fraction and the offset are dropped and the time is not shifted, so
// "YYYY-MM-DDTHH:MM:SS.fff+02:00" lists as "YYYY-MM-DD HH:MM:SS".
std::optional<std::string> parse_calendar_form(std::string_view text) {
  size_t pos = 0;
  unsigned year = 0;
  CivilTime t{};
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, t.month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, t.day)) {
    return std::nullopt;
  }
  t.year = year;
  // A date with no time is refused.
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, t.hour) || !expect(text, pos, ':') || !digits(text, pos, 2, t.minute)) return std::nullopt;
  // Seconds are optional and stay 0 from the zeroed `t`.
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, t.second)) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      const size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      // A '.' must be followed by at least one digit.
      if (pos == start) return std::nullopt;
    }
  }
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
    unsigned offset_hours = 0, offset_minutes = 0;
    // The offset is range-checked but never applied.
    if (!digits(text, pos, 2, offset_hours) || !expect(text, pos, ':') || !digits(text, pos, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
  }
  // Any character left over refuses the whole text.
  if (pos != text.size()) return std::nullopt;
  // Fields are range-checked only after the parse; a second of 60 and days such as February 30 are
  // refused.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return format(t);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
CivilTime civil_from_seconds(int64_t seconds) {
  // Takes seconds since the epoch and splits them into days and time of day, flooring for negative
  // values: -1 gives day -1 at 23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Shifts day 0 to a March 1st so that each year's leap day falls at its end.
  days += 719468;
  // An era is 400 years of 146097 days; the subtraction makes the division floor for days before
  // the shifted day 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March, so 0 becomes month 3 and 10 and 11 become January and February.
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year after the March that began their count.
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year, month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                   static_cast<unsigned>(rest % 60)};
}

std::optional<std::string> parse_julian_day(std::string_view text) {
  // The whole text must be one finite number; trailing characters, infinity and NaN are refused.
  if (text.empty()) return std::nullopt;
  const std::string owned(text);
  char* end = nullptr;
  const double number = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !std::isfinite(number)) return std::nullopt;
  // Julian day 2440587.5 is the epoch, so that value gives 0 seconds; the result is floored to a
  // whole second.
  const double seconds = std::floor((number - 2440587.5) * 86400.0);
  // Years 0 to 9999 only, so that the listed form stays four digits.
  if (seconds < -62167219200.0 || seconds > 253402300799.0) return std::nullopt;
  return format(civil_from_seconds(static_cast<int64_t>(seconds)));
}

// The tags text as a JSON array of strings, or the reader's complaint.
Result<nlohmann::ordered_json, std::string> parse_tags(const std::string& text) {
  nlohmann::ordered_json parsed;
  try {
    // A malformed text throws, and the parser's message becomes the error.
    parsed = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
  // Valid JSON of another type is refused, so "\"a\"" gives "expected a JSON array of strings,
  // found string".
  if (!parsed.is_array()) return err("expected a JSON array of strings, found " + std::string(parsed.type_name()));
  for (const auto& item : parsed) {
    if (!item.is_string()) return err("expected a string element, found " + std::string(item.type_name()));
  }
  return parsed;
}

// Steps the statement to its end and collects every row; the first error of any kind ends the
// load, with no rows returned.
db::SqlResult<std::vector<ProjectRow>> load_rows(db::Connection& connection) {
  auto statement = connection.prepare(kListQuery);
  if (!statement) return err(std::move(statement).error());
  std::vector<ProjectRow> rows;
  // Reads a required text column and normalizes it; a text neither parser accepts becomes an error
  // naming the column and quoting the stored value.
  auto timestamp = [&](int column) -> db::SqlResult<std::string> {
    auto stored = statement->required_text(column);
    if (!stored) return stored;
    auto formatted = format_stored_timestamp(*stored);
    if (!formatted) {
      return err("invalid timestamp in column " + std::string(statement->column_name(column)) + ": \"" + *stored +
                 "\"");
    }
    return std::move(*formatted);
  };
  while (true) {
    auto more = statement->step();
    if (!more) return err(std::move(more).error());
    if (!*more) return rows;
    auto id = statement->required_text(0);
    auto name = statement->required_text(1);
    auto description = statement->required_text(2);
    auto created = timestamp(5);
    auto updated = timestamp(6);
    // The first failed required field, in column order, decides the error.
    for (auto* field : {&id, &name, &description, &created, &updated}) {
      if (!*field) return err(field->error());
    }
    // Columns 3, 4, 7 and 8 are read as optional text, so NULL stays absent.
    rows.push_back(ProjectRow{std::move(*id), std::move(*name), std::move(*description), statement->text(3),
                              statement->text(4), std::move(*created), std::move(*updated), statement->text(7),
                              statement->text(8)});
  }
}

}  // namespace

std::optional<std::string> format_stored_timestamp(std::string_view stored) {
  // The calendar form is tried first; a plain number such as "2460000.5" fails it at the fifth
  // character and is read as a Julian day.
  if (auto calendar = parse_calendar_form(stored)) return calendar;
  return parse_julian_day(stored);
}

ApiResponse list_projects(db::DbPools& pools) {
  auto connection = db::checkout_connection(pools);
  // A checkout failure is answered with the connection error's own response.
  if (!connection) return connection.error().into_response();
  auto rows = load_rows(**connection);
  if (!rows) return db::DbError::from_query_error(std::move(rows).error()).into_response();

  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (ProjectRow& row : *rows) {
    // Tags default to an empty array, both when the column is NULL and when parsing fails.
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    if (row.tags) {
      auto parsed = parse_tags(*row.tags);
      if (parsed) {
        tags = std::move(parsed).value();
      } else {
        CORVANE_ERROR(kTarget, "Failed to parse tags for project ", row.id, ": ", parsed.error());
      }
    }
    nlohmann::ordered_json item;
    item["project_id"] = std::move(row.id);
    item["name"] = std::move(row.name);
    item["description"] = std::move(row.description);
    item["created"] = std::move(row.created);
    item["updated"] = std::move(row.updated);
    item["original_data_filename"] = text_or_null(row.original_data_filename);
    // Every listed project has an empty data_views array and draft set to false.
    item["data_views"] = nlohmann::ordered_json::array();
    item["draft"] = false;
    item["tags"] = std::move(tags);
    item["team_id"] = text_or_null(row.team_id);
    item["created_by"] = text_or_null(row.created_by);
    items.push_back(std::move(item));
  }
  // Status 200 with the array, which is empty when the table has no rows.
  return ApiResponse{200, std::move(items)};
}

}  // namespace corvane::handlers::projects
