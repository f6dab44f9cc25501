/*
 * Converts between lists of file endings and the single comma-separated line a user edits. Reading
 * splits the line, trims each piece, adds a missing dot and lower-cases it; showing lower-cases
 * and joins. Both pass through sorted_unique, so reading a shown line back gives the same order.
 * Lower-casing comes before that step, because ".JPG" and ".jpg" would otherwise count as two
 * endings.
 */
#include "gui/setting_endings.h"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

// ASCII only: bytes of other UTF-8 characters stay as they are.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// White space as a user may type it around a piece, the ideographic space
// of a Chinese input method included.
std::string trim(const std::string& text) {
  static const std::string kIdeographicSpace = "\xE3\x80\x80";
  static const std::string kBlanks = " \t\r\n\f\v";
  size_t begin = 0;
  size_t end = text.size();
  // Each pass removes one blank or one ideographic space, so any mixture of the two is trimmed;
  // the loop ends with the first pass that removes nothing.
  for (bool moved = true; moved && begin < end;) {
    moved = false;
    if (kBlanks.find(text[begin]) != std::string::npos) {
      ++begin;
      moved = true;
    } else if (text.compare(begin, kIdeographicSpace.size(), kIdeographicSpace) == 0) {
      begin += kIdeographicSpace.size();
      moved = true;
    }
  }
  for (bool moved = true; moved && end > begin;) {
    moved = false;
    if (kBlanks.find(text[end - 1]) != std::string::npos) {
      --end;
      moved = true;
    } else if (end - begin >= kIdeographicSpace.size() &&
               text.compare(end - kIdeographicSpace.size(), kIdeographicSpace.size(), kIdeographicSpace) ==
                   0) {
      end -= kIdeographicSpace.size();
      moved = true;
    }
  }
  return text.substr(begin, end - begin);
}

StringList split_at_commas(const std::string& text) {
  static const std::string kFullWidthComma = "\xEF\xBC\x8C";
  StringList pieces;
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // piece.
      piece.clear();
    } else if (text.compare(i, kFullWidthComma.size(), kFullWidthComma) == 0) {
      pieces.push_back(std::move(piece));
      piece.clear();
      // One less than the comma's three bytes, as the loop's own ++i adds the last step.
      i += kFullWidthComma.size() - 1;
    } else {
      piece += text[i];
    }
  }
  // The text after the last comma is a piece too, so empty text gives one empty piece, which
  // parse_ending_list skips.
  pieces.push_back(std::move(piece));
  return pieces;
}

StringList sorted_unique(const StringList& endings) {
  // std::string compares by unsigned character code, as the display needs.
  std::set<std::string> unique(endings.begin(), endings.end());
  return StringList(unique.begin(), unique.end());
}

}  // namespace

std::string ending_display_form(const StringList& endings) {
  StringList lowered;
  for (const std::string& ending : endings) lowered.push_back(lower(ending));
  std::string shown;
  for (const std::string& ending : sorted_unique(lowered)) shown += (shown.empty() ? "" : ", ") + ending;
  return shown;
}

StringList image_only_endings(const StringList& image, const StringList& raw) {
  std::set<std::string> raw_lowered;
  for (const std::string& ending : raw) raw_lowered.insert(lower(ending));
  StringList only;
  for (const std::string& ending : image)
    if (!raw_lowered.count(lower(ending))) only.push_back(ending);
  return only;
}

StringList parse_ending_list(const std::string& text) {
  StringList endings;
  for (const std::string& raw_piece : split_at_commas(text)) {
    std::string piece = trim(raw_piece);
    if (piece.empty()) continue;
    // "JPG， .cr2,,jpg" splits into "JPG", " .cr2", "" and "jpg". The empty piece is skipped, the
    // others become ".jpg", ".cr2" and ".jpg", and the result is ".cr2", ".jpg".
    if (piece[0] != '.') piece.insert(0, 1, '.');
    endings.push_back(lower(piece));
  }
  return sorted_unique(endings);
}

}  // namespace quorvel
