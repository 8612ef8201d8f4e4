// The checks themselves: a failing check must count, or every other test
// would pass whatever happened.

#include <string>

#include "wine_check.hpp"

int test_wine_check() {
  velko::wine::Check check("wine_check");
  velko::wine::Check probe("wine_check", velko::wine::Check::Output::silent);
  probe.that(true, "a true condition");
  probe.equal(std::string("a"), "a", "equal texts");
  check.equal(probe.failures(), 0, "holding checks record no failure");
  check.equal(probe.result(), 0, "and the result is success");
  probe.that(false, "a false condition");
  probe.equal(2, 3, "different numbers");
  check.equal(probe.failures(), 2, "each failing check counts");
  check.equal(probe.checks(), 4, "every check counts");
  check.that(probe.result() != 0, "a failure makes the result a failure");
  return check.result();
}
