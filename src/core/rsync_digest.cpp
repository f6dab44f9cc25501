/*
 * Reads the text of `rsync --version` into a few flags and turns those into the options that make
 * rsync print a digest per file. rsync_digests_of sets the flags; arguments and algo answer from
 * them alone, so the sum asked for and the name reported agree. The printed lines come back
 * through parse_rsync_digest_line, which relies on the fixed positions of kRsyncDigestFormat, so
 * the two must change together.
 */
#include "core/rsync_digest.h"

#include <regex>
#include <sstream>

#include "utils/integrity_manager.h"

namespace quorvel {

namespace {

constexpr size_t kMd5Digits = 32;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::vector<std::string> RsyncDigests::arguments(const std::string& run_algo) const {
  if (!gives(run_algo)) return {};
  std::vector<std::string> args;
  if (needs_choice) args.push_back("--checksum-choice=" + algo());
  args.push_back(std::string("--out-format=") + kRsyncDigestFormat);
  return args;
}

std::string RsyncDigests::algo() const { return needs_choice && xxh128 ? kXxh128 : "md5"; }

namespace {

// "Checksum list:" is followed by a line of names ("xxh128 xxh3 xxh64
// (xxhash) md5 md4 sha1 none").
bool lists_xxh128(const std::string& version_output) {
  // Captures just the line under the heading, so the word elsewhere in the text does not count.
  static const std::regex names(R"(Checksum list:\s*\n([^\n]*))");
  static const std::regex xxh128(R"((^|\s)xxh128(\s|$))");
  std::smatch m;
  return std::regex_search(version_output, m, names) && std::regex_search(m[1].str(), xxh128);
}

}  // namespace

RsyncDigests rsync_digests_of(const std::string& version_output) {
  // 3.2 prints its version with a "v" before it.
  static const std::regex banner(R"(^rsync +version +v?(\d+)\.(\d+)\S* +protocol version (\d+))");
  std::istringstream lines(version_output);
  RsyncDigests digests;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The first banner found decides; without one every flag stays false and arguments returns
    // nothing.
    if (!std::regex_search(line, m, banner)) continue;
    const int major = std::stoi(m[1].str());
    const int minor = std::stoi(m[2].str());
    const int protocol = std::stoi(m[3].str());
    // Protocol 30 made MD5 the whole-file sum (MD4 before it).
    digests.printed = major >= 3 && protocol >= 30;
    digests.needs_choice = major > 3 || (major == 3 && minor >= 2);
    digests.xxh128 = digests.needs_choice && lists_xxh128(version_output);
    break;
  }
  return digests;
}

std::optional<RsyncDigestLine> parse_rsync_digest_line(const std::string& piece) {
  // The shortest match is 35 characters: slash, 32 digits, blank, one byte of name. The size test
  // comes first, keeping index 33 in range.
  if (piece.size() < 1 + kMd5Digits + 2 || piece[0] != '/' || piece[1 + kMd5Digits] != ' ') return std::nullopt;
  for (size_t i = 1; i <= kMd5Digits; ++i) {
    if (!is_lower_hex(piece[i])) return std::nullopt;
  }
  return RsyncDigestLine{piece.substr(1, kMd5Digits), piece.substr(2 + kMd5Digits)};
}

}  // namespace quorvel
