#include "platform/plist_depth.h"

#include <cctype>
#include <cstring>

namespace quorvel {

namespace {

enum class Tag { kOpen, kClose, kEmpty, kOther };

struct Markup {
  size_t end;  // just past the markup
  Tag tag;
  const char* kind;  // "dict" or "array" for the containers, else null
};

// The markup that starts at text[i] == '<'. Comments, CDATA and processing
// instructions may hold anything, a "</dict>" too; text content cannot hold
// a '<' (XML escapes it), so every '<' outside them starts markup.
Markup read_markup(const std::string& text, size_t i) {
  auto past = [&](const char* terminator) {
    size_t e = text.find(terminator, i);
    return e == std::string::npos ? text.size() : e + std::strlen(terminator);
  };
  if (text.compare(i, 4, "<!--") == 0) return {past("-->"), Tag::kOther, nullptr};
  if (text.compare(i, 9, "<![CDATA[") == 0) return {past("]]>"), Tag::kOther, nullptr};
  if (text.compare(i, 2, "<?") == 0) return {past("?>"), Tag::kOther, nullptr};
  size_t end = past(">");
  bool closing = i + 1 < text.size() && text[i + 1] == '/';
  size_t name = i + 1 + (closing ? 1 : 0);
  for (const char* kind : {"dict", "array"}) {
    size_t n = std::strlen(kind);
    if (text.compare(name, n, kind) != 0) continue;
    char after = name + n < text.size() ? text[name + n] : '>';
    if (after != '>' && after != '/' && !std::isspace(static_cast<unsigned char>(after))) continue;
    if (closing) return {end, Tag::kClose, kind};
    bool empty = end >= 2 && text[end - 2] == '/';
    return {end, empty ? Tag::kEmpty : Tag::kOpen, kind};
  }
  return {end, Tag::kOther, nullptr};
}

}  // namespace

std::optional<std::string> cut_plist_nesting(const std::string& text, int max_depth) {
  std::string out;
  bool cut = false;
  int depth = 0;
  int cut_depth = 0;  // > 0 while inside a container being left out
  size_t copied = 0;  // text before this is in `out` or left out
  for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i)) {
    Markup m = read_markup(text, i);
    if (m.tag == Tag::kOpen && ++depth > max_depth && cut_depth == 0) {
      out.append(text, copied, i - copied);
      out += std::string("<") + m.kind + "/>";
      cut_depth = depth;
      cut = true;
    } else if (m.tag == Tag::kClose) {
      if (cut_depth > 0 && depth == cut_depth) {
        cut_depth = 0;
        copied = m.end;
      }
      --depth;
    }
    i = m.end;
  }
  if (!cut) return std::nullopt;
  // A container never closed leaves a broken document, which the parser
  // then reports as such.
  if (cut_depth == 0) out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace quorvel
