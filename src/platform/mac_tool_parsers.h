#pragma once
// Parsers of the macOS disk tools' outputs into plain records: the disk
// listing and disk info (property lists), the USB profile (JSON), the I/O
// registry (property list) and `df -P`. Functions of the text alone (a tree
// cut for its depth also posts a WARNING): they build and run on every
// platform. Any thread. Trees nested deeper than real ones are cut there,
// so reading and freeing them never exhausts a scan thread's stack.

#include <optional>
#include <string>

#include "platform/disk_records.h"

namespace quorvel {

// `diskutil list -plist`. Missing keys get the listing's defaults; a text
// that is not a property list with a dictionary root sets parse_error.
DiskListing parse_disk_list_plist(const std::string& text);

// `diskutil info -plist {whole disk}`: "DeviceTreePath" and "BusProtocol";
// absent when the text is not a property list with a dictionary root.
std::optional<DiskHardware> parse_disk_info_plist(const std::string& text);

// `system_profiler SPUSBHostDataType -json`: the entries under
// "SPUSBHostDataType" (none when the key is missing); kParseFailed when the
// text is not such a JSON object.
UsbListing parse_usb_profile_json(const std::string& text);

// `ioreg -a -l`: the registry tree from its root dictionary.
RegistryDump parse_ioreg_plist(const std::string& text);

// `diskutil info {partition}`: lines "Label: value", matched by label in
// upper case. The lines are read in order and the mount point ("MOUNT
// POINT:", cut at the line's first colon) ends the reading of the type
// ("PARTITION TYPE:"): a type named after it is not taken. The volume's
// identity is the rest of a "Volume UUID:" line, wherever it stands.
PartitionInfo parse_partition_info_text(const std::string& text);

// `df -P {path}`: the last path component of the second line's first field
// (/dev/disk4s1 -> disk4s1); absent with fewer than two lines.
std::optional<std::string> parse_df_device(const std::string& text);

// disk4s1 -> disk4, disk5s1s1 -> disk5s1, disk4 -> disk4.
std::string mac_whole_disk_name(const std::string& disk_id);

}  // namespace quorvel
