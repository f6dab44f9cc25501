#pragma once
// Traditional Chinese texts for Tk's own dialogs (message boxes, the folder
// chooser): Tk brings no catalogue for them, and English buttons in a
// Chinese window stop a user for a moment at the wrong time.
//
// UI thread, once, after Tk is up.

#include "tk/interp.h"

namespace quorvel {

void use_chinese_dialog_texts(tk::Interp& interp);

}  // namespace quorvel
