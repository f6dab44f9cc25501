#pragma once
// Bounds the nesting of an XML property list before the property-list
// library sees it: the library frees its trees recursively and our readers
// walk them recursively, so a document nested tens of thousands deep would
// exhaust a scan thread's stack (512 KiB on macOS). Pure; any thread.

#include <optional>
#include <string>

namespace quorvel {

// The text with every <dict> or <array> that opens deeper than max_depth
// replaced by an empty one of the same kind, so the keys and values around
// it keep their places; absent when nothing lies that deep.
std::optional<std::string> cut_plist_nesting(const std::string& text, int max_depth);

}  // namespace quorvel
