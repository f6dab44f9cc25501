/*
 * Chooses between the default source and the one in g_override. ScopedDiskSource swaps its pointer
 * in and later restores the one it found, so nested scopes must end in reverse order; a null
 * pointer brings back the default.
 */
#include "platform/disk_source.h"

#include <atomic>

namespace quorvel {

namespace {
std::atomic<DiskSource*> g_override{nullptr};
}  // namespace

std::optional<std::string> DiskSource::volume_uuid(const std::string& device) {
  auto info = partition_info(device);
  return info ? info->volume_uuid : std::nullopt;
}

DiskSource& disk_source() {
  DiskSource* source = g_override.load(std::memory_order_acquire);
  return source ? *source : default_disk_source();
}

ScopedDiskSource::ScopedDiskSource(DiskSource* source)
    : previous_(g_override.exchange(source, std::memory_order_acq_rel)) {}

ScopedDiskSource::~ScopedDiskSource() { g_override.store(previous_, std::memory_order_release); }

}  // namespace quorvel
