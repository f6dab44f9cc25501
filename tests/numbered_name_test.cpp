// The names a file takes when its own is taken.

#include "utils/numbered_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Number 0 means the name as it stands, so trying 0 first asks for the file's own name. Only the
// last path component is searched for a dot: "a.b/NOEXT" with 1 becomes "a.b/NOEXT_1", not
// "a_1.b/NOEXT".
TEST(NumberedNameTest, NumberGoesBeforeTheLastExtension) {
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } cases[] = {
      {"IMG_0001.JPG", 0, "IMG_0001.JPG"},
      {"IMG_0001.JPG", 1, "IMG_0001_1.JPG"},
      {"DCIM/100CANON/IMG_0001.CR3", 12, "DCIM/100CANON/IMG_0001_12.CR3"},
      {"clip.tar.gz", 2, "clip.tar_2.gz"},
      {"a.b/NOEXT", 1, "a.b/NOEXT_1"},    // a dot in a folder is not an extension
      {".hidden", 1, ".hidden_1"},        // nor a leading dot
      {"20261217-130154", 2, "20261217-130154_2"},
      {"照片/相片.JPG", 3, "照片/相片_3.JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
}

// Numbers run upwards from first, and a free lower number outside that range is not used: with
// first = 2, a refused "A.JPG" leads to "A_2.JPG" though "A_1.JPG" is free. With first = 2 and
// most = 3 the numbers tried are 2 and 3, two of them and not three.
TEST(NumberedNameTest, FirstNameTakenInNumberOrder) {
  const struct {
    const char* what;
    Numbering numbering;
    std::set<std::string> refused;
    std::optional<std::string> taken;
    std::vector<std::string> offered;
  } cases[] = {
      {"own name free", {}, {}, "A.JPG", {"A.JPG"}},
      {"from one", {}, {"A.JPG", "A_1.JPG"}, "A_2.JPG", {"A.JPG", "A_1.JPG", "A_2.JPG"}},
      {"from two", {.first = 2}, {"A.JPG"}, "A_2.JPG", {"A.JPG", "A_2.JPG"}},
      {"all refused", {.first = 2, .most = 3}, {"A.JPG", "A_2.JPG", "A_3.JPG"}, std::nullopt,
       {"A.JPG", "A_2.JPG", "A_3.JPG"}},
      {"a gap is taken", {.most = 5}, {"A.JPG", "A_2.JPG"}, "A_1.JPG", {"A.JPG", "A_1.JPG"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    // The callback stands in for the disk: true claims the name and ends the search. Recording
    // each call shows both the order and that nothing is offered after a claim.
    const auto taken = first_numbered_name("A.JPG", c.numbering, [&](const std::string& name) {
      offered.push_back(name);
      return c.refused.count(name) == 0;
    });
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(offered, c.offered) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
