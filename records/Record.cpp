/*
 * Helpers for records: making and checking UUIDs, writing microsecond times as local date or ISO
 * text, reading command-line time text back into microseconds, and turning the JSON parts of a
 * record (module information, steps, findings) into text and back. The writers use TJsonWriter;
 * the parsers use rapidjson, fill defaults for members that are missing or of another type, and
 * fail only on text that is not JSON of the expected shape.
 */
#include "Record.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <rapidjson/document.h>

#include "JsonText.h"

namespace kelo::records {

namespace {

// Reads exactly n decimal digits at `at`; false when the text is too short or one is not a digit,
// leaving *value untouched. "2025-03" at 0 with n 4 gives 2025.
bool Digits(const std::string& s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// Empty when the key is missing or not a string; the length form keeps zero bytes inside the
// string.
std::string Text(const rapidjson::Value& o, const char* key) {
  const auto it = o.FindMember(key);
  return it != o.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                     : std::string();
}

// A 3.0 or a "3" is not an int and gives the fallback.
int Int(const rapidjson::Value& o, const char* key, int fallback) {
  const auto it = o.FindMember(key);
  return it != o.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}

}  // namespace

std::string NewUuid() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked or fail; the loop asks again for the rest until all
  // 16 are set.
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // 32 hex digits, four dashes and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Accepts only lower case, as NewUuid writes it; the version and variant bits are not checked.
bool IsUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string LocalDay(int64_t epoch_us) {
  const std::time_t t = static_cast<std::time_t>(epoch_us / 1000000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string IsoTime(int64_t epoch_us) {
  const std::time_t t = static_cast<std::time_t>(epoch_us / 1000000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  // The snprintf below writes its first three characters and then the next two, so "+0100" becomes
  // "+01:00".
  std::strftime(zone, sizeof zone, "%z", &tm);  // "+0100"
  char text[64];
  // The milliseconds are the thousands of the microseconds: 1740816902123456 µs gives 123.
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, static_cast<int>(epoch_us / 1000 % 1000), zone, zone + 3);
  return text;
}

// Fields are read by position. "2025-03-01T08:15+01:00": hour at 11, ':' at 13, minute at 14, at
// becomes 16; s[16] is '+', so no seconds, and the length 22 matches the offset form. timegm gives
// 08:15 as UTC, minus 60 minutes, 07:15 UTC. Fractional seconds (".123") fall to the last else and
// give nothing.
std::optional<int64_t> ParseTime(const std::string& s) {
  std::tm tm{};
  int v = 0;
  if (!Digits(s, 0, 4, &v) || v < 1970 || v > 9999) return std::nullopt;
  tm.tm_year = v - 1900;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!Digits(s, 5, 2, &v) || v < 1 || v > 12) return std::nullopt;
  tm.tm_mon = v - 1;
  if (!Digits(s, 8, 2, &v) || v < 1 || v > 31) return std::nullopt;
  tm.tm_mday = v;
  size_t at = 10;
  // A date alone leaves the hour and minute at zero, midnight.
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    if (!Digits(s, at + 1, 2, &v) || v > 23) return std::nullopt;
    tm.tm_hour = v;
    if (at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &v) || v > 59) return std::nullopt;
    tm.tm_min = v;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      // 60 admits a leap second; normalising rolls it into the next minute, and on the last second
      // of a month into the next day, which the day check below refuses.
      if (!Digits(s, at + 1, 2, &v) || v > 60) return std::nullopt;
      tm.tm_sec = v;
      at += 3;
    }
  }
  // mktime and timegm normalise tm in place; the copy lets the month and day be compared
  // afterwards.
  const std::tm asked = tm;
  std::time_t t;
  if (at == s.size()) {
    // -1 lets mktime decide whether daylight time applies on that date.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
    // A date that does not exist (February 30) comes back as another one.
    if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  } else {
    int offset_min = 0;
    if (s[at] == 'Z' && at + 1 == s.size()) {
      offset_min = 0;
    } else if ((s[at] == '+' || s[at] == '-') && s.size() == at + 6 && s[at + 3] == ':') {
      int h = 0, m = 0;
      if (!Digits(s, at + 1, 2, &h) || !Digits(s, at + 4, 2, &m) || h > 14 || m > 59) return std::nullopt;
      offset_min = (h * 60 + m) * (s[at] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
    t = ::timegm(&tm);
    // The same check for the UTC path, which also normalises a February 30.
    if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
    t -= static_cast<std::time_t>(offset_min) * 60;
  }
  // A failed mktime returns -1.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t) * 1000000;
}

std::string InformationJson(const TModuleInformation& i) {
  platform::TJsonWriter j;
  j.BeginObject();
  j.Key("read").Bool(i.read);
  j.Key("module_id").Int(i.module_id);
  j.Key("module_type").Int(i.module_type);
  j.Key("board_type").Int(i.board_type);
  j.Key("version").String(i.version);
  j.Key("date").String(i.date);
  j.Key("firmware").String(i.firmware);
  j.Key("baseboard").String(i.baseboard);
  j.Key("firmware_block").String(i.firmware_block);
  j.EndObject();
  return j.Text();
}

std::string StepsJson(const std::vector<TStepResult>& steps) {
  platform::TJsonWriter j;
  j.BeginArray();
  for (const auto& s : steps) {
    j.BeginObject();
    j.Key("name").String(s.name);
    j.Key("ok").Bool(s.ok);
    j.Key("result").String(s.result);
    // Rounds to a tenth of a millisecond: 12.36 gives 124.1, truncated to 124, written as 12.4.
    j.Key("time_ms").Number(static_cast<double>(static_cast<int64_t>(s.time_ms * 10 + 0.5)) / 10);
    j.EndObject();
  }
  j.EndArray();
  return j.Text();
}

std::string FindingsJson(const std::vector<TRecordFinding>& findings) {
  platform::TJsonWriter j;
  j.BeginArray();
  for (const auto& f : findings) {
    j.BeginObject();
    j.Key("rule").String(f.rule);
    j.Key("where").String(f.where);
    j.Key("text").String(f.text);
    j.EndObject();
  }
  j.EndArray();
  return j.Text();
}

bool ParseInformationJson(const std::string& text, TModuleInformation* info) {
  rapidjson::Document d;
  // On failure *info is left as it was.
  if (d.Parse(text.data(), text.size()).HasParseError() || !d.IsObject()) return false;
  const auto read = d.FindMember("read");
  // Only a JSON true gives true; missing numbers take -1, as "not known" in TModuleInformation.
  info->read = read != d.MemberEnd() && read->value.IsBool() && read->value.GetBool();
  info->module_id = Int(d, "module_id", -1);
  info->module_type = Int(d, "module_type", -1);
  info->board_type = Int(d, "board_type", -1);
  info->version = Text(d, "version");
  info->date = Text(d, "date");
  info->firmware = Text(d, "firmware");
  info->baseboard = Text(d, "baseboard");
  info->firmware_block = Text(d, "firmware_block");
  return true;
}

bool ParseStepsJson(const std::string& text, std::vector<TStepResult>* steps) {
  rapidjson::Document d;
  if (d.Parse(text.data(), text.size()).HasParseError() || !d.IsArray()) return false;
  // Cleared before reading, so an element that is not an object returns false with the steps
  // before it left in *steps.
  steps->clear();
  for (const auto& v : d.GetArray()) {
    if (!v.IsObject()) return false;
    TStepResult s;
    s.name = Text(v, "name");
    const auto ok = v.FindMember("ok");
    s.ok = ok != v.MemberEnd() && ok->value.IsBool() && ok->value.GetBool();
    s.result = Text(v, "result");
    const auto t = v.FindMember("time_ms");
    // Any JSON number, integer or not, is read as a double; missing gives 0.
    s.time_ms = t != v.MemberEnd() && t->value.IsNumber() ? t->value.GetDouble() : 0;
    steps->push_back(std::move(s));
  }
  return true;
}

bool ParseFindingsJson(const std::string& text, std::vector<TRecordFinding>* findings) {
  rapidjson::Document d;
  if (d.Parse(text.data(), text.size()).HasParseError() || !d.IsArray()) return false;
  findings->clear();
  for (const auto& v : d.GetArray()) {
    if (!v.IsObject()) return false;
    findings->push_back({Text(v, "rule"), Text(v, "where"), Text(v, "text")});
  }
  return true;
}

}  // namespace kelo::records
