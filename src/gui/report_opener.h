#pragma once
// Opening a run's report page in the user's default browser, the way the
// About window opens the product's web site: through the platform's opener
// program with the page's file address.
//
// Any thread; failures are ERROR lines on the bus.

#include <string>

#include "gui/site_opener.h"

namespace quorvel {

// "file://" and the absolute path with every byte outside the unreserved
// characters and "/" percent-encoded (blanks, Chinese names, '#', '?').
std::string file_url(const std::string& absolute_path);

// Starts `opener` with the page's file address. An opener that cannot be
// started or fails is logged as "無法開啟報告: {reason}".
void open_report(const std::string& page, const std::string& opener = default_site_opener());

}  // namespace quorvel
