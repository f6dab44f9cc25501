/*
 * Picks single readings out of the text that command-line tools print. The output is cut into
 * lines, and a reading is then found by its position, its label or its column. A reading that is
 * not there comes back absent, while a temperature or tps entry that is there but holds no usable
 * number throws. Nothing is kept between calls.
 */
#include "core/guard_readings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace quorvel {

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Drops the carriage return of a CRLF line end, which getline leaves in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// The first run of digits in text, or absent.
std::optional<int> first_number(const std::string& text) {
  auto begin = std::find_if(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
  if (begin == text.end()) return std::nullopt;
  auto end = std::find_if(begin, text.end(), [](unsigned char c) { return !std::isdigit(c); });
  const std::string digits(begin, end);
  if (digits.size() > 6) return std::nullopt;  // no temperature; would not fit an int either
  return std::stoi(digits);
}

// A decimal number written whole ("12", "2.50"); throws otherwise.
double decimal(const std::string& text) {
  double value = 0;
  size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stod stops at the first character it cannot use, so "12x" gives 12 with used at 2 of 3 and is
  // refused here. It also accepts "inf", "nan" and negative numbers, which the other tests turn
  // away.
  if (used == 0 || used != text.size() || !std::isfinite(value) || value < 0) {
    throw std::runtime_error("not a number: '" + text + "'");
  }
  return value;
}

bool looks_numeric(const std::string& field) {
  return !field.empty() && (std::isdigit(static_cast<unsigned char>(field[0])) || field[0] == '.');
}

}  // namespace

std::optional<std::string> df_device(const std::string& output) {
  const auto lines = lines_of(output);
  if (lines.size() < 2) return std::nullopt;
  const auto fields = fields_of(lines[1]);
  if (fields.empty()) return std::nullopt;
  return fields[0];
}

std::optional<int> smart_temperature(const std::string& output) {
  for (const std::string& line : lines_of(output)) {
    std::string value_text;
    if (line.find("Temperature_Celsius") != std::string::npos) {
      // ID# ATTRIBUTE_NAME FLAG VALUE WORST THRESH TYPE UPDATED WHEN_FAILED RAW_VALUE
      const auto fields = fields_of(line);
      if (fields.size() >= 10) {
        // The raw value starts at the tenth field and may itself hold spaces: "41 (Min/Max 20/55)"
        // is joined again, and its first number, 41, is the reading.
        for (size_t i = 9; i < fields.size(); ++i) value_text += fields[i] + " ";
      } else {
        // With fewer columns, the text after the 19 characters of the name is searched instead.
        value_text = line.substr(line.find("Temperature_Celsius") + 19);
      }
    } else if (auto label = line.find("Temperature:"); label != std::string::npos) {
      value_text = line.substr(label + 12);
    } else {
      continue;
    }
    // The first line that names a temperature decides; later lines are not tried when it has no
    // number.
    if (auto degrees = first_number(value_text)) return degrees;
    throw std::runtime_error("no temperature in line: " + line);
  }
  return std::nullopt;
}

// On macOS, the line "disk4" sets device_named, the header "KB/t tps MB/s" gives column 1 and
// width 3, and the row "24.00 12 0.28" then yields 12. On Linux the row's first field is the
// device name itself.
std::optional<double> iostat_ops_per_second(const std::string& output, const std::string& device_name) {
  std::optional<size_t> tps_column;  // in the last header row
  size_t header_width = 0;
  bool device_named = false;  // macOS names the device above its rows
  std::optional<std::string> last_value;
  for (const std::string& line : lines_of(output)) {
    const auto fields = fields_of(line);
    if (fields.empty()) continue;
    auto tps = std::find(fields.begin(), fields.end(), "tps");
    if (tps != fields.end()) {
      tps_column = static_cast<size_t>(tps - fields.begin());
      header_width = fields.size();
      continue;
    }
    if (!tps_column) {
      // The name is looked for only until the first header row, since tps_column is never cleared
      // afterwards.
      if (std::find(fields.begin(), fields.end(), device_name) != fields.end()) device_named = true;
      continue;
    }
    // Besides skipping lines that are no table row, the equal width guarantees that the tps index
    // lies inside fields.
    if (fields.size() != header_width) continue;
    const bool our_row = fields[0] == device_name || (device_named && looks_numeric(fields[0]));
    // Each later report overwrites the value, so the last one remains.
    if (our_row) last_value = fields[*tps_column];
  }
  if (!last_value) return std::nullopt;
  return decimal(*last_value);
}

std::string whole_number_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", std::nearbyint(value));  // the default rounding: ties to even
  return text;
}

bool mentions_io_error(const std::vector<std::string>& lines) {
  // Each line is copied, so lowering its case leaves the caller's text as it was.
  for (std::string line : lines) {
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* sign : {"i/o error", "reset", "disk not ejected"}) {
      if (line.find(sign) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace quorvel
