#pragma once
// Copies in a target folder found damaged: the card file's name, size and
// second with other bytes (an earlier copy that rotted, or another photo).
// Each is named in an ERROR once; a hidden note in the target folder keeps
// the ones already named, so a later run that meets the same bytes under
// the same name does not name them again. The copy itself is never touched.
//
// Any thread; two transfers into one folder may note at once (each line is
// one append).

#include <string>

namespace quorvel {

inline constexpr const char* kDamageNoteName = ".quorvel-damaged-copies";

// Whether the copy `name` (below `target_root`) with the digest `digest`
// was named before.
bool damage_named_before(const std::string& target_root, const std::string& name, const std::string& digest);
// Notes that it has been named now. A note that cannot be written only
// means it is named again next time.
void note_damage_named(const std::string& target_root, const std::string& name, const std::string& digest);

// Names the copy `name` (below `target_root`), which has the card file's
// name, size and second but the digest `copy_digest` instead of the card's
// `card_digest`, in an ERROR, unless it was named before with these bytes.
void name_damaged_copy(const std::string& target_root, const std::string& name, const std::string& card_digest,
                       const std::string& copy_digest);

}  // namespace quorvel
