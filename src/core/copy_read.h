#pragma once
// The read of a copy from its medium for its check: the copy's digests, in
// the order of their names.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Reads the copy at `path` from its medium (see open_from_medium) to its end
// and gives one digest per name in `algos`. Absent, without a word, when no
// file is there; absent, with the same ERROR line as any digest that failed,
// when it cannot be opened or read; absent when `stop` is set meanwhile.
// `on_read` hears of every read. Throws for a name that is no digest.
std::optional<std::vector<std::string>> digest_copy_from_medium(const std::string& path,
                                                                const std::vector<std::string>& algos,
                                                                const std::atomic<bool>* stop,
                                                                const std::function<void(int64_t)>& on_read);

}  // namespace quorvel
