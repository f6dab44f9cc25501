#include "config/setting_endings.h"

#include "utils/text_utils.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <set>

namespace quorvel {

namespace {

// The separators a user may type between endings: commas (also the
// full-width one and the enumeration comma of a Chinese input method),
// semicolons and bars (half- and full-width), and white space (also the
// ideographic space).
size_t separator_length(const std::string& text, size_t i) {
  static const std::string kWide[] = {"\xEF\xBC\x8C", "\xE3\x80\x81", "\xE3\x80\x80",  // ， 、 and the space
                                      "\xEF\xBC\x9B", "\xEF\xBD\x9C"};                  // ； ｜
  if (std::string(",;| \t\r\n\f\v").find(text[i]) != std::string::npos) return 1;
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
// (or the full-width "＊" of an input method) dropped, the dot added,
// lower-cased; "" when nothing is left of it.
std::string ending_of_piece(std::string piece) {
  static const std::string kWideStar = "\xEF\xBC\x8A";
  for (bool dropped = true; dropped;) {
    dropped = false;
    if (!piece.empty() && piece[0] == '*') {
      piece.erase(0, 1);
      dropped = true;
    } else if (piece.compare(0, kWideStar.size(), kWideStar) == 0) {
      piece.erase(0, kWideStar.size());
      dropped = true;
    }
  }
  if (piece.empty() || piece == ".") return "";
  if (piece[0] != '.') piece.insert(0, 1, '.');
  return ascii_lower(piece);
}

// Punctuation and symbols outside ASCII, full-width forms included (an
// input method's "ｊｐｇ" is no ending a camera writes); other characters
// beyond ASCII count as letters.
bool is_wide_symbol(char32_t c) {
  return c < 0xC0 || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFE10 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x1F000;
}

char32_t code_point(std::string_view bytes) {
  char32_t c = static_cast<unsigned char>(bytes[0]) & (0x7F >> bytes.size());
  for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// An ending a file name can end with as the user meant it: one dot, then
// letters, digits, "_" or "-", with single dots between parts (".tar.gz").
// "..gpr" or ".cr3." can only match names no camera writes.
bool is_usable_ending(const std::string& ending) {
  if (ending.size() < 2 || ending[1] == '.' || ending.back() == '.' || ending.find("..") != std::string::npos)
    return false;
  for (size_t i = 1; i < ending.size();) {
    const unsigned char c = static_cast<unsigned char>(ending[i]);
    if (c < 0x80) {
      if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
      ++i;
      continue;
    }
    size_t broken = 0;
    const size_t length = utf8_char_length(std::string_view(ending).substr(i), broken);
    if (length == 0 || is_wide_symbol(code_point(std::string_view(ending).substr(i, length)))) return false;
    i += length;
  }
  return true;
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
