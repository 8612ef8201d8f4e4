#pragma once
// One running copy per user and program: the first launch becomes the running
// copy and serves the later ones, which hand over their arguments and working
// folder and end.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The running copy's side. Destroying it releases it.
class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;

  virtual ~SingleInstance() = default;

  // Stops serving and drops the running-copy role so that a new copy can take
  // over (a restart releases before it starts its successor). Returns once the
  // handler no longer runs. Idempotent; not to be called from inside the
  // handler, which runs on the thread this waits for.
  virtual void release() = 0;
};

// Claims the running-copy role for `name` (the program identifier).
// - This process gets it: the answer is the running copy, which serves later
//   launches until released; `handler` runs on the service's own thread, once
//   per launch whose message arrived whole, one launch at a time. It must not
//   throw.
// - Another copy holds it: `arguments` and `working_folder` are handed to that
//   copy and the answer is null; this process should then end. It is null too
//   when the other copy does not answer in time (the launch is then lost, but
//   two running copies would be worse).
// - The system refused (no private folder, the lock or socket cannot be made):
//   the error says what failed, so the caller can tell the user rather than
//   run unguarded or end without a word.
using ClaimSingleInstance = std::function<std::expected<std::unique_ptr<SingleInstance>, std::string>(
    std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
    SingleInstance::Handler handler)>;

}  // namespace velko
