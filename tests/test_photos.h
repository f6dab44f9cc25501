#pragma once
// Photos with EXIF for tests, made with the real tools: ImageMagick draws a
// small JPEG, exiftool writes the tags. A TIFF with EXIF under a RAW name
// (.NEF, .ARW) stands in for a TIFF-based RAW file.

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace quorvel::testing {

// Why photos cannot be made here (a tool missing), or absent.
std::optional<std::string> photo_tools_missing();

// Writes a tiny image to path: JPEG for .jpg/.jpeg, TIFF otherwise. The tags
// Model and DateTimeOriginal are set when given (capture date as
// "YYYY:MM:DD HH:MM:SS"). Throws std::runtime_error when a tool fails.
void make_photo(const std::filesystem::path& path, const std::optional<std::string>& model,
                const std::optional<std::string>& capture_date);

}  // namespace quorvel::testing

// Skips the test (with the reason) when photos cannot be made here; fails it
// instead when CI=true, where everything must run.
#define QUORVEL_REQUIRE_PHOTO_TOOLS()                                        \
  do {                                                                       \
    if (auto quorvel_why = ::quorvel::testing::photo_tools_missing()) {      \
      if (::quorvel::testing::must_run_everything()) FAIL() << *quorvel_why; \
      GTEST_SKIP() << *quorvel_why;                                          \
    }                                                                        \
  } while (0)
