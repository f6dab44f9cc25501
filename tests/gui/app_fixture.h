#pragma once
// The main window in-process for tests: a fresh Tk, defaults, a settings file
// of the test's own, an empty bus and a card listing the test controls; and
// the user's gestures (clicks, typing, answering a message box).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings_manager.h"
#include "fake_disk_source.h"
#include "gui/app.h"
#include "gui_test_support.h"
#include "platform/disk_source.h"
#include "test_support.h"

namespace quorvel::testing {

// A listing that holds the caller until the test opens the gate: a slow card
// being walked. Counts the listings asked for.
class GatedDiskSource : public FakeDiskSource {
 public:
  GatedDiskSource() { listing.answered = true; }
  DiskListing list_disks() override {
    ++listings;
    std::unique_lock<std::mutex> lock(mutex_);
    gate_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    return listing;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    gate_.notify_all();
  }
  std::atomic<int> listings{0};

 private:
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = false;
};

class AppFixture : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (!interp_) return;
    config.reset_to_defaults(false);
    SettingsManager::set_settings_file(temp_ / "settings.json");
    no_cards_.listing.answered = true;
    source_ = std::make_unique<ScopedDiskSource>(&no_cards_);
    drain_bus();
  }
  void TearDown() override {
    if (app_) {
      app_->controller().stop_backup();  // a failed assertion must not leave a run going
      app_.reset();                      // waits for the window's scans and the run
    }
    TkTest::TearDown();
    source_.reset();
    owned_sources_.clear();
    config.reset_to_defaults(false);
    drain_bus();
  }
  // Scans see `source` from now on (before the window starts, or while no
  // scan runs).
  void use_source(DiskSource* source) {
    source_.reset();
    source_ = std::make_unique<ScopedDiskSource>(source);
  }
  // A source the scans see, kept until the window and its threads are gone.
  template <class Source, class... Args>
  Source& own_source(Args&&... args) {
    auto source = std::make_unique<Source>(std::forward<Args>(args)...);
    Source& kept = *source;
    use_source(&kept);
    owned_sources_.push_back(std::move(source));
    return kept;
  }
  App& start_app() {
    app_ = std::make_unique<App>(interp());
    interp().call({"update"});
    return *app_;
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string text = app_->log_panel().log_textbox().text();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) lines.push_back(text.substr(start, end - start));
    return lines;
  }
  bool log_has(const std::string& line) {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // A click as the user makes it: the pointer enters, presses, releases.
  void click(const tk::Widget& widget) {
    for (const char* event : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>"})
      interp().call({"event", "generate", widget.path(), event, "-x", 5, "-y", 5});
  }
  // Keys typed into a Tk entry that has the focus.
  void type_into(const std::string& entry_path, const std::string& text) {
    interp().call({"focus", "-force", entry_path});
    interp().call({"update"});  // the focus-in clears a placeholder first
    for (char c : text) interp().call({"event", "generate", entry_path, "<KeyPress>", "-keysym", keysym(c)});
  }
  static std::string keysym(char c) {
    switch (c) {
      case '/':
        return "slash";
      case '-':
        return "minus";
      case '_':
        return "underscore";
      case '.':
        return "period";
      case ' ':
        return "space";
      default:
        return std::string(1, c);
    }
  }

  // The message box the next step opens, answered with `button` once it
  // shows (checked every 20 ms, for at most 10 s).
  struct Dialog {
    bool shown = false;
    std::string title;
    std::string message;
  };
  std::shared_ptr<Dialog> answer_next_dialog(const std::string& button) {
    auto dialog = std::make_shared<Dialog>();
    auto tries = std::make_shared<int>(0);
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, dialog, tries, look, button] {
      const std::string box = ".__tk__messagebox";
      if (interp().call({"winfo", "exists", box}) == "1") {
        dialog->shown = true;
        dialog->title = interp().call({"wm", "title", box});
        dialog->message = interp().call({box + ".msg", "cget", "-text"});
        interp().call({box + "." + button, "invoke"});
        // Ends the self-reference once this call has returned.
        interp().after(0, [look] { *look = nullptr; });
      } else if (++*tries < 500) {
        interp().after(20, [look] {
          if (*look) (*look)();
        });
      }
    };
    interp().after(20, [look] {
      if (*look) (*look)();
    });
    return dialog;
  }

  TempDir temp_;
  FakeDiskSource no_cards_;
  std::unique_ptr<ScopedDiskSource> source_;
  std::vector<std::unique_ptr<DiskSource>> owned_sources_;
  std::unique_ptr<App> app_;
};

}  // namespace quorvel::testing
