#pragma once
// Opening a web address in the user's default browser through the
// platform's opener program (`open` on macOS, `xdg-open` elsewhere).
//
// Any thread. The opener is started with an argument vector and never
// waited for by the caller: a browser started by it may live for hours. A
// thread of its own reaps it. Failures are ERROR lines on the bus.

#include <string>

namespace quorvel {

// The product's web site, opened by the About and settings windows.
inline constexpr const char* kProductSite = "https://quorvel.example.com/";

// The platform's opener program.
const char* default_site_opener();

// Starts `opener` with `url` as its one argument. An opener that cannot be
// started (missing, not executable), or that ends with a failure status, is
// logged as "{failure}: {reason}", the reason in Chinese ("無法啟動 xdg-open
// (找不到檔案或資料夾)", "xdg-open 未能開啟 (結束碼 4)"); the system's words
// go to a DEBUG line.
void open_site(const std::string& url, const std::string& opener = default_site_opener(),
               const std::string& failure = "無法開啟網站");

}  // namespace quorvel
