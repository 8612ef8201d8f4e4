#pragma once
// The tool files whose digest this run has already checked: a tool file is
// hashed before its first use and again only once it has changed.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/tool_table.hpp"

namespace velko {

class AppHandle;

class VerifiedTools {
 public:
  // `digests`: by tool key, the digests expected in place of the rows' own,
  // for stand-in files that tests put in the tools folder.
  explicit VerifiedTools(std::map<std::string, std::string, std::less<>> digests = {});

  std::string_view expected_digest(const ToolEntry& tool) const;
  // True when the file at `path`, with this size, time and inode, was
  // already found to match.
  bool known(const std::filesystem::path& path, const struct stat& info) const;
  void remember(const std::filesystem::path& path, const struct stat& info);
  void forget(const std::filesystem::path& path);

 private:
  struct Stamp {
    off_t size;
    struct timespec modified;
    dev_t device;
    ino_t inode;
  };
  static Stamp stamp_of(const struct stat& info);

  std::map<std::string, std::string, std::less<>> digests_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Stamp> files_;
};

// The record of this run, kept among the application's states.
std::shared_ptr<VerifiedTools> verified_tools(AppHandle& app);

}  // namespace velko
