/*
 * Tests fill the public fields, hand the object to code that takes a DiskSource and read the
 * counters afterwards. The lookups go by exact key and give nullopt for an unknown one, and a
 * counted query counts even then. The counters are atomic, but the other fields have no lock, so
 * fill them before other threads start asking.
 */
#pragma once
// An in-memory disk source for unit tests: answers from its fields and
// counts the costly queries.

#include <atomic>
#include <map>

#include "platform/disk_source.h"

namespace quorvel::testing {

class FakeDiskSource : public DiskSource {
 public:
  DiskListing listing;
  std::map<std::string, PartitionInfo> partition_infos;  // by device
  std::map<std::string, std::string> devices;          // path -> disk id
  std::map<std::string, DiskHardware> hardware;        // whole disk -> properties
  UsbListing usb;
  RegistryDump registry_dump;
  UnmountResult unmount_result;
  std::atomic<int> usb_queries{0};
  std::atomic<int> registry_queries{0};
  std::atomic<int> partition_queries{0};

  DiskListing list_disks() override { return listing; }
  std::optional<PartitionInfo> partition_info(const std::string& device) override {
    ++partition_queries;
    auto it = partition_infos.find(device);
    if (it == partition_infos.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> device_of_path(const std::string& path) override {
    auto it = devices.find(path);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }
  std::string whole_disk_name(const std::string& disk_id) override {
    // The search starts at index 4 to pass over the "s" in "disk": "disk4s1" gives "disk4", and
    // "disk4" comes back unchanged.
    size_t s = disk_id.find('s', 4);
    return s == std::string::npos ? disk_id : disk_id.substr(0, s);
  }
  std::optional<DiskHardware> disk_hardware(const std::string& whole_disk) override {
    auto it = hardware.find(whole_disk);
    if (it == hardware.end()) return std::nullopt;
    return it->second;
  }
  UsbListing usb_devices() override {
    ++usb_queries;
    return usb;
  }
  RegistryDump registry() override {
    ++registry_queries;
    return registry_dump;
  }
  UnmountResult unmount(const std::string&) override { return unmount_result; }
  // Stays true even after unmount(), which changes no state here.
  bool is_mounted(const std::string&) override { return true; }
};

}  // namespace quorvel::testing
