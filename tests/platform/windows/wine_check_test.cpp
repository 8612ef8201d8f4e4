// The checks themselves: a failing check must count, or every other test
// would pass whatever happened.

#include <string>

#include "wine_check.hpp"

int test_wine_check() {
  velko::wine::Check check("wine_check");
  // `probe` is the object under test and silent, so its intended failures are not printed; `check`
  // judges it and reports.
  velko::wine::Check probe("wine_check", velko::wine::Check::Output::silent);
  probe.that(true, "a true condition");
  probe.equal(std::string("a"), "a", "equal texts");
  // Read before the first failing call, since failures only ever add up.
  check.equal(probe.failures(), 0, "holding checks record no failure");
  check.equal(probe.result(), 0, "and the result is success");
  probe.that(false, "a false condition");
  probe.equal(2, 3, "different numbers");
  check.equal(probe.failures(), 2, "each failing check counts");
  // Four calls so far: two that held and two that did not.
  check.equal(probe.checks(), 4, "every check counts");
  check.equal(probe.result(), velko::wine::kFailed, "a failure makes the result a failure");
  velko::wine::Check skipping("wine_check", velko::wine::Check::Output::silent);
  skipping.that(true, "a true condition");
  skipping.skip("a call this system does not offer");
  check.equal(skipping.result(), velko::wine::kSkipped, "a skip without failures is neither a pass nor a failure");
  skipping.that(false, "a false condition");
  check.equal(skipping.result(), velko::wine::kFailed, "a failure beside a skip is a failure");
  // The list is shared by the whole run, so this holds only while no facility that skips aloud
  // runs before this one.
  check.that(velko::wine::skipped_reasons().empty(), "a silent check's skip stays out of the summary");
  return check.result();
}
