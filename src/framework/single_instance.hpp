#pragma once
// One running copy per user: the first launch holds a lock file and listens
// on a local socket; a later launch hands its arguments and working folder
// to it and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velko {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;

  // `name` identifies the program (its identifier). Construct on the UI thread
  // after the Qt application exists.
  explicit SingleInstance(std::string name);
  ~SingleInstance();

  // True when this process is the running copy (it then serves later
  // launches through `handler`, on the UI thread); false when another copy
  // took the arguments.
  bool acquire_or_forward(const std::vector<std::string>& arguments, const std::string& working_folder,
                          Handler handler);
  // Stops serving and drops the lock, so a new copy can take over.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velko
