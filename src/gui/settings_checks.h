#pragma once
// What the settings window refuses to save: an ending list that is empty or
// holds something that is no ending, and a naming pattern that cannot name
// the target folders. Either would leave photos on the card, or put them
// where no one looks, while a run says it is done.

#include <string>
#include <vector>

#include "gui/settings_form.h"

namespace quorvel {

// One sentence per problem, in the order of the fields; empty when the form
// can be saved.
std::vector<std::string> settings_form_problems(const SettingsForm& form);

}  // namespace quorvel
