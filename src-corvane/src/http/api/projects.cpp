/*
 * Serves the project list as JSON written straight from the query's rows. list_projects checks out
 * a connection and calls write_list, which counts projects to reserve the text, then steps the
 * list query newest update first and appends one object per row. Stored timestamps are rewritten
 * by format_stored_timestamp, which accepts a calendar form or a Julian day number. A failing read
 * or timestamp fails the whole answer with status 500, while tags that are not a JSON array of
 * strings become an empty array and are logged after the list is written.
 */
#include "http/api/projects.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "http/api/db_error_response.hpp"
#include "http/api/json_text.hpp"
#include "util/logging.hpp"

namespace corvane::http_server::api::projects {
namespace {

constexpr const char* kTarget = "corvane::handlers::projects";

// write_list reads these columns by index: 0 id, 1 name, 2 description, 3 original_data_filename,
// 4 tags, 5 and 6 timestamps, 7 team_id, 8 created_by; a change of order here must be matched
// there.
constexpr std::string_view kListQuery =
    "SELECT id, name, description, original_data_filename, tags, created_at, updated_at, team_id, created_by"
    " FROM project ORDER BY updated_at DESC";
constexpr std::string_view kCountQuery = "SELECT count(*) FROM project";
// What one project takes in the list: 212 bytes of names and punctuation,
// plus its texts.
constexpr size_t kListedBytesPerProject = 320;

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes kDays directly; parse_calendar_form tests the month
// before calling this.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD HH:MM:SS"; both readers keep the year within 0 to 9999. Two
// of these per listed project, so digits are written directly rather than
// through a formatted print.
std::string format(const CivilTime& t) {
  // Every position starts as '0', and put writes a field's digits right to left, keeping only its
  // low `width` digits: put(5, 2, 7) writes "07".
  std::string out(19, '0');
  const auto put = [&out](size_t at, size_t width, int64_t value) {
    for (size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, t.year);
  out[4] = '-';
  put(5, 2, t.month);
  out[7] = '-';
  put(8, 2, t.day);
  out[10] = ' ';
  put(11, 2, t.hour);
  out[13] = ':';
  put(14, 2, t.minute);
  out[16] = ':';
  put(17, 2, t.second);
  return out;
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t count, unsigned& value) {
  // Fails before reading when fewer than `count` characters remain. On failure pos is left
  // unchanged, while value may hold the digits read so far.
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

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Accepts YYYY-MM-DD, a space or 'T', HH:MM, then optionally :SS with an optional fraction, then
// optionally 'Z' or ±HH:MM. The fraction and offset are checked but dropped, so the time is
// written as stored: "2024-03-05T14:07:09.5+02:00" gives "2024-03-05 14:07:09", and "2024-03-05
// 14:07" gives seconds 00.
std::optional<std::string> parse_calendar_form(std::string_view text) {
  size_t pos = 0;
  unsigned year = 0;
  CivilTime t{};
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, t.month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, t.day)) {
    return std::nullopt;
  }
  t.year = year;
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, t.hour) || !expect(text, pos, ':') || !digits(text, pos, 2, t.minute)) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, t.second)) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      const size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == start) return std::nullopt;
    }
  }
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
    unsigned offset_hours = 0, offset_minutes = 0;
    if (!digits(text, pos, 2, offset_hours) || !expect(text, pos, ':') || !digits(text, pos, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  // The month test comes first, so days_in_month never indexes kDays out of range; "2023-02-29"
  // fails here, and "2024-02-29" passes.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return format(t);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
CivilTime civil_from_seconds(int64_t seconds) {
  // Division truncates toward zero, so a negative remainder is moved into 0 to 86399 by borrowing
  // a day: -1 second gives day -1 at 23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The shifted count starts on 0000-03-01, so February ends each computed year; an era is 400
  // years of 146097 days. Trace for 0 seconds: days 719468, era 4, doe 135080, yoe 369, doy 306,
  // mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year, month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                   static_cast<unsigned>(rest % 60)};
}

// strtod must consume the whole text, and infinities and NaN are refused; floor rounds down to
// whole seconds. 2440587.5 traces to 0 seconds, "1970-01-01 00:00:00", and 2440588.0 traces to
// "1970-01-02 00:00:00".
std::optional<std::string> parse_julian_day(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string owned(text);
  char* end = nullptr;
  const double number = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !std::isfinite(number)) return std::nullopt;
  const double seconds = std::floor((number - 2440587.5) * 86400.0);
  // Years 0 to 9999 only, so that the listed form stays four digits.
  if (seconds < -62167219200.0 || seconds > 253402300799.0) return std::nullopt;
  return format(civil_from_seconds(static_cast<int64_t>(seconds)));
}

// The tags text as a JSON array of strings, or the reader's complaint.
Result<nlohmann::ordered_json, std::string> parse_tags(std::string_view text) {
  // After a successful parse, only an array whose every element is a string passes: "[]" gives no
  // tags, and ["a",1] is refused.
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
  if (!parsed.is_array()) return err("expected a JSON array of strings, found " + std::string(parsed.type_name()));
  for (const auto& item : parsed) {
    if (!item.is_string()) return err("expected a string element, found " + std::string(item.type_name()));
  }
  return parsed;
}

struct TagsComplaint {
  std::string project_id;
  std::string reason;
};

// The answer's JSON array, and the complaints about tags to log once the
// whole list has been read (a row that cannot be listed fails it all).
struct WrittenList {
  std::string json;
  std::vector<TagsComplaint> complaints;
};

// The number of projects, to size the answer once: growing a text of some
// hundred kilobytes copies it and touches fresh pages each time, which costs
// as much as writing it.
db::SqlResult<size_t> count_projects(db::Connection& connection) {
  // No row counts as zero. The count only sizes the reservation, so rows added before the list
  // query just make the text grow.
  auto statement = connection.prepare(kCountQuery);
  if (!statement) return err(std::move(statement).error());
  auto row = statement->step();
  if (!row) return err(std::move(row).error());
  return *row ? static_cast<size_t>(statement->int64(0)) : 0;
}

// Rows are written as the query steps, straight from SQLite's buffers:
// building and dumping a tree of them cost more than twice the query.
db::SqlResult<WrittenList> write_list(db::Connection& connection) {
  auto count = count_projects(connection);
  if (!count) return err(std::move(count).error());
  auto statement = connection.prepare(kListQuery);
  if (!statement) return err(std::move(statement).error());
  // Formats column 5 or 6. A value that neither reader accepts fails the whole list, with the
  // column's name and the stored text in the message.
  auto timestamp = [&](int column) -> db::SqlResult<std::string> {
    auto stored = statement->required_text_view(column);
    if (!stored) return err(std::move(stored).error());
    auto formatted = format_stored_timestamp(*stored);
    if (!formatted) {
      return err("invalid timestamp in column " + std::string(statement->column_name(column)) + ": \"" +
                 std::string(*stored) + "\"");
    }
    return std::move(*formatted);
  };
  WrittenList list;
  std::string& out = list.json;
  // With 1000 projects this reserves 320002 bytes; the 2 is for the brackets.
  out.reserve(2 + *count * kListedBytesPerProject);
  out += '[';
  for (bool first = true;; first = false) {
    auto more = statement->step();
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    // The required texts and both timestamps are read before any of the row is written; any error
    // among them ends the list with that error.
    auto id = statement->required_text_view(0);
    if (!id) return err(std::move(id).error());
    auto name = statement->required_text_view(1);
    if (!name) return err(std::move(name).error());
    auto description = statement->required_text_view(2);
    if (!description) return err(std::move(description).error());
    auto created = timestamp(5);
    if (!created) return err(std::move(created).error());
    auto updated = timestamp(6);
    if (!updated) return err(std::move(updated).error());

    if (!first) out += ',';
    out += R"({"project_id":)";
    append_json_string(out, *id);
    out += R"(,"name":)";
    append_json_string(out, *name);
    out += R"(,"description":)";
    append_json_string(out, *description);
    out += R"(,"created":)";
    append_json_string(out, *created);
    out += R"(,"updated":)";
    append_json_string(out, *updated);
    out += R"(,"original_data_filename":)";
    append_json_string_or_null(out, statement->text_view(3));
    out += R"(,"data_views":[],"draft":false,"tags":[)";
    // NULL tags and unreadable tags both give an empty array; only unreadable tags add a
    // complaint.
    if (const auto tags = statement->text_view(4)) {
      if (auto parsed = parse_tags(*tags)) {
        for (const auto& tag : *parsed) {
          // Elements are compared by address with the first, which exists whenever the loop body
          // runs.
          if (&tag != &parsed->front()) out += ',';
          append_json_string(out, tag.get_ref<const std::string&>());
        }
      } else {
        // The id is copied, because the view points into SQLite's row buffer and the statement
        // steps on before the complaints are logged.
        list.complaints.push_back(TagsComplaint{std::string(*id), std::move(parsed).error()});
      }
    }
    out += R"(],"team_id":)";
    append_json_string_or_null(out, statement->text_view(7));
    out += R"(,"created_by":)";
    append_json_string_or_null(out, statement->text_view(8));
    out += '}';
  }
  out += ']';
  return list;
}

}  // namespace

// The calendar reader is tried first: "2460000.5" fails it at the fifth character and is then read
// by parse_julian_day.
std::optional<std::string> format_stored_timestamp(std::string_view stored) {
  if (auto calendar = parse_calendar_form(stored)) return calendar;
  return parse_julian_day(stored);
}

// Complaints are logged only when the whole list was written. The answer goes out through
// body_json, with no body tree.
ApiResponse list_projects(db::DbPools& pools) {
  auto connection = db::checkout_connection(pools);
  if (!connection) return into_response(connection.error());
  auto list = write_list(**connection);
  if (!list) return into_response(db::DbError::from_query_error(std::move(list).error()));
  for (const TagsComplaint& complaint : list->complaints) {
    CORVANE_ERROR(kTarget, "Failed to parse tags for project ", complaint.project_id, ": ", complaint.reason);
  }
  return ApiResponse{200, std::nullopt, std::move(list->json)};
}

}  // namespace corvane::http_server::api::projects
