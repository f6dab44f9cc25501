#include "gui/site_opener.h"

#include <memory>
#include <thread>

#include "utils/child_process.h"
#include "utils/logger.h"
#include "utils/tool_errors.h"

namespace quorvel {

void open_site(const std::string& url, const std::string& opener, const std::string& failure) {
  std::string error;
  SpawnOptions options;
  options.capture_output = false;
  options.merge_stderr = false;
  options.ends_with_us = false;  // the opener may be the browser itself, which stays open after us
  std::unique_ptr<ChildProcess> child = ChildProcess::start({opener, url}, options, &error);
  if (!child) {
    const std::string cause = cause_of_tool_error(error);
    logger.error(failure + ": 無法啟動 " + opener + (cause.empty() ? "" : " (" + cause + ")"));
    log_tool_words(opener, error);
    return;
  }
  // Not killed on a time limit: the opener may be the browser itself.
  std::thread([child = std::move(child), opener, failure] {
    const int status = child->wait();
    if (status != 0) logger.error(failure + ": " + opener + " 未能開啟 (結束碼 " + std::to_string(status) + ")");
  }).detach();
}

}  // namespace quorvel
