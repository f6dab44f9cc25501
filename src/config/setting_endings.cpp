#include "config/setting_endings.h"

#include "utils/text_utils.h"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

// The separators a user may type between endings: commas (also the
// full-width one and the enumeration comma of a Chinese input method) and
// white space (also the ideographic space).
size_t separator_length(const std::string& text, size_t i) {
  static const std::string kWide[] = {"\xEF\xBC\x8C", "\xE3\x80\x81", "\xE3\x80\x80"};  // ， 、 and the space
  if (text[i] == ',' || std::string(" \t\r\n\f\v").find(text[i]) != std::string::npos) return 1;
  for (const std::string& wide : kWide)
    if (text.compare(i, wide.size(), wide) == 0) return wide.size();
  return 0;
}

StringList split_at_separators(const std::string& text) {
  StringList pieces;
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = separator_length(text, i)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
      i += n;
    } else {
      piece += text[i++];
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// A piece as the ending it stands for: a file-manager pattern's leading "*"
// dropped, the dot added, lower-cased; "" when nothing is left of it.
std::string ending_of_piece(std::string piece) {
  size_t stars = piece.find_first_not_of('*');
  piece.erase(0, stars == std::string::npos ? piece.size() : stars);
  if (piece.empty() || piece == ".") return "";
  if (piece[0] != '.') piece.insert(0, 1, '.');
  return ascii_lower(piece);
}

// An ending that no file name can end with as the user meant it.
bool is_usable_ending(const std::string& ending) {
  return ending.find_first_of("*?/\\") == std::string::npos;
}

StringList sorted_unique(const StringList& endings) {
  // std::string compares by unsigned character code, as the display needs.
  std::set<std::string> unique(endings.begin(), endings.end());
  return StringList(unique.begin(), unique.end());
}

}  // namespace

std::string ending_display_form(const StringList& endings) {
  StringList lowered;
  for (const std::string& ending : endings) lowered.push_back(ascii_lower(ending));
  std::string shown;
  for (const std::string& ending : sorted_unique(lowered)) shown += (shown.empty() ? "" : ", ") + ending;
  return shown;
}

StringList image_only_endings(const StringList& image, const StringList& raw) {
  std::set<std::string> raw_lowered;
  for (const std::string& ending : raw) raw_lowered.insert(ascii_lower(ending));
  StringList only;
  for (const std::string& ending : image)
    if (!raw_lowered.count(ascii_lower(ending))) only.push_back(ending);
  return only;
}

StringList parse_ending_list(const std::string& text) {
  StringList endings;
  for (const std::string& piece : split_at_separators(text)) {
    std::string ending = ending_of_piece(piece);
    if (!ending.empty() && is_usable_ending(ending)) endings.push_back(ending);
  }
  return sorted_unique(endings);
}

StringList normalised_endings(const StringList& endings) {
  StringList normal;
  for (const std::string& element : endings) {
    if (!unusable_ending_pieces(element).empty()) return endings;
    for (const std::string& piece : split_at_separators(element)) {
      std::string ending = ending_of_piece(piece);
      if (!ending.empty()) normal.push_back(std::move(ending));
    }
  }
  return normal;
}

StringList unusable_ending_pieces(const std::string& text) {
  StringList unusable;
  for (const std::string& piece : split_at_separators(text)) {
    std::string ending = ending_of_piece(piece);
    if (!ending.empty() && !is_usable_ending(ending)) unusable.push_back(piece);
  }
  return unusable;
}

}  // namespace quorvel
