// rsync's temporary names, as rsync 3 was seen to make them.

#include "core/rsync_temp_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(RsyncTempNameTest, StemsAsRsyncMakesThem) {
  const std::string a246(246, 'a');
  const std::string b240(240, 'b');
  const struct {
    std::string name;
    std::string stem;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {".IMG_0002.JPG", "IMG_0002.JPG"},  // no second leading dot
      {"dot.ends.", "dot.ends"},          // one trailing dot dropped
      {a246 + ".MP4", a246},              // 250 bytes: cut to 246
      {b240 + "中文.MP4", b240 + "中文"},  // the cut falls right after a character
      {b240 + "ab中文.MP4", b240 + "ab"},  // inside one: every byte above 0x7F before it goes
      {std::string(245, 'c') + "..MP4", std::string(245, 'c')},  // the cut leaves a dot, which goes
  };
  for (const auto& c : cases) EXPECT_EQ(rsync_temp_stem(c.name), c.stem) << c.name;
}

TEST(RsyncTempNameTest, RecognisesOnlyTheTemporaryOfThatStem) {
  const struct {
    const char* name;
    bool is_temp;
  } cases[] = {
      {".IMG_0001.JPG.Ab12Cd", true},  {".IMG_0001.JPG.Ab12C", false}, {".IMG_0001.JPG.Ab12Cde", false},
      {"IMG_0001.JPG.Ab12Cd", false},  {".IMG_0001.JPG-Ab12Cd", false}, {".IMG_0001.JPG.Ab-2Cd", false},
      {".IMG_0009.JPG.Ab12Cd", false}, {".IMG_0001.JPG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rsync_temp_name(c.name, "IMG_0001.JPG"), c.is_temp) << c.name;
}

}  // namespace
}  // namespace quorvel
