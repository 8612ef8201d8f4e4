#pragma once
// The running-copy role on Linux: a lock file held with flock(2) decides who
// is the running copy (the kernel drops it when that process dies, so a crash
// never leaves a stale lock), and a Unix stream socket beside it carries each
// later launch's message, one JSON line:
//   {"arguments":[...],"workingFolder":"..."}\n
// answered by "ok\n" once the running copy has it whole.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace velko {

// Claims the role in `runtime_folder`, which must be private to the user (see
// private_runtime_folder). The lock is `<name>-<uid>-instance.lock` and the
// socket `<name>-<uid>-instance` there. See ClaimSingleInstance for the
// answers; `name` must be a plain file name part (no '/').
std::expected<std::unique_ptr<SingleInstance>, std::string> claim_unix_single_instance(
    std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
    SingleInstance::Handler handler, const std::filesystem::path& runtime_folder);

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an
// absolute path to an existing folder of ours that nobody else may enter,
// otherwise `<temp folder>/runtime-<uid>`, created with mode 0700 when absent;
// when that name is taken by anything but our own folder (a symbolic link, a
// file, somebody else's folder), `<cache home>/com.tarvin.app/runtime`, made
// the same way. An error only when neither is usable.
std::expected<std::filesystem::path, std::string> private_runtime_folder();
// The same choice from explicit inputs: `xdg_runtime_dir` empty when unset,
// `cache_home` the user's cache folder ($XDG_CACHE_HOME, default ~/.cache;
// none when the user has no home).
std::expected<std::filesystem::path, std::string> private_runtime_folder(
    std::string_view xdg_runtime_dir, const std::optional<std::filesystem::path>& cache_home,
    const std::filesystem::path& temp_folder);

}  // namespace velko
