#pragma once
// The serial of a new card: date, time, camera model and a number from 0 to
// 99, joined by "_". Every field is made so that the serial reads back from
// SN.txt unchanged (valid UTF-8, far below the file's size limit) and splits
// into the same four fields (no "_" inside one); it is also a folder name
// that backup drives accept. Pure functions; any thread.

#include <optional>
#include <string>

#include "utils/media_walk.h"

namespace quorvel {

// The camera model as the serial's third field: surrounding white space
// removed; blanks, "_", bytes that are not UTF-8 and what folder names may
// not hold become "-"; at most 64 bytes; "NA" when nothing is left.
std::string serial_model_field(const std::string& model);

// The serial without its number, ending in "_": from the capture text
// ("2026:02:12 10:22:01" -> "20260212_102201_") or, without one, the date key
// and "NA"; then the model field (or "NA").
std::string serial_prefix(const std::optional<std::string>& capture, const std::string& date_key,
                          const std::optional<std::string>& model);

// A uniform draw from 0 to 99.
int random_0_to_99();

// A number from 0 to 99 that the same card gives at every scan and on every
// start of the program: from its size, its volume's identity (a file system
// UUID, or "" where none is known) and its first media file's path and size.
// Not its modification time: exFAT keeps local times, often without their
// offset, so the time read back moves with the computer's time zone.
int number_from_card(double size_gb, const std::string& volume_id, const MediaFile& first_media);

}  // namespace quorvel
