#pragma once
// Reading the copy guard's tool outputs: the device of a path (df), the disk
// temperature (smartctl -A), the operations per second (iostat) and kernel
// lines that tell of an I/O error (dmesg).
//
// Pure functions; any thread may call them. A malformed reading throws
// std::runtime_error, which the guard turns into a neutral "N/A" reading.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The device of `df -P PATH`: the first field of the second line; absent
// without one.
std::optional<std::string> df_device(const std::string& output);

// The current temperature in °C from the first line naming it: an attribute
// line "Temperature_Celsius" (the first number of its raw value, so the
// "(Min/Max 20/55)" note that may follow is not taken for it) or a line
// "...Temperature: 41 Celsius" (the first number after the label). Absent
// when no line names it; throws when that line holds no number.
std::optional<int> smart_temperature(const std::string& output);

// Read plus write operations per second of device_name ("sdb", "disk4"):
// the "tps" column of the device's last report, which covers the last
// interval (the first report of iostat is the average since boot). Reads
// Linux sysstat tables (a "Device" column) and macOS tables (the device
// named above numeric rows). Absent when the device has no row; throws when
// the value is not a number.
std::optional<double> iostat_ops_per_second(const std::string& output, const std::string& device_name);

// A count shown without decimals: the nearest whole number, ties to even
// (2.5 -> "2", 3.5 -> "4").
std::string whole_number_text(double value);

// True when any line, in lower case, tells of "i/o error", "reset" or
// "disk not ejected".
bool mentions_io_error(const std::vector<std::string>& lines);

}  // namespace quorvel
