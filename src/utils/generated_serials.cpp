#include "utils/generated_serials.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace quorvel {

namespace {

struct Entry {
  GeneratedSerial generated;
  dev_t device = 0;
};

std::mutex table_lock;
std::map<std::string, Entry> table;  // guarded by table_lock

std::optional<dev_t> device_of(const std::string& mount_point) {
  struct stat st;
  if (stat(mount_point.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// By path and size only, as the serial's number: a time zone change moves
// an exFAT file's modification time, and must not make the card a new one.
bool same_file(const std::string& mount_point, const MediaFile& file) {
  struct stat st;
  return stat((mount_point + file.relative_path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == file.size;
}

}  // namespace

std::optional<GeneratedSerial> recall_generated_serial(const std::string& mount_point, double size_gb) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(table_lock);
    auto it = table.find(mount_point);
    if (it == table.end()) return std::nullopt;
    entry = it->second;
  }
  // Looked at outside the lock: a slow card must not hold up other scans.
  if (entry.generated.size_gb != size_gb || device_of(mount_point) != entry.device ||
      !same_file(mount_point, entry.generated.first_media)) {
    return std::nullopt;
  }
  return entry.generated;
}

void remember_generated_serial(const std::string& mount_point, const GeneratedSerial& generated) {
  auto device = device_of(mount_point);
  if (!device) return;
  std::lock_guard<std::mutex> lock(table_lock);
  table[mount_point] = Entry{generated, *device};
}

void forget_generated_serial(const std::string& mount_point) {
  std::lock_guard<std::mutex> lock(table_lock);
  table.erase(mount_point);
}

void forget_all_generated_serials() {
  std::lock_guard<std::mutex> lock(table_lock);
  table.clear();
}

}  // namespace quorvel
