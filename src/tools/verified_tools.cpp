/*
 * Records which tool files matched their digest, by path, with the stamp each had at that moment.
 * It does no hashing: known compares a fresh stat with the stored stamp, and remember is for the
 * caller to use after a match.
 */
#include "tools/verified_tools.hpp"

#include "host/app_handle.hpp"

namespace velko {
namespace fs = std::filesystem;

VerifiedTools::VerifiedTools(std::map<std::string, std::string, std::less<>> digests) : digests_(std::move(digests)) {}

// The view points into this object or the tool's row; digests_ does not change after construction,
// so no lock is taken.
std::string_view VerifiedTools::expected_digest(const ToolEntry& tool) const {
  auto it = digests_.find(tool.key);
  return it == digests_.end() ? tool.sha256 : std::string_view(it->second);
}

VerifiedTools::Stamp VerifiedTools::stamp_of(const struct stat& info) {
  return {info.st_size, info.st_mtim, info.st_dev, info.st_ino};
}

bool VerifiedTools::known(const fs::path& path, const struct stat& info) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  const Stamp now = stamp_of(info);
  const Stamp& then = it->second;
  // Nanoseconds count too, so a rewrite within the same second can be noticed even at equal size.
  return then.size == now.size && then.modified.tv_sec == now.modified.tv_sec &&
         then.modified.tv_nsec == now.modified.tv_nsec && then.device == now.device && then.inode == now.inode;
}

void VerifiedTools::remember(const fs::path& path, const struct stat& info) {
  std::lock_guard lock(mutex_);
  files_.insert_or_assign(path, stamp_of(info));
}

void VerifiedTools::forget(const fs::path& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::shared_ptr<VerifiedTools> verified_tools(AppHandle& app) {
  // Callers on several threads make the record at most once.
  static std::mutex making;
  std::lock_guard lock(making);
  auto record = app.states().get<VerifiedTools>();
  if (!record) {
    record = std::make_shared<VerifiedTools>();
    app.states().manage(record);
  }
  return record;
}

}  // namespace velko
