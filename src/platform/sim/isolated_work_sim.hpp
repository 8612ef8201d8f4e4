#pragma once
// Isolated work for the tests: the job runs in the calling thread, so its
// answer is deterministic and no child is left to wait for. No limit holds.

#include <memory>

#include "platform/isolated_work.hpp"

namespace velko {

class InProcessWork final : public IsolatedWork {
 public:
  std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                   const IsolationLimits& limits) override;
};

}  // namespace velko
