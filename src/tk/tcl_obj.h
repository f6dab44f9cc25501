#pragma once
// Tcl values as C++ objects, and the one place where text crosses into Tcl.
//
// Obj holds one reference on a Tcl_Obj for as long as it lives, so values
// built for a call are freed after it (a refcount-0 object handed to
// Tcl_EvalObjv would leak). Text is always converted from standard UTF-8 to
// Tcl's internal form on the way in and back on the way out: Tcl 8.6 does not
// accept 4-byte UTF-8 (emoji) as is.
//
// UI thread only: Tcl objects belong to the thread that made them.

#include <tcl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tk {

// A new Tcl string holding `text` (standard UTF-8; bytes that are not UTF-8
// become U+FFFD, so such text comes back out changed).
Tcl_Obj* new_text_obj(std::string_view text);
// The text of a Tcl value as standard UTF-8.
std::string text_of(Tcl_Obj* obj);

class Obj {
 public:
  Obj();  // the empty string
  Obj(std::string_view text);
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(int value);
  Obj(long long value);
  Obj(double value);
  // Takes a reference on an existing Tcl value.
  static Obj adopt(Tcl_Obj* obj);
  // A Tcl list of the given elements (each quoted as a list element by Tcl).
  static Obj list(std::initializer_list<Obj> items);
  static Obj list(const std::vector<Obj>& items);

  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const { return obj_; }
  std::string str() const { return text_of(obj_); }

 private:
  explicit Obj(Tcl_Obj* obj, bool);
  Tcl_Obj* obj_;
};

}  // namespace quorvel::tk
