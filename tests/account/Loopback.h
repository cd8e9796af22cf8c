#pragma once
/// Real HTTP on 127.0.0.1 for the account tests: a server of the test's own for replies the
/// developer server never gives, and the developer server itself (support/DevServer.h).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/HubError.h"
#include "support/DevServer.h"
#include "support/LoopbackServer.h"

namespace hub::test {

/// A loopback port that nothing listens on.
int closedPort();

/// The HubError that fn throws; a failure of the test when it throws none.
template <class Fn>
HubError hubError(Fn&& fn) {
  try {
    fn();
  } catch (const HubError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a HubError";
  return HubError("", "");
}

}  // namespace hub::test
