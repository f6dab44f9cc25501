#include "config/config.h"
#include "utils/logger.h"

int main() {
  quorvel::setup_config();
  quorvel::logger.info("Quorvel " + quorvel::config.VERSION.get());
  return 0;
}
