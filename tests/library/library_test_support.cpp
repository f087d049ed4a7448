/*
 * Creates one temporary home on first use, shared by all callers.
 */
#include "library_test_support.h"

namespace klavora::testing {

TempHome& shared_home() {
  static TempHome home;
  return home;
}

}  // namespace klavora::testing
