/*
 * Forwards the library tests' shared temporary home to the app harness's.
 */
#include "library_test_support.h"

#include "klavora/testing/app_harness.h"

namespace klavora::testing {

TempHome& shared_home() { return harness_home(); }

}  // namespace klavora::testing
