#pragma once
// An on/off switch: a pill with a round knob that moves right when on.
// UI thread only.

#include "tk/widgets/toggle.h"

namespace quorvel::tk {

class Switch : public Toggle {
 public:
  Switch(Widget& parent, ToggleOptions options);

 private:
  void draw_mark() override;
};

}  // namespace quorvel::tk
