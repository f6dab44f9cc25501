/*
 * Turns repeated readings of Linux's cumulative /proc counters into CPU, disk and activity figures
 * per thread role and per second. start() takes the baselines and launches a thread whose loop()
 * calls sample() once per period; sample() adds machine and disk differences to the current second
 * and hands the threads it finds to sample_task(). A thread's role is not known while sampling, so
 * its cumulative CPU readings are kept until stop() has joined the sampler and assign_roles()
 * spreads them over the seconds. The collected data has no lock: the sampling thread owns it until
 * that join, so summary() and timeline() need stop() to have run first.
 */
#include "core_usage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quorvel::bench {

namespace {

// A file that cannot be opened gives an empty string. That is the normal case for a thread or
// process that ended after it was listed, and the callers treat empty text as "gone".
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> numbers_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  // Extraction stops at the end or at the first word that is not a number, so empty text gives an
  // empty list.
  for (pid_t n; in >> n;) out.push_back(n);
  return out;
}

std::vector<pid_t> tasks_of(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code ec;
  // With an error code passed, a process that has already ended gives an empty range here instead
  // of an exception.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return tids;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  // The kernel lists a child under the thread that created it, so the lists of all the threads
  // have to be joined to get the children of the process.
  for (pid_t tid : tasks_of(pid)) {
    for (pid_t child : numbers_in(
             read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children"))) {
      out.push_back(child);
    }
  }
  return out;
}

// State, comm and CPU seconds (user + system) of a /proc/.../stat line.
struct TaskStat {
  bool ok = false;
  char state = '?';
  std::string comm;
  double cpu_seconds = 0;
};

TaskStat parse_stat(const std::string& text) {
  TaskStat s;
  const size_t open = text.find('(');
  // comm may itself contain spaces and parentheses, so it runs from the first "(" to the last ")".
  // For "7 (a) b) S 1 ..." comm is "a) b" and the fields start at "S".
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::istringstream in(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Counting starts after comm, so the state, field 3 of the line, is index 0, and user and system
  // time, fields 14 and 15, are indexes 11 and 12. Hence at least 13 fields are needed; a shorter
  // line returns with ok still false.
  if (fields.size() < 13) return s;
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.state = fields[0][0];
  s.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  s.ok = true;
  return s;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  // An empty prefix matches nothing, unlike in the usual definition.
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// What a role is called, by the activity a thread was seen in most.
std::string role_of_activity(const std::string& activity) {
  // assign_roles() passes the plain labels of its priority list, without the " (D)" suffix, so
  // exact comparison is enough. A label added to that list needs a branch here too, or its threads
  // get an empty role.
  if (activity == "read card") return "verify: hash card file";
  if (activity == "read copy") return "verify: hash copy";
  if (activity == "fdatasync" || activity == "fadvise") return "verify: flush copy";
  if (activity == "read pipe") return "transfer: read rsync output";
  return "";
}

std::string percent(double part, double whole) {
  char text[16];
  // A zero total, such as two readings within the same clock tick, prints as 0.0% instead of
  // dividing by zero.
  std::snprintf(text, sizeof text, "%5.1f%%", whole > 0 ? 100 * part / whole : 0.0);
  return text;
}

}  // namespace

CoreUsageSampler::CoreUsageSampler(Options options) : options_(std::move(options)) {}

// Destroying a std::thread that is still joinable terminates the program, so the sampler has to be
// joined here if the caller has not done it.
CoreUsageSampler::~CoreUsageSampler() { stop(); }

void CoreUsageSampler::start() {
  started_ = std::chrono::steady_clock::now();
  // The baselines are taken before the thread exists: the first sample() subtracts them, and from
  // then on the "last" values belong to the sampling thread.
  machine_first_ = machine_last_ = read_machine();
  disk_first_ = disk_last_ = read_disk(options_.disk);
  for (const std::string& card : options_.card_devices) card_read_first_ += read_disk(card).read_sectors;
  sampler_ = std::thread([this] { loop(); });
}

void CoreUsageSampler::stop() {
  // Makes a second call, or a call without start(), do nothing; the destructor relies on this
  // after an explicit stop().
  if (!sampler_.joinable()) return;
  stopping_ = true;
  // The flag is looked at once per period, so the join can take the rest of a sleep plus a sample.
  // The roles must come after it, because they read what the sampler writes.
  sampler_.join();
  finished_after_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  assign_roles();
}

void CoreUsageSampler::loop() {
  auto next = std::chrono::steady_clock::now();
  while (!stopping_) {
    sample();
    // The wake-up times form a fixed grid, so the cost of sampling does not add up as drift. With
    // a 40 ms period, a sample that takes 10 ms is followed by a sleep of 30 ms; one that overruns
    // is followed by the next at once.
    next += options_.period;
    std::this_thread::sleep_until(next);
  }
}

CoreUsageSampler::MachineTicks CoreUsageSampler::read_machine() {
  std::istringstream in(read_text("/proc/stat"));
  std::string cpu;
  double v[10] = {};
  in >> cpu;
  for (double& x : v) in >> x;
  // user nice system idle iowait irq softirq steal guest guest_nice
  MachineTicks t;
  // The guest columns, v[8] and v[9], are left out because the kernel already counts them in user
  // and nice; adding them would count that time twice.
  t.user = v[0] + v[1];
  t.system = v[2] + v[5] + v[6];
  t.idle = v[3];
  t.iowait = v[4];
  t.steal = v[7];
  return t;
}

CoreUsageSampler::DiskCounters CoreUsageSampler::read_disk(const std::string& disk) const {
  std::istringstream in(read_text("/proc/diskstats"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string major, minor, name;
    fields >> major >> minor >> name;
    // The whole name has to match, so "vda" does not pick up its partition "vda1". A device that
    // is not listed gives all zeros.
    if (name != disk) continue;
    double v[10] = {};
    for (double& x : v) fields >> x;
    // reads merged sectors ms writes merged sectors ms in-flight io_ms
    DiskCounters d;
    d.read_sectors = v[2];
    d.write_sectors = v[6];
    d.busy_ms = v[9];
    return d;
  }
  return {};
}

void CoreUsageSampler::sample() {
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Truncation picks the bucket: 2.7 s after the start is index 2. If a second passed without a
  // sample, resize() fills the gap with empty buckets, which timeline() skips.
  const size_t index = static_cast<size_t>(t);
  if (seconds_.size() <= index) seconds_.resize(index + 1);
  // The reference holds for the whole sample because the vector is not resized again below;
  // sample_task() also derives the bucket's index from its address.
  Second& second = seconds_[index];
  ++second.samples;
  ++samples_;

  const MachineTicks m = read_machine();
  // The counters are cumulative, so the difference to the previous reading is added. It goes
  // wholly to the current second, even if the interval began in the one before.
  second.busy_ticks += (m.user - machine_last_.user) + (m.system - machine_last_.system);
  second.iowait_ticks += m.iowait - machine_last_.iowait;
  second.all_ticks += (m.user + m.system + m.idle + m.iowait + m.steal) -
                      (machine_last_.user + machine_last_.system + machine_last_.idle + machine_last_.iowait +
                       machine_last_.steal);
  machine_last_ = m;
  const DiskCounters d = read_disk(options_.disk);
  // /proc/diskstats counts sectors of 512 bytes whatever the block size of the device, so 2000
  // sectors are 1.024 MB.
  second.read_mb += (d.read_sectors - disk_last_.read_sectors) * 512 / 1e6;
  second.write_mb += (d.write_sectors - disk_last_.write_sectors) * 512 / 1e6;
  second.disk_busy_ms += d.busy_ms - disk_last_.busy_ms;
  disk_last_ = d;

  const TaskStat root = parse_stat(read_text("/proc/" + std::to_string(options_.root) + "/stat"));
  // Once the root process is gone its last total is kept. summary() compares it with the sum of
  // the sampled threads to find the CPU that sampling missed.
  if (root.ok) root_cpu_seconds_ = root.cpu_seconds;
  for (pid_t tid : tasks_of(options_.root)) sample_task(options_.root, tid, "backup", true, second);
  static const char* kRsyncGroups[] = {"rsync sender", "rsync generator", "rsync receiver"};
  std::vector<pid_t> level = children_of(options_.root);
  // Walks the process tree one generation at a time. The bound of 3 also keeps depth inside
  // kRsyncGroups, so anything deeper is not sampled.
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<pid_t> next;
    for (pid_t pid : level) {
      const TaskStat s = parse_stat(read_text("/proc/" + std::to_string(pid) + "/stat"));
      // Depth counts generations below the root, not rsync processes: an rsync started through a
      // wrapper process would be labelled one step too far along.
      const std::string group = s.comm == "rsync" ? kRsyncGroups[depth] : "other child processes";
      for (pid_t tid : tasks_of(pid)) sample_task(pid, tid, group, true, second);
      for (pid_t child : children_of(pid)) next.push_back(child);
    }
    level = std::move(next);
  }
  for (pid_t driver : options_.drivers) {
    for (pid_t tid : tasks_of(driver)) sample_task(driver, tid, "FUSE driver", false, second);
  }
}

void CoreUsageSampler::sample_task(pid_t pid, pid_t tid, const std::string& group, bool born_in_run,
                                   Second& second) {
  const TaskStat s =
      parse_stat(read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat"));
  // Leaves before the map is touched, so a thread that has ended keeps its last figures and one
  // that was never readable gets no entry.
  if (!s.ok) return;
  Thread& thread = threads_[tid];
  // Set anew at each sample, since a child's comm can change to rsync after it was first seen; its
  // earlier CPU then moves to the new group with it.
  thread.group = group;
  // The FUSE drivers ran before the backup: only what they use from now on counts.
  std::istringstream sched(
      read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat"));
  double run_ns = 0, queue_ns = 0;
  sched >> run_ns >> queue_ns;
  // The initial -1 marks a thread not seen before. A driver first seen at 12.0 s of CPU and last
  // at 12.5 s is charged 0.5 s, while a thread born in the run is charged from 0.
  if (thread.base_cpu < 0) {
    thread.base_cpu = born_in_run ? 0 : s.cpu_seconds;
    thread.base_run = born_in_run ? 0 : run_ns / 1e9;
    thread.base_queue = born_in_run ? 0 : queue_ns / 1e9;
  }
  thread.run_seconds = run_ns / 1e9;
  thread.queue_seconds = queue_ns / 1e9;
  // The larger value is the right starting point in both cases. On a driver's first sample it is
  // the base, as cpu_seconds is still 0, so nothing is added; afterwards it is the previous
  // reading.
  second.ours += s.cpu_seconds - std::max(thread.base_cpu, thread.cpu_seconds);
  thread.cpu_seconds = s.cpu_seconds;
  const std::string activity = backup_activity(pid, tid, s.state);
  ++thread.seen[activity];
  // Stores an index and not a pointer, because seconds_ may move when it grows.
  thread_cpu_[tid].push_back({static_cast<int>(&second - seconds_.data()), s.cpu_seconds});
  if (group == "backup") ++second.activity[activity];
}

// What a thread is doing: on CPU, or the system call it waits in, with the
// kind of file a read or write is on.
std::string CoreUsageSampler::backup_activity(pid_t pid, pid_t tid, char state) const {
  if (state == 'R') return "on CPU";
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  std::istringstream in(read_text(task + "/syscall"));
  std::string number, arg0;
  in >> number >> arg0;
  // The state was read a moment earlier, so a thread then asleep may be running by now; the kernel
  // then writes "running" in place of a call number.
  if (number == "running") return "on CPU";
  long nr = -1;
  try {
    nr = std::stol(number);
  } catch (...) {
    // Reached when the text was empty, because the thread has ended or its syscall file may not be
    // read.
    return "unknown";
  }
  // D is uninterruptible sleep, typically a wait for a device. The suffix splits such samples in
  // the reports, while the prefix comparisons elsewhere still match both forms.
  const std::string suffix = state == 'D' ? " (D)" : "";
  // These are x86-64 call numbers; other architectures number their calls differently.
  switch (nr) {
    case 0:     // read
    case 1:     // write
    case 17:    // pread64
    case 18:    // pwrite64
    case 19:    // readv
    case 20: {  // writev
      char link[4096];
      std::string fd_path =
          "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(std::stol(arg0, nullptr, 16));
      // readlink() does not terminate its result, so the string is built from the returned length.
      // On failure the name is empty and the call ends up as "read other" or "write other".
      ssize_t n = ::readlink(fd_path.c_str(), link, sizeof link - 1);
      const std::string file = n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
      const bool reading = nr == 0 || nr == 17 || nr == 19;
      if (starts_with(file, "pipe:") || starts_with(file, "socket:"))
        return reading ? "read pipe" : "write pipe";
      for (const std::string& card : options_.card_folders) {
        // The added slash keeps a card at /mnt/a from claiming files below /mnt/ab.
        if (starts_with(file, card + "/")) return (reading ? "read card" : "write card") + suffix;
      }
      if (starts_with(file, options_.target_folder + "/"))
        return (reading ? "read copy" : "write copy") + suffix;
      if (starts_with(file, "/dev/")) return (reading ? "read device" : "write device") + suffix;
      return (reading ? "read other" : "write other") + suffix;
    }
    case 74:
    case 75:
      return "fdatasync" + suffix;
    case 221:
      return "fadvise" + suffix;
    case 202:
      return "wait: futex";
    case 7:
    case 23:
    case 270:
    case 271:
      return "wait: poll/select";
    case 35:
    case 230:
      return "wait: sleep";
    case 61:
      return "wait: child";
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 257:
    case 262:
    case 332:
      return "open/stat/close" + suffix;
    default:
      return "syscall " + number + suffix;
  }
}

void CoreUsageSampler::assign_roles() {
  // The loop at the end adds to the per-second CPU, so a second pass would double it.
  if (roles_assigned_) return;
  roles_assigned_ = true;
  // A hashing thread also flushes and waits for its partner, and is mostly
  // seen on CPU: one read of a copy or a card marks it, in this order.
  static const char* kByPriority[] = {"read copy", "read card", "fdatasync", "fadvise", "read pipe"};
  for (auto& [tid, thread] : threads_) {
    if (thread.group != "backup") {
      thread.role = thread.group;
      continue;
    }
    thread.role = "backup: other threads (run, pools, bus)";
    for (const char* activity : kByPriority) {
      // A single sample is enough: a thread seen 900 times on CPU, 3 times in "read card" and once
      // in "read copy" becomes "verify: hash copy", because that label is tried first.
      const bool seen = std::any_of(thread.seen.begin(), thread.seen.end(),
                                    [&](const auto& entry) { return starts_with(entry.first, activity); });
      if (seen) {
        thread.role = role_of_activity(activity);
        break;
      }
    }
  }
  for (auto& [tid, points] : thread_cpu_) {
    // Turns cumulative readings into differences. With a base of 12.0 and points (0, 12.0), (0,
    // 12.3), (1, 12.7), second 0 gets 0.3 and second 1 gets 0.4, which adds up to the 0.7 that
    // summary() shows for the thread.
    double before = threads_[tid].base_cpu;
    const std::string& role = threads_[tid].role;
    for (const auto& [sec, cumulative] : points) {
      seconds_[static_cast<size_t>(sec)].cpu[role] += cumulative - before;
      before = cumulative;
    }
  }
}

std::string CoreUsageSampler::summary() const {
  const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  // Set by stop(); the rates and core figures below divide by it.
  const double wall = finished_after_;
  std::ostringstream out;
  char line[256];
  const MachineTicks& a = machine_first_;
  const MachineTicks& b = machine_last_;
  const double all =
      (b.user + b.system + b.idle + b.iowait + b.steal) - (a.user + a.system + a.idle + a.iowait + a.steal);
  std::snprintf(line, sizeof line,
                "  %.1f s, %d samples; machine (%d cores): busy %s (user %s, system %s), "
                "iowait %s, idle %s, steal %s\n",
                wall, samples_, static_cast<int>(cores),
                percent(b.user + b.system - a.user - a.system, all).c_str(),
                percent(b.user - a.user, all).c_str(), percent(b.system - a.system, all).c_str(),
                percent(b.iowait - a.iowait, all).c_str(), percent(b.idle - a.idle, all).c_str(),
                percent(b.steal - a.steal, all).c_str());
  out << line;
  std::snprintf(line, sizeof line,
                "  disk %s: read %.0f MB (%.0f MB/s), written %.0f MB (%.0f MB/s), busy %s\n",
                options_.disk.c_str(), (disk_last_.read_sectors - disk_first_.read_sectors) * 512 / 1e6,
                (disk_last_.read_sectors - disk_first_.read_sectors) * 512 / 1e6 / wall,
                (disk_last_.write_sectors - disk_first_.write_sectors) * 512 / 1e6,
                (disk_last_.write_sectors - disk_first_.write_sectors) * 512 / 1e6 / wall,
                percent((disk_last_.busy_ms - disk_first_.busy_ms) / 1000, wall).c_str());
  out << line;

  if (!options_.card_devices.empty()) {
    // Starts at minus the baseline and adds the present counters. They are read now and not at
    // stop(), so the devices must still be attached, and reads made since then count as well.
    double card_read = -card_read_first_;
    for (const std::string& card : options_.card_devices) card_read += read_disk(card).read_sectors;
    std::snprintf(line, sizeof line, "  card devices: read %.0f MB (the disk above serves other users too)\n",
                  card_read * 512 / 1e6);
    out << line;
  }
  // Per role: CPU, and how its threads' samples split between running,
  // device waits, and waiting for something else.
  struct RoleFigures {
    int threads = 0;
    double cpu = 0;
    double queued = 0;
    std::map<std::string, int> seen;
    int samples = 0;
  };
  std::map<std::string, RoleFigures> roles;
  double attributed_backup = 0;
  double ours = 0;
  std::map<std::string, int> backup_activities;
  for (const auto& [tid, thread] : threads_) {
    RoleFigures& r = roles[thread.role];
    ++r.threads;
    const double used = thread.cpu_seconds - thread.base_cpu;
    r.cpu += used;
    r.queued += thread.queue_seconds - thread.base_queue;
    ours += used;
    if (thread.group == "backup") {
      attributed_backup += used;
      for (const auto& [activity, count] : thread.seen) backup_activities[activity] += count;
    }
    for (const auto& [activity, count] : thread.seen) {
      r.seen[activity] += count;
      r.samples += count;
    }
  }
  std::snprintf(line, sizeof line, "  %-36s %7s %8s %7s %8s  %s\n", "role", "threads", "CPU s", "cores",
                "CPU-wait", "what its threads were seen doing (share of their samples)");
  out << line;
  for (const auto& [role, r] : roles) {
    std::vector<std::pair<int, std::string>> top;
    for (const auto& [activity, count] : r.seen) top.push_back({count, activity});
    // Sorting through reverse iterators puts the largest count first.
    std::sort(top.rbegin(), top.rend());
    std::string doing;
    for (size_t i = 0; i < top.size() && i < 5; ++i) {
      doing += (i ? ", " : "") + top[i].second + " " + percent(top[i].first, r.samples);
    }
    // Cores is CPU time over wall time: 30 s of CPU in a 20 s run is 1.50.
    std::snprintf(line, sizeof line, "  %-36s %7d %8.1f %7.2f %7.1fs  ", role.c_str(), r.threads, r.cpu,
                  r.cpu / wall, r.queued);
    // The activity list is streamed separately because it could outgrow the fixed line buffer.
    out << line << doing << "\n";
  }
  double queued = 0;
  for (const auto& [role, r] : roles) queued += r.queued;
  std::snprintf(line, sizeof line, "  %-36s %7s %8s %7s %7.1fs  (runnable, but every core was taken)\n",
                "all sampled threads", "", "", "", queued);
  out << line;
  // The process total includes threads that have ended: 50.0 s in total with 48.5 s seen in
  // samples leaves 1.5 s. The total is read before the threads within a sample, so it can lag
  // behind their sum; hence the floor at 0.
  const double ended = std::max(0.0, root_cpu_seconds_ - attributed_backup);
  std::snprintf(line, sizeof line,
                "  %-36s %7s %8.1f %7.2f  (CPU of threads between their last sample and their end)\n",
                "backup: unattributed", "", ended, ended / wall);
  out << line;
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double busy = (b.user + b.system - a.user - a.system) / ticks;
  // What remains of the machine's busy time: 30 s busy, 25 s sampled and 1.5 s unattributed leave
  // 3.5 s.
  const double others = std::max(0.0, busy - ours - ended);
  std::snprintf(line, sizeof line,
                "  %-36s %7s %8.1f %7.2f  (kernel threads: loop, writeback; other users of the machine)\n",
                "everything else", "", others, others / wall);
  out << line;
  std::snprintf(line, sizeof line, "  %-36s %7s %8.1f %7.2f\n", "idle or waiting for I/O", "",
                std::max(0.0, cores * wall - busy), std::max(0.0, cores * wall - busy) / wall);
  out << line;
  // Activities summed over every backup thread: how many threads, on
  // average, were doing each.
  const double samples = std::max(1, samples_);
  out << "  backup threads, average number in each activity:";
  std::vector<std::pair<int, std::string>> top;
  for (const auto& [activity, count] : backup_activities) top.push_back({count, activity});
  std::sort(top.rbegin(), top.rend());
  for (size_t i = 0; i < top.size(); ++i) {
    // Thread samples over sampling rounds: 250 hits in 100 rounds means 2.50 threads on average. A
    // new row starts after four entries.
    std::snprintf(line, sizeof line, "%s%s %.2f", i % 4 ? ", " : "\n    ", top[i].second.c_str(),
                  top[i].first / samples);
    out << line;
  }
  out << "\n";
  return out.str();
}

std::string CoreUsageSampler::timeline() const {
  // The first strings are keys into Second::cpu and must equal the names given by sample() and
  // role_of_activity(); a renamed role would silently show 0%. Roles without a column here do not
  // appear in the rows.
  static const std::vector<std::pair<std::string, std::string>> kColumns = {
      {"rsync sender", "snd"},
      {"rsync generator", "gen"},
      {"rsync receiver", "rcv"},
      {"FUSE driver", "fuse"},
      {"transfer: read rsync output", "rdout"},
      {"verify: flush copy", "flush"},
      {"verify: hash card file", "hcard"},
      {"verify: hash copy", "hcopy"},
  };
  std::ostringstream out;
  out << "  s   busy iowait  rdMB/s wrMB/s disk |";
  for (const auto& c : kColumns) {
    char head[16];
    std::snprintf(head, sizeof head, " %5s", c.second.c_str());
    out << head;
  }
  out << " others | threads in: card-read copy-read fdatasync (avg)\n";
  for (size_t i = 0; i < seconds_.size(); ++i) {
    const Second& s = seconds_[i];
    if (s.samples == 0) continue;
    char line[256];
    std::snprintf(line, sizeof line, "%3zu %s %s %7.0f %6.0f %s |", i,
                  percent(s.busy_ticks, s.all_ticks).c_str(), percent(s.iowait_ticks, s.all_ticks).c_str(),
                  s.read_mb, s.write_mb, percent(s.disk_busy_ms / 1000, 1).c_str());
    out << line;
    for (const auto& c : kColumns) {
      auto it = s.cpu.find(c.first);
      // CPU seconds within one second, so 100% is one full core and a role with several threads
      // can exceed it.
      std::snprintf(line, sizeof line, " %4.0f%%", it == s.cpu.end() ? 0.0 : 100 * it->second);
      out << line;
    }
    auto count = [&](const std::string& prefix) {
      int n = 0;
      for (const auto& [activity, c] : s.activity) {
        if (starts_with(activity, prefix)) n += c;
      }
      return double(n) / s.samples;
    };
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // With 100 ticks per second, 180 busy ticks are 1.8 s; less 1.5 s of sampled CPU, that prints
    // as 30%. The threads are read after the machine's counters, so the difference can dip below 0
    // and is cut off there.
    std::snprintf(line, sizeof line, " %5.0f%% | %5.2f %5.2f %5.2f\n",
                  std::max(0.0, 100 * (s.busy_ticks / ticks - s.ours)), count("read card"),
                  count("read copy"), count("fdatasync"));
    out << line;
  }
  return out.str();
}

}  // namespace quorvel::bench
