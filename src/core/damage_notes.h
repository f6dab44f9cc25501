#pragma once
// Copies in a target folder found damaged: the card file's name, size and
// second with other bytes, and not the bytes their own manifest lists (an
// earlier copy that rotted, or a copy no manifest vouches for).
// Each is named in an ERROR once; a hidden note in the target folder keeps
// the ones already named, so a later run that meets the same bytes under
// the same name does not name them again. The copy itself is never touched.
//
// Any thread; two transfers into one folder may note at once (each line is
// one append).

#include <string>

#include "core/listed_copies.h"

namespace quorvel {

inline constexpr const char* kDamageNoteName = ".quorvel-damaged-copies";

// Whether the copy `name` (below `target_root`) with the digest `digest`
// was named before.
bool damage_named_before(const std::string& target_root, const std::string& name, const std::string& digest);
// Notes that it has been named now. A note that cannot be written only
// means it is named again next time.
void note_damage_named(const std::string& target_root, const std::string& name, const std::string& digest);

// What a copy found with the name, size and second of the file it was
// compared with is judged by.
struct DamageCheck {
  // What the copy was compared with: the card, or (for a NAS copy) the
  // working folder's copy.
  bool against_working_copy = false;
  std::string algo = "md5";        // of both digests
  ListedCopies* listed = nullptr;  // the target's manifests; null: none asked
};

// Names the copy `name` (below `target_root`), which has the compared
// file's name, size and second but the digest `copy_digest` instead of that
// file's `source_digest`, in an ERROR, unless it was named before with
// these bytes. A copy whose bytes still give the digest its manifest lists
// is whole: another photo of the same name (the free name's WARNING tells
// it), named in no ERROR.
void name_damaged_copy(const std::string& target_root, const std::string& name, const std::string& source_digest,
                       const std::string& copy_digest, const DamageCheck& check);

}  // namespace quorvel
