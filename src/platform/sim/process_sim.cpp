/*
 * Answers program runs and program lookups from two tables filled beforehand, and refuses every
 * library. The tables are independent: a path that find_program returns still needs its own answer
 * before run succeeds with it. One mutex guards both tables and the request list.
 */
#include "platform/sim/process_sim.hpp"

#include <cerrno>

#include "common/os_error.hpp"

namespace velko {

std::expected<ProcessResult, std::string> ScriptedProcessRunner::run(const ProcessRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so a run that fails for want of an answer is listed too.
  requests_.push_back(request);
  auto it = answers_.find(request.program);
  if (it == answers_.end()) return std::unexpected(os_error_text(ENOENT));
  // A copy is returned and the entry stays, so repeated runs of one program get the same result
  // until answer replaces it.
  return it->second;
}

std::optional<std::filesystem::path> ScriptedProcessRunner::find_program(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = programs_.find(name);
  if (it == programs_.end()) return std::nullopt;
  return it->second;
}

void ScriptedProcessRunner::answer(const std::filesystem::path& program, ProcessResult result) {
  std::lock_guard lock(mutex_);
  answers_[program] = std::move(result);
}

void ScriptedProcessRunner::add_program(std::string name, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  programs_[std::move(name)] = std::move(path);
}

std::vector<ProcessRequest> ScriptedProcessRunner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::expected<std::unique_ptr<LoadedLibrary>, std::string> NoLibraries::load(const std::filesystem::path& path) {
  return std::unexpected(path.native() + ": no libraries are loaded on the simulated platform");
}

}  // namespace velko
