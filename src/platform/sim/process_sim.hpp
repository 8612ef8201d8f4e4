#pragma once
// Outside programs and shared libraries for the tests: nothing is started
// or loaded.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library_loader.hpp"
#include "platform/process_runner.hpp"

namespace velko {

// Records every request and answers it from a script: the result given for
// the program, else the failure of a program that does not exist. Programs
// are found by name in `programs`.
class ScriptedProcessRunner final : public ProcessRunner {
 public:
  std::expected<ProcessResult, std::string> run(const ProcessRequest& request) override;
  std::optional<std::filesystem::path> find_program(std::string_view name) const override;

  void answer(const std::filesystem::path& program, ProcessResult result);
  void add_program(std::string name, std::filesystem::path path);
  std::vector<ProcessRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, ProcessResult> answers_;
  std::map<std::string, std::filesystem::path, std::less<>> programs_;
  std::vector<ProcessRequest> requests_;
};

// Loads nothing.
class NoLibraries final : public LibraryLoader {
 public:
  std::expected<std::unique_ptr<LoadedLibrary>, std::string> load(const std::filesystem::path& path) override;
};

}  // namespace velko
