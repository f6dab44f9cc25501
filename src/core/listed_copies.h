#pragma once
// The copies the checksum manifests of one folder list
// ({root}/checksums/*.md5, *.sha256, …): what tells another photo that has a
// card file's name, size and second (the next shoot's IMG_0001.JPG) from an
// earlier copy that rotted. A copy whose bytes still give the digest its
// manifest line lists is whole. Read once, when first asked.
//
// One thread at a time.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class ListedCopies {
 public:
  // An empty root lists nothing.
  explicit ListedCopies(std::string root = "") : root_(std::move(root)) {}

  // Whether a manifest lists the file at `path` (absolute) with the digest
  // its bytes give now; `digest` is that digest by `algo`, already taken. A
  // line of another digest reads the file again (rare: the setting changed
  // between runs).
  bool lists_as_it_is(const std::string& path, const std::string& algo, const std::string& digest);

 private:
  void load();
  std::string root_;
  bool loaded_ = false;
  // Path below the root (lexically normal) -> (algo, digest) of each line.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> listed_;
};

}  // namespace quorvel
