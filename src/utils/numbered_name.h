#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// `name` with "_n" before its extension: IMG_0001.JPG -> IMG_0001_1.JPG,
// folder/a.tar.gz -> folder/a.tar_1.gz; n == 0 is `name` itself.
std::string numbered_name(const std::string& name, int n);

// Which numbers follow a taken name, and how many names are tried in all
// (the name itself counts as one).
struct Numbering {
  int first = 1;
  int most = 10000;
};

// Offers `name`, then its numbered names from `numbering.first` on, to
// `take` until it returns true (it took that name, found what it looks for
// there, or gives up there), and returns that name; absent when every name
// tried was refused. The one way the program picks a free name.
std::optional<std::string> first_numbered_name(const std::string& name, Numbering numbering,
                                           const std::function<bool(const std::string&)>& take);

}  // namespace quorvel
