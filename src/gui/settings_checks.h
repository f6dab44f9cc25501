#pragma once
// What the settings window refuses to save: the form's values against the
// rules a run keeps too (config/setting_rules.h).

#include <string>
#include <vector>

#include "gui/settings_form.h"

namespace quorvel {

// One sentence per problem, in the order of the fields; empty when the form
// can be saved.
std::vector<std::string> settings_form_problems(const SettingsForm& form);

}  // namespace quorvel
