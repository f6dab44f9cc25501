#pragma once
// Which mounted volumes are backup disks rather than cards. A desktop mounts
// every USB disk where it mounts cards, so the disk that holds the working
// folder or the NAS folder would otherwise be listed, given an SN.txt,
// backed up into itself and ejected with the cards.
// Reads only the file system; any thread.

#include <string>
#include <vector>

namespace quorvel {

// Whether `folder` is the volume's mount point or lies below it (both taken
// with their links resolved as far as they exist). An empty folder is on no
// volume.
bool folder_is_on_volume(const std::string& folder, const std::string& mount_point);

// Whether the volume's root holds a folder that cameras write (DCIM, or
// PRIVATE, AVCHD, CONTENTS, XDROOT of video cameras), in any case.
bool has_camera_folder_at_root(const std::string& mount_point);

// Whether the volume's root, or a folder one or two levels below it, is a
// working folder of ours: a "checksums" folder with a "*.md5" manifest in
// it, or a "reports" folder with a run's ".html" and ".json" report. A
// second backup disk plugged in beside the one in use holds these.
bool holds_backup_layout(const std::string& mount_point);

// A volume with no camera folder at its root that holds one of
// `backup_folders` or this program's backup layout: a backup disk, never a
// card. A card that holds one is still a card (the Start refuses such a
// folder).
bool is_backup_disk(const std::string& mount_point, const std::vector<std::string>& backup_folders);

}  // namespace quorvel
