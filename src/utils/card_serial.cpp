/*
 * Builds the parts of a card serial: a prefix of date, time and model, and a number from 0 to 99.
 * The number is either drawn at random or hashed from facts about the card, so the same facts give
 * the same number again.
 */
#include "utils/card_serial.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "utils/path_builder.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

constexpr size_t kMaxModelBytes = 64;
constexpr size_t kMaxDateTimeBytes = 32;

// One field: never an "_" (it separates the fields), never a blank, and a
// valid folder-name part.
std::string field(const std::string& text, size_t max_bytes) {
  std::string f = trim_whitespace(to_valid_utf8(text, "-"));
  for (char& c : f) {
    // An underscore inside a model or date would otherwise read as one more field.
    if (c == '_' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') c = '-';
  }
  return PathBuilder::safe_folder_name(truncate_utf8(f, max_bytes));
}

std::string without_colons(std::string text) {
  std::erase(text, ':');
  return text;
}

// FNV-1a: the same on every platform and build, unlike std::hash.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string serial_model_field(const std::string& model) { return field(model, kMaxModelBytes); }

std::string serial_prefix(const std::optional<std::string>& capture, const std::string& date_key,
                          const std::optional<std::string>& model) {
  std::string date_time;
  if (capture && !capture->empty()) {
    // "2026:02:12 14:30:05" splits at the blank into "20260212" and "143005"; without a blank the
    // whole text is the date and the time becomes "NA".
    size_t blank = capture->find(' ');
    std::string time = blank == std::string::npos ? "" : capture->substr(blank + 1);
    date_time = field(without_colons(capture->substr(0, blank)), kMaxDateTimeBytes) + "_" +
                (trim_whitespace(time).empty() ? "NA" : field(without_colons(time), kMaxDateTimeBytes));
  } else {
    date_time = date_key + "_NA";
  }
  std::string model_field = model ? serial_model_field(*model) : "NA";
  return date_time + "_" + model_field + "_";
}

int random_0_to_99() {
  // One engine per thread, so concurrent draws need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99)(engine);
}

int number_from_card(double size_gb, const std::string& volume_id, const MediaFile& first_media) {
  char size[32];
  // One decimal absorbs small differences in the reported size: 59.48 and 59.51 both become
  // "59.5".
  snprintf(size, sizeof size, "%.1f", size_gb);
  // The NUL between facts keeps "ab" + "c" distinct from "a" + "bc". Changing a fact, its format
  // or the order changes the numbers cards get.
  std::string facts = std::string(size) + '\0' + volume_id + '\0' + first_media.relative_path + '\0' +
                      std::to_string(first_media.size);
  return static_cast<int>(fnv1a(facts) % 100);
}

}  // namespace quorvel
