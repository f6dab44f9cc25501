#include "utils/exif_manager.h"

// Exiv2 0.27 still spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "utils/logger.h"
#include "utils/tool_output.h"

namespace quorvel {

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

// The first candidate that is a real date. EXIF writes an unknown date as
// blanks and colons, and an unset camera clock as zeros: neither is one.
std::optional<std::string> first_date(std::initializer_list<std::optional<std::string>> candidates) {
  for (const auto& c : candidates) {
    if (c && ExifManager::format_date_string(*c)) return c;
  }
  return std::nullopt;
}

using CameraInfo = ExifManager::CameraInfo;

// IFD0 Model; the original capture time, or the IFD0 time stamp when the
// original is no date.
CameraInfo info_from(const Exiv2::ExifData& exif) {
  if (exif.empty()) return {};
  return {tag_text(exif, "Exif.Image.Model"),
          first_date({tag_text(exif, "Exif.Photo.DateTimeOriginal"), tag_text(exif, "Exif.Image.DateTime")})};
}

std::optional<std::string> pick(const CameraInfo& info, const std::string& info_type) {
  if (info_type == "model") return info.model;
  if (info_type == "capture_date") return info.capture_date;
  return std::nullopt;
}

CameraInfo read_jpeg(const std::string& file_path) {
  try {
    return info_from(read_exif(file_path));
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, "JPEG EXIF error " + file_name_of(file_path) + ": " + e.what());
    return {};
  }
}

CameraInfo read_with_tag_reader(const std::string& file_path) {
  try {
    return info_from(read_exif(file_path));
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer,
                         "EXIF tag reader fallback failed " + file_name_of(file_path) + ": " + e.what());
    return {};
  }
}

CameraInfo read_with_exiftool(const std::string& file_path) {
  // A relative name starting with '-' would be read by exiftool as an option.
  std::string arg = file_path;
  if (!arg.empty() && arg[0] == '-') arg = "./" + arg;
  auto output = tool_output({"exiftool", "-j", arg}, {.limit = std::chrono::seconds(5), .log_failure = false});
  if (!output || output->empty()) return {};
  try {
    auto parsed = nlohmann::ordered_json::parse(*output);
    if (!parsed.is_array()) throw std::runtime_error("exiftool output is not a JSON array");
    if (parsed.empty()) return {};
    const auto& first = parsed.at(0);
    if (!first.is_object()) throw std::runtime_error("first element is not a JSON object");
    return {json_text(first, "Model"),
            first_date({json_text(first, "DateTimeOriginal"), json_text(first, "CreateDate"),
                        json_text(first, "ModifyDate")})};
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, std::string("Exiftool JSON parse error: ") + e.what());
    return {};
  }
}

// A RAW file: exiftool first; the in-process reader only for a wanted value
// exiftool did not give.
CameraInfo read_raw(const std::string& file_path, bool want_model, bool want_date) {
  CameraInfo info = read_with_exiftool(file_path);
  bool model_missing = !info.model || info.model->empty();
  if ((want_model && model_missing) || (want_date && !info.capture_date)) {
    CameraInfo fallback = read_with_tag_reader(file_path);
    if (model_missing) info.model = fallback.model;
    if (!info.capture_date) info.capture_date = fallback.capture_date;
  }
  return info;
}

// Something that exists but is no regular file (a FIFO, a device) would
// block or never end when read.
bool exists_but_is_not_a_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Dispatch by the ending of the whole path, lower-cased: JPEG first, then
// the RAW endings given; other types are not opened.
CameraInfo read_camera_info(const std::string& file_path, bool want_model, bool want_date,
                            const std::vector<std::string>& raw_extensions) {
  try {
    std::string lower = lower_ascii(file_path);
    bool jpeg = ends_with(lower, ".jpg") || ends_with(lower, ".jpeg");
    bool raw = false;
    if (!jpeg) {
      raw = std::any_of(raw_extensions.begin(), raw_extensions.end(), [&](const std::string& ext) {
        return !ext.empty() && ends_with(lower, lower_ascii(ext));
      });
    }
    if ((!jpeg && !raw) || exists_but_is_not_a_file(file_path)) return {};
    return jpeg ? read_jpeg(file_path) : read_raw(file_path, want_model, want_date);
  } catch (const std::exception& e) {
    logger.varnick_debug(kLayer, "EXIF lookup error " + file_name_of(file_path) + ": " + e.what());
    return {};
  }
}

}  // namespace

std::optional<std::string> ExifManager::get_camera_info(const std::string& file_path,
                                                        const std::string& info_type) {
  return get_camera_info(file_path, info_type, *config.RAW_EXTENSIONS.snapshot());
}

std::optional<std::string> ExifManager::get_camera_info(const std::string& file_path, const std::string& info_type,
                                                        const std::vector<std::string>& raw_extensions) {
  if (info_type != "model" && info_type != "capture_date") return std::nullopt;
  return pick(read_camera_info(file_path, info_type == "model", info_type == "capture_date", raw_extensions),
              info_type);
}

ExifManager::CameraInfo ExifManager::get_model_and_capture_date(const std::string& file_path) {
  return get_model_and_capture_date(file_path, *config.RAW_EXTENSIONS.snapshot());
}

ExifManager::CameraInfo ExifManager::get_model_and_capture_date(const std::string& file_path,
                                                                const std::vector<std::string>& raw_extensions) {
  return read_camera_info(file_path, true, true, raw_extensions);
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
  return pick(read_jpeg(file_path), info_type);
}

std::optional<std::string> ExifManager::_extract_with_exiftool(const std::string& file_path,
                                                               const std::string& info_type) {
  return pick(read_with_exiftool(file_path), info_type);
}

std::optional<std::string> ExifManager::_extract_with_tag_reader(const std::string& file_path,
                                                                 const std::string& info_type) {
  return pick(read_with_tag_reader(file_path), info_type);
}

}  // namespace quorvel

#pragma GCC diagnostic pop
