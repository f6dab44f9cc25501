#include "platform/own_executable.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Paths relative to a temporary folder holding build/tests/prog, build2/prog,
// and links to build and to build/tests/prog.
TEST(OwnExecutableTest, LiesWithinComparesWholeComponentsOfResolvedPaths) {
  testing::TempDir root;
  testing::write_file(root / "build/tests/prog", "");
  testing::write_file(root / "build2/prog", "");
  fs::create_directory_symlink(root / "build", root / "link-to-build");
  fs::create_symlink(root / "build/tests/prog", root / "prog-link");

  struct Case {
    const char* file;
    const char* folder;
    bool within;
  } cases[] = {
      {"build/tests/prog", "build", true},
      {"build/tests/prog", "build/", true},
      {"build/tests/prog", "build2/../build", true},
      {"build/tests/prog", "link-to-build", true},
      {"link-to-build/tests/prog", "build", true},
      {"prog-link", "build", true},     // a link to the program counts where it leads
      {"build2/prog", "build", false},  // a name that only begins like the folder
      {"build/tests/prog", "build/tests/../tests", true},
      {"build/tests/prog", "build/tests/other", false},  // no such folder
      {"build", "build/tests", false},
      {"", "build", false},  // a program that cannot find itself
  };
  for (const Case& c : cases) {
    const fs::path file = *c.file ? root / c.file : fs::path();
    EXPECT_EQ(lies_within(file, root / c.folder), c.within) << c.file << " in " << c.folder;
  }
  EXPECT_FALSE(lies_within(root / "build/tests/prog", fs::path()));
}

// The test program runs from the build tree: a development run, whose
// settings file stays in the source tree.
TEST(OwnExecutableTest, ARunFromTheBuildTreeIsADevelopmentRun) {
  const fs::path exe = own_executable();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_TRUE(lies_within(exe, QUORVEL_BUILD_DIR)) << exe;
#ifdef QUORVEL_PACKAGED
  EXPECT_TRUE(is_packaged_build()) << "the build option wins over the place";
#else
  EXPECT_FALSE(is_packaged_build());
#endif
}

}  // namespace
}  // namespace quorvel
