#pragma once
// The running-copy role on Windows: a named mutex in the session's own
// namespace, "Local\<name>-instance", decides who is the running copy (the
// system gives it up when its holder ends, so a crash never leaves it
// held), and a named pipe beside it carries each later launch's message,
// the same JSON line as on Unix,
//   {"arguments":[...],"workingFolder":"..."}\n
// answered by "ok\n" once the running copy has it whole. The pipe,
// "\\.\pipe\<name>-<user SID>-<session>-instance", admits only this user
// and no remote client, and a launch hands its arguments only to a pipe
// whose server runs as this user (links may carry tokens).

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace velko {

// See ClaimSingleInstance for the answers; `name` must be a plain name (no
// backslash).
std::expected<std::unique_ptr<SingleInstance>, std::string> claim_windows_single_instance(
    std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
    SingleInstance::Handler handler);

}  // namespace velko
