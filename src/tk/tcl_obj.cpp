#include "tk/tcl_obj.h"

#include <string>
#include <utility>

#include "utils/text_utils.h"

namespace quorvel::tk {

namespace {

// Fetched once; Tcl keeps the encoding alive for the process.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

}  // namespace

Tcl_Obj* new_text_obj(std::string_view text) {
  // Tcl would read each byte that is not UTF-8 as a Latin-1 character, so
  // "caf\xE9" would show as a plausible but wrong "café". Shown replaced, the
  // name is visibly not what it seems; callers that need the bytes keep them.
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = to_valid_utf8(text);
    text = replaced;
  }
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string text_of(Tcl_Obj* obj) {
  int length = 0;
  const char* internal = Tcl_GetStringFromObj(obj, &length);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), internal, length, &ds);
  std::string text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return text;
}

Obj::Obj(Tcl_Obj* obj, bool) : obj_(obj) { Tcl_IncrRefCount(obj_); }
Obj::Obj() : Obj(Tcl_NewObj(), true) {}
Obj::Obj(std::string_view text) : Obj(new_text_obj(text), true) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value), true) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(value), true) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value), true) {}

Obj Obj::adopt(Tcl_Obj* obj) { return Obj(obj, true); }

Obj Obj::list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const Obj& item : items) raw.push_back(item.get());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()), true);
}

Obj::Obj(const Obj& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

}  // namespace quorvel::tk
