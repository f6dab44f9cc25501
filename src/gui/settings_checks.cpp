/*
 * Passes the form's values to placement_problems by position, so their order here must match its
 * parameter's fields.
 */
#include "gui/settings_checks.h"

#include "config/setting_rules.h"

namespace quorvel {

std::vector<std::string> settings_form_problems(const SettingsForm& form) {
  return placement_problems({form.structure, form.raw_suffix, form.dng_suffix, form.video_suffix,
                             form.raw_endings, form.image_endings, form.video_endings});
}

}  // namespace quorvel
