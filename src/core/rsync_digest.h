#pragma once
// The card file's digest from rsync's own read. rsync sums every file it
// sends over the bytes it read from the source (its receiver checks what it
// wrote against that sum), and its out-format prints the sum with `%C`: the
// copy read back from its medium must give the same sum, so the card is read
// once. The sum is xxh128 where rsync has it (far cheaper than MD5 for rsync's
// two sides to compute; the copy's MD5 for the manifests comes from the same
// read of the copy), else MD5.
//
// Pure functions and a plain value; any thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the rsync at hand can tell of the files it copies, learnt from
// `rsync --version` when a run starts.
struct RsyncDigests {
  // Its %C is an MD5 of what it read (3.0 and later).
  bool printed = false;
  // It picks its sum by itself (3.2 and later, xxh128 first): the sum must
  // be asked for with --checksum-choice.
  bool needs_choice = false;
  // It lists xxh128 among its sums (3.2.3 and later, built with xxHash).
  bool xxh128 = false;
  // Shared by every transfer of a run: whether the run has said once that a
  // card file is read a second time for want of rsync's digest.
  std::shared_ptr<std::atomic<bool>> fallback_told = std::make_shared<std::atomic<bool>>(false);
  // Likewise: whether the run has said once that rsync left files it was
  // asked to copy unlisted (options in the settings that hide or skip them).
  std::shared_ptr<std::atomic<bool>> unlisted_told = std::make_shared<std::atomic<bool>>(false);

  // The options that make rsync print the digests (none when it cannot),
  // for a run whose digest is `run_algo`.
  std::vector<std::string> arguments(const std::string& run_algo) const;
  // Whether its digests can check copies for a run whose digest is `algo`.
  bool gives(const std::string& run_algo) const { return printed && run_algo == "md5"; }
  // The algorithm of the digests it prints.
  std::string algo() const;
};

// Judged from what `rsync --version` printed ("rsync  version 3.2.7  protocol
// version 31"); nothing printed when the version cannot be read.
RsyncDigests rsync_digests_of(const std::string& version_output);

// The line rsync prints after each file it transferred: "/", the 32
// lower-case hexadecimal digits (MD5 and xxh128 alike), a blank, the name as rsync prints names. No
// file-name line of rsync begins with "/" (its names are below the source
// root), and the digest has a fixed width, so a name holding blanks, tabs or
// anything else splits off whole.
inline constexpr const char* kRsyncDigestFormat = "/%C %n";

struct RsyncDigestLine {
  std::string digest;
  std::string printed_name;  // still in rsync's escaped form
};

// The digest and name of such a line; absent for any other line (a folder's
// line has blanks where the digest would be).
std::optional<RsyncDigestLine> parse_rsync_digest_line(const std::string& piece);

}  // namespace quorvel
