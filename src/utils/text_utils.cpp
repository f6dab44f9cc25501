/*
 * Checks, repairs and trims text byte by byte, whatever the locale. utf8_char_length judges the
 * start of a text by what utf8_lead says of its first byte, and is_valid_utf8 and to_valid_utf8
 * walk a whole text by calling it again on what is left.
 */
#include "utils/text_utils.h"

namespace quorvel {

namespace {

// What a lead byte announces: the character's length (0: not a lead byte)
// and the range its second byte must fall in, which rules out overlong
// forms, surrogates and code points above U+10FFFF.
struct Utf8Lead {
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
};

Utf8Lead utf8_lead(unsigned char lead) {
  if (lead < 0x80) return {1};
  // 0xC0 and 0xC1 could only begin overlong forms, so they count as no lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {0};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

size_t utf8_char_length(std::string_view text, size_t& broken) {
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(text[0]));
  broken = 1;
  if (lead.length == 0) return 0;
  for (size_t i = 1; i < lead.length; ++i) {
    if (i >= text.size()) return 0;
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < (i == 1 ? lead.low : 0x80) || byte > (i == 1 ? lead.high : 0xBF)) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at its third byte with broken at 2, so
    // to_valid_utf8 puts in one replacement and goes on at 41.
    broken = i + 1;
  }
  return lead.length;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t broken = 0;
  for (size_t length = 0; !bytes.empty(); bytes.remove_prefix(length)) {
    length = utf8_char_length(bytes, broken);
    if (length == 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t broken = 0;
    const size_t length = utf8_char_length(bytes, broken);
    if (length > 0) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    } else {
      out.append(replacement);
      // broken is at least 1, so the loop moves forward on ill-formed input too.
      bytes.remove_prefix(broken);
    }
  }
  return out;
}

std::string drop_invalid_utf8(std::string_view raw) { return to_valid_utf8(raw, ""); }

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trim_whitespace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Steps back from the limit over continuation bytes (10xxxxxx) to the first byte of the character
// the limit falls in. For "a" followed by E2 82 AC and a limit of 3, it passes AC and 82, stops at
// E2 and returns "a".
std::string truncate_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace quorvel
