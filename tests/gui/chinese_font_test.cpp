// Whether a font with Chinese glyphs is installed, asked of fontconfig with
// the fonts of this machine and with a configuration that lists none.

#include <gtest/gtest.h>

#include "gui/chinese_font.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

TEST(ChineseFont, FoundWhenInstalledAndMissedWithNoFonts) {
#ifdef __APPLE__
  GTEST_SKIP() << "macOS always has Chinese fonts";
#else
  // The package list installs fonts-noto-cjk.
  EXPECT_TRUE(has_chinese_font());
  TempDir dir;
  write_file(dir / "fonts.conf",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
             "<cachedir>" + (dir / "cache").string() + "</cachedir>\n</fontconfig>\n");
  ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").string());
  EXPECT_FALSE(has_chinese_font());
  EXPECT_NE(missing_chinese_font_advice().find("fonts-noto-cjk"), std::string::npos);
#endif
}

}  // namespace
}  // namespace quorvel::testing
