#include <cstdio>
#include <memory>

#include "config/config.h"
#include "gui/app.h"
#include "platform/tool_folders.h"
#include "tk/interp.h"
#include "utils/logger.h"

int main() {
  quorvel::put_tool_folders_first();
  quorvel::setup_config();
  std::unique_ptr<quorvel::tk::Interp> interp;
  try {
    interp = std::make_unique<quorvel::tk::Interp>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvel cannot open its window (no graphical display?): %s\n", e.what());
    return 1;
  }
  {
    quorvel::App app(*interp);
    app.run();
  }
  return 0;
}
