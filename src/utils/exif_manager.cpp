#include "utils/exif_manager.h"

// Exiv2 0.27 still spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <algorithm>
#include <cctype>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "utils/command_executor.h"
#include "utils/logger.h"

namespace quorvel {

namespace {

constexpr const char* kLayer = "CORE";

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Exiv2's global set-up, once per process and before any thread reads a file:
// its XMP parser is not safe to initialise concurrently, its warnings would
// go to our console, and CR3 (ISO BMFF) support is off by default.
void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
  });
}

// The EXIF tags of a file, read through a plain file reader: the path is
// never taken for a URL or for standard input, whatever it looks like.
Exiv2::ExifData read_exif(const std::string& path) {
  prepare_exiv2();
#if EXIV2_TEST_VERSION(0, 28, 0)
  Exiv2::BasicIo::UniquePtr io(new Exiv2::FileIo(path));
#else
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
#endif
  auto image = Exiv2::ImageFactory::open(std::move(io));
  if (!image.get()) throw std::runtime_error("unknown image type");
  image->readMetadata();
  return image->exifData();
}

std::optional<std::string> tag_text(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  return it->toString();
}

// The answer from an EXIF table: IFD0 Model, or the original capture time
// with the IFD0 time stamp when the original is missing or empty.
std::optional<std::string> answer_from(const Exiv2::ExifData& exif, const std::string& info_type) {
  if (exif.empty()) return std::nullopt;
  if (info_type == "model") return tag_text(exif, "Exif.Image.Model");
  if (info_type == "capture_date") {
    auto original = tag_text(exif, "Exif.Photo.DateTimeOriginal");
    if (original && !original->empty()) return original;
    return tag_text(exif, "Exif.Image.DateTime");
  }
  return std::nullopt;
}

// exiftool prints numeric-looking values as JSON numbers (a model "1100").
std::optional<std::string> json_text(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

bool is_digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> ExifManager::get_camera_info(const std::string& file_path,
                                                        const std::string& info_type) {
  try {
    if (info_type != "model" && info_type != "capture_date") return std::nullopt;
    std::string lower = lower_ascii(file_path);
    // JPEG first, whatever RAW_EXTENSIONS holds.
    if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg")) {
      return _extract_from_jpeg(file_path, info_type);
    }
    auto raw_extensions = config.RAW_EXTENSIONS.snapshot();
    for (const auto& ext : *raw_extensions) {
      if (ext.empty() || !ends_with(lower, lower_ascii(ext))) continue;
      auto answer = _extract_with_exiftool(file_path, info_type);
      if (answer && !answer->empty()) return answer;
      return _extract_with_tag_reader(file_path, info_type);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, "EXIF lookup error " + file_name_of(file_path) + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> ExifManager::format_date_string(const std::string& date_str) {
  if (date_str.empty()) return std::nullopt;
  std::string head = date_str.substr(0, date_str.find(' '));
  std::string digits;
  for (char c : head) {
    if (c != ':' && c != '-') digits += c;
  }
  if (digits.size() != 8 || !is_digits(digits)) return std::nullopt;
  int year = std::stoi(digits.substr(0, 4));
  int month = std::stoi(digits.substr(4, 2));
  int day = std::stoi(digits.substr(6, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) return std::nullopt;
  return digits;
}

std::optional<std::string> ExifManager::_extract_from_jpeg(const std::string& file_path,
                                                           const std::string& info_type) {
  try {
    return answer_from(read_exif(file_path), info_type);
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, "JPEG EXIF error " + file_name_of(file_path) + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> ExifManager::_extract_with_exiftool(const std::string& file_path,
                                                               const std::string& info_type) {
  // A relative name starting with '-' would be read by exiftool as an option.
  std::string arg = file_path;
  if (!arg.empty() && arg[0] == '-') arg = "./" + arg;
  auto output = CommandExecutor::run_with_timeout({"exiftool", "-j", arg}, 5, true, false);
  if (!output || output->empty()) return std::nullopt;
  try {
    auto parsed = nlohmann::ordered_json::parse(*output);
    if (!parsed.is_array()) throw std::runtime_error("exiftool output is not a JSON array");
    if (parsed.empty()) return std::nullopt;
    const auto& first = parsed.at(0);
    if (!first.is_object()) throw std::runtime_error("first element is not a JSON object");
    if (info_type == "model") return json_text(first, "Model");
    if (info_type == "capture_date") {
      for (const char* key : {"DateTimeOriginal", "CreateDate"}) {
        auto value = json_text(first, key);
        if (value && !value->empty()) return value;
      }
      return json_text(first, "ModifyDate");
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, std::string("Exiftool JSON parse error: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> ExifManager::_extract_with_tag_reader(const std::string& file_path,
                                                                 const std::string& info_type) {
  try {
    return answer_from(read_exif(file_path), info_type);
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer,
                         "EXIF tag reader fallback failed " + file_name_of(file_path) + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace quorvel

#pragma GCC diagnostic pop
