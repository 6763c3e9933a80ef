/*
 * Checks a date-time text from left to right with a small cursor and keeps none of the values.
 * Each step either moves the cursor on or ends the check with an error that quotes the whole text.
 * Ranges are tested once a group of fields has been read, and the month before the day, because
 * the day's limit is looked up by month.
 */
#include "core/rfc3339.h"

#include <string>

namespace kw {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Takes exactly n digits or nothing: on failure neither the position nor `out` changes, so "5-"
  // read with n = 2 leaves the cursor on the 5.
  bool digits(std::size_t n, int& out) {
    if (pos_ + n > s_.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool any_of(std::string_view set, char& got) {
    if (pos_ >= s_.size() || set.find(s_[pos_]) == std::string_view::npos) return false;
    got = s_[pos_++];
    return true;
  }
  bool at_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// The month must already be within 1 to 12, as it indexes the table. February has 28 days in 1900
// (divisible by 100, not by 400) and 29 in 2000.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Status check_rfc3339(std::string_view text) {
  const auto bad = [&](const char* why) {
    return Error{"invalid RFC 3339 date and time \"" + std::string(text) + "\": " + why};
  };
  Reader r(text);
  int year, month, day, hour, minute, second;
  char sep;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day))
    return bad("expected a date as YYYY-MM-DD");
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > days_in_month(year, month)) return bad("day out of range");
  if (!r.any_of("Tt ", sep)) return bad("expected \"T\" between the date and the time");
  if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second))
    return bad("expected a time as HH:MM:SS");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 60) return bad("second out of range");
  if (r.literal('.')) {
    if (!r.at_digit()) return bad("expected digits after the decimal point");
    // Digits are taken one by one and dropped, so a fraction of any length passes without
    // overflowing an int.
    int ignored;
    while (r.at_digit()) (void)r.digits(1, ignored);
  }
  char zone;
  if (!r.any_of("Zz+-", zone)) return bad("expected a time zone (\"Z\" or an offset)");
  if (zone == '+' || zone == '-') {
    int off_hour, off_minute;
    if (!r.digits(2, off_hour) || !r.literal(':') || !r.digits(2, off_minute))
      return bad("expected an offset as +HH:MM or -HH:MM");
    if (off_hour > 23 || off_minute > 59) return bad("offset out of range");
  }
  if (!r.done()) return bad("unexpected characters after the time zone");
  return {};
}

}  // namespace kw
