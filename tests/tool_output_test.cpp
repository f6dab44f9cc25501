/*
 * Runs real small commands through tool_output and checks both what comes back and what is logged.
 * Success gives the merged, trimmed output and no log line; failure gives no value and one ERROR
 * line, or none with log_failure off. The fixture empties the shared log queue around each of its
 * tests, and its logged() takes the records, so every check sees only what was posted since the
 * last one. The last test covers the text helpers alone.
 */
#include "utils/tool_output.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "test_support.h"
#include "utils/text_utils.h"

namespace quorvel {
namespace {

using quorvel::testing::drain_bus;
using quorvel::testing::take_log_records;
using namespace std::chrono_literals;

class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { drain_bus(); }
  void TearDown() override { drain_bus(); }

  // The messages of every log record posted since the last call.
  static std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& r : take_log_records()) {
      // A record of another level fails the calling test here, so callers compare only the
      // messages.
      EXPECT_EQ(r.level, "ERROR") << r.message;
      out.push_back(r.message);
    }
    return out;
  }
};

TEST_F(ToolOutputTest, CapturedModeReturnsTrimmedMergedOutput) {
  struct Case {
    std::vector<std::string> command;
    std::string expected;
  } cases[] = {
      {{"echo", "hello"}, "hello"},
      {{"printf", " \t\n \n"}, ""},  // only white space: the empty text
      {{"sh", "-c", "echo '<plist/>'; echo 'warning: odd' >&2"}, "<plist/>\nwarning: odd"},
      {{"printf", "%s|", "/Volumes/NO NAME", "x"}, "/Volumes/NO NAME|x|"},
      {{"printf", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x94\x8C\n"}, "中文 🔌"},
  };
  for (const auto& c : cases) {
    auto out = tool_output(c.command);
    ASSERT_TRUE(out.has_value()) << c.command.back();
    EXPECT_EQ(*out, c.expected);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(ToolOutputTest, AFailureStatusWithoutWordsIsNamedByItsCommand) {
  auto ok = tool_output({"sh", "-c", "echo noise; echo more >&2"});
  EXPECT_TRUE(ok.has_value());
  EXPECT_FALSE(tool_output({"false"}).has_value());
  // One line for two calls: the successful one wrote to its error output as well, yet that is not
  // logged.
  EXPECT_EQ(logged(),
            std::vector<std::string>{"Command Error (1): Command 'false' returned non-zero exit status 1."});
}

TEST_F(ToolOutputTest, EachFailureKindIsAbsentWithItsOneLogLine) {
  // The failures differ in where their words come from: the command's own output, its command
  // line, or the system. The doubled backslashes reach printf as text, and printf turns them into
  // the bytes FF and FE. A negative number in the line is the signal, so -9 is KILL.
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::chrono::milliseconds limit;
    std::string line_prefix;  // expected start of the one log line
    std::string line_part;    // and a part it must contain
  } cases[] = {
      {"exit status", {"sh", "-c", "echo x >&2; exit 1"}, 5s, "Command Error (1): x", ""},
      {"signal", {"sh", "-c", "kill -KILL $$"}, 5s, "Command Error (-9): Command 'sh -c kill -KILL $$'", ""},
      {"missing program",
       {"quorvel-missing-tool", "-j"},
       5s,
       "Critical Command Error: ",
       "quorvel-missing-tool"},
      {"not UTF-8", {"printf", "\\377\\376"}, 5s, "Critical Command Error: ", "UTF-8"},
      {"time limit", {"sh", "-c", "exec sleep 5", "a b"}, 300ms, "Command Timeout: sh -c exec sleep 5 a b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(tool_output(c.command, {.limit = c.limit}).has_value()) << c.name;
    auto lines = logged();
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].rfind(c.line_prefix, 0), 0u) << c.name << ": " << lines[0];
    // An empty line_part is found at position 0, so rows without one pass.
    EXPECT_NE(lines[0].find(c.line_part), std::string::npos) << c.name << ": " << lines[0];
    if (std::string(c.name) == "time limit") {
      // The argument "a b" appears without quotes, as the command line is joined with plain
      // spaces.
      EXPECT_EQ(lines[0], c.line_prefix);  // exactly, without quoting
    }
    if (std::string(c.name) == "exit status") {
      EXPECT_EQ(lines[0], c.line_prefix);
    }

    // With log_failure off the same failure is silent.
    EXPECT_FALSE(tool_output(c.command, {.limit = c.limit, .log_failure = false}).has_value());
    EXPECT_TRUE(logged().empty()) << c.name;
  }
}

TEST_F(ToolOutputTest, MissingProgramGivesTheSystemText) {
  EXPECT_FALSE(tool_output({"quorvel-missing-tool"}).has_value());
  auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Critical Command Error: quorvel-missing-tool: No such file or directory");
}

TEST_F(ToolOutputTest, SeveralMegabytesOfOutputArriveWhole) {
  // Like an I/O-registry dump: far beyond a pipe's buffer.
  auto out = tool_output({"sh", "-c", "head -c 5242880 /dev/zero | tr '\\0' 'a'; echo"}, {.limit = 20s});
  ASSERT_TRUE(out.has_value());
  // The newline from the final echo is trimmed, which leaves exactly the 5 * 1024 * 1024 letters.
  EXPECT_EQ(out->size(), 5242880u);
  EXPECT_EQ(out->find_first_not_of('a'), std::string::npos);
}

TEST(TextUtilsTest, Utf8Checks) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"中文 🔌", true},
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE4\xB8", false},          // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  // The literal is split because a hex escape takes all hex digits that follow, and "b" is one.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(trim_whitespace(" \t\r\nx y\n "), "x y");
}

}  // namespace
}  // namespace quorvel
