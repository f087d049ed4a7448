/*
 * Hands control to the application's run function and exits with 0 once that returns.
 */
#include "wiring/run.h"

int main() {
  klavora::app::run();
  return 0;
}
