#pragma once
// A check box: a rounded square, filled with a tick when on. UI thread only.

#include "tk/widgets/toggle.h"

namespace quorvel::tk {

class CheckBox : public Toggle {
 public:
  CheckBox(Widget& parent, ToggleOptions options);

 private:
  void draw_mark() override;
};

}  // namespace quorvel::tk
