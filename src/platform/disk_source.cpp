#include "platform/disk_source.h"

#include <atomic>

#include "utils/text_utils.h"

namespace quorvel {

namespace {
std::atomic<DiskSource*> g_override{nullptr};
}  // namespace

std::optional<std::string> DiskSource::volume_uuid(const std::string& device) {
  auto info = partition_info(device);
  if (!info) return std::nullopt;
  const std::string label = "Volume UUID:";
  const size_t at = info->find(label);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + label.size();
  const size_t end = info->find('\n', start);
  std::string uuid = trim_whitespace(info->substr(start, end == std::string::npos ? std::string::npos : end - start));
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

DiskSource& disk_source() {
  DiskSource* source = g_override.load(std::memory_order_acquire);
  return source ? *source : default_disk_source();
}

ScopedDiskSource::ScopedDiskSource(DiskSource* source)
    : previous_(g_override.exchange(source, std::memory_order_acq_rel)) {}

ScopedDiskSource::~ScopedDiskSource() { g_override.store(previous_, std::memory_order_release); }

}  // namespace quorvel
