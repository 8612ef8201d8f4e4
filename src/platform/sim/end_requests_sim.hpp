#pragma once
// End requests the test makes itself: `request()` plays the system asking
// the program to end.

#include "common/file_io.hpp"
#include "platform/end_requests.hpp"

namespace velko {

class SimulatedEndRequests final : public EndRequests {
 public:
  SimulatedEndRequests();
  int descriptor() const override { return fd_.get(); }
  bool take() override;
  // Any thread.
  void request();

 private:
  UniqueFd fd_;  // an eventfd
};

}  // namespace velko
