// The one UTF-8 decoder, as its callers use it: replacing (for display) or
// dropping (rsync's lines, log texts) what is not UTF-8.

#include "utils/text_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// One replacement stands for the longest start of a character that could still have become valid.
// E4 B8 is such a start, so it gives one U+FFFD; in ED A0 80 the A0 cannot follow ED, so the three
// bytes give three. Dropping removes the same parts and puts nothing in their place.
TEST(Utf8Test, EachIllFormedPartIsReplacedOnceOrDropped) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* what;
    std::string bytes;
    std::string replaced;
    std::string dropped;
  } cases[] = {
      {"empty", "", "", ""},
      {"one to four bytes", "a\xC3\xA9中📷", "a\xC3\xA9中📷", "a\xC3\xA9中📷"},
      {"U+FFFD itself", r, r, r},
      {"a Latin-1 byte", "caf\xE9!", "caf" + r + "!", "caf!"},
      {"a lone continuation byte", "a\x80" "b", "a" + r + "b", "ab"},
      {"bytes never in UTF-8", "\xFF\xFE", r + r, ""},
      {"a character cut short, at the end", "x\xE4\xB8", "x" + r, "x"},
      {"a character cut short, then text", "\xF0\x9F\x93x", r + "x", "x"},
      {"a lead byte before a non-continuation", "\xC3(", r + "(", "("},
      {"an overlong '/'", "\xC0\xAF", r + r, ""},
      {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r, ""},
      {"an encoded surrogate", "_\xED\xA0\x80", "_" + r + r + r, "_"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, ""},
      {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.replaced) << c.what;
    EXPECT_EQ(drop_invalid_utf8(c.bytes), c.dropped) << c.what;
    // Ties the validity check to the decoder: text is valid exactly when replacing changes
    // nothing. A U+FFFD already in the input is valid too.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.replaced) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
