#include "core/rsync_digest.h"

#include <regex>
#include <sstream>

namespace quorvel {

namespace {

constexpr size_t kMd5Digits = 32;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::vector<std::string> RsyncDigests::arguments(const std::string& algo) const {
  if (!gives(algo)) return {};
  std::vector<std::string> args;
  if (needs_choice) args.push_back("--checksum-choice=md5");
  args.push_back(std::string("--out-format=") + kRsyncDigestFormat);
  return args;
}

RsyncDigests rsync_digests_of(const std::string& version_output) {
  // 3.2 prints its version with a "v" before it.
  static const std::regex banner(R"(^rsync +version +v?(\d+)\.(\d+)\S* +protocol version (\d+))");
  std::istringstream lines(version_output);
  RsyncDigests digests;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, banner)) continue;
    const int major = std::stoi(m[1].str());
    const int minor = std::stoi(m[2].str());
    const int protocol = std::stoi(m[3].str());
    // Protocol 30 made MD5 the whole-file sum (MD4 before it).
    digests.printed = major >= 3 && protocol >= 30;
    digests.needs_choice = major > 3 || (major == 3 && minor >= 2);
    break;
  }
  return digests;
}

std::optional<RsyncDigestLine> parse_rsync_digest_line(const std::string& piece) {
  if (piece.size() < 1 + kMd5Digits + 2 || piece[0] != '/' || piece[1 + kMd5Digits] != ' ') return std::nullopt;
  for (size_t i = 1; i <= kMd5Digits; ++i) {
    if (!is_lower_hex(piece[i])) return std::nullopt;
  }
  return RsyncDigestLine{piece.substr(1, kMd5Digits), piece.substr(2 + kMd5Digits)};
}

}  // namespace quorvel
