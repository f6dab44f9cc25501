#include "card_image.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/process_run.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {

const std::string kScript = std::string(QUORVEL_SOURCE_DIR) + "/scripts/card-image";

std::string run_script(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kScript};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(argv, std::chrono::seconds(60));
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    std::string why = r.outcome == ProcessResult::Outcome::kTimedOut ? "timed out" : r.error;
    throw std::runtime_error("card-image " + args.front() + " failed (" + std::to_string(r.exit_status) +
                             "): " + r.output + why);
  }
  return r.output;
}

bool on_path(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Whether the kernel's mount table has something mounted exactly at path.
bool is_mount_point(const fs::path& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string escaped;
  for (char c : path.string()) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      escaped += buf;
    } else {
      escaped += c;
    }
  }
  while (std::getline(in, line)) {
    // Fields: id parent major:minor root mount-point ...
    size_t pos = 0;
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
    if (pos == std::string::npos) continue;
    size_t end = line.find(' ', pos + 1);
    if (line.substr(pos + 1, end - pos - 1) == escaped) return true;
  }
  return false;
}

// Waits for a process that is not our child to end, on a pidfd (readable
// once it has ended).
bool wait_until_ended(pid_t pid, std::chrono::seconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // already gone
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

}  // namespace

std::optional<std::string> CardImage::unavailable_reason() {
  if (geteuid() != 0) return "needs root for loop devices and mounts; run the tests as root";
  for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse", "umount"}) {
    if (!on_path(tool)) {
      return std::string(tool) + " is missing (packages exfatprogs, exfat-fuse, fuse3, mount)";
    }
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "/dev/loop-control is not available";
  return std::nullopt;
}

CardImage::CardImage(const std::string& label, int size_mib, const std::string& cluster)
    : label_(label), image_(dir_ / "card.img"), mount_point_(fs::path("/media") / label) {
  // A run that crashed may have left this test's card mounted.
  if (is_mount_point(mount_point_)) run_script({"unmount", mount_point_.string()});
  std::vector<std::string> create{"create", image_.string(), std::to_string(size_mib), label_};
  if (!cluster.empty()) create.push_back(cluster);
  run_script(create);
  mount(false);
}

CardImage::~CardImage() {
  try {
    unmount();
  } catch (const std::exception& e) {
    fprintf(stderr, "CardImage: cleanup of %s failed: %s\n", mount_point_.c_str(), e.what());
  }
}

void CardImage::mount(bool read_only) {
  if (mounted()) unmount();
  std::vector<std::string> args{"mount", image_.string(), label_};
  if (read_only) args.push_back("ro");
  std::string out = run_script(args);
  loop_device_ = out.substr(0, out.find('\t'));
}

std::optional<pid_t> CardImage::find_driver() const {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    if (argv.empty() || fs::path(argv[0]).filename() != "mount.exfat-fuse") continue;
    bool device = false, mount = false;
    for (const std::string& arg : argv) {
      device |= arg == loop_device_;
      mount |= arg == mount_point_.string();
    }
    if (device && mount) return static_cast<pid_t>(std::stol(pid));
  }
  return std::nullopt;
}

pid_t CardImage::driver_pid() const {
  if (auto pid = find_driver()) return *pid;
  throw std::runtime_error("no FUSE driver found for " + mount_point_.string());
}

void CardImage::freeze_driver() {
  ::kill(driver_pid(), SIGSTOP);
  frozen_ = true;
}

void CardImage::thaw_driver() {
  if (!frozen_) return;
  ::kill(driver_pid(), SIGCONT);
  frozen_ = false;
}

void CardImage::end_driver() {
  thaw_driver();
  ::kill(driver_pid(), SIGKILL);
}

void CardImage::unmount() {
  if (frozen_) thaw_driver();
  if (!mounted() && !is_mount_point(mount_point_)) return;
  // Files written through the FUSE driver reach the image only when it is
  // unmounted; the script waits for a busy mount.
  // With the image, so a card the test unmounted itself still has its loop
  // device detached.
  // A driver whose mount was taken away lazily (a pulled card) ends once its
  // last file is closed: the image is never driven by two at once.
  const std::optional<pid_t> driver = mounted() ? find_driver() : std::nullopt;
  run_script({"unmount", mount_point_.string(), image_.string()});
  loop_device_.clear();
  if (driver && !wait_until_ended(*driver, std::chrono::seconds(30))) {
    throw std::runtime_error("the FUSE driver of " + mount_point_.string() + " did not end");
  }
}

}  // namespace quorvel::testing
