#pragma once
// A run's report as JSON, for scripts: the same facts as the HTML page,
// with stable English keys, sizes in bytes, times in ISO 8601 with the
// local offset, and every selected file of every card with what became of
// it. Bytes of a name that are not UTF-8 become U+FFFD, so the text is
// always valid JSON.
//
// Any thread; holds no state.

#include <string>

#include "report/run_report.h"

namespace quorvel {

std::string report_json(const RunReport& report);

}  // namespace quorvel
