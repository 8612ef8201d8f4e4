#pragma once
// The program's side of a helper that serves documents: started by the
// first job on a document, kept running while jobs come, ended after an
// idle time, at the stop request and with this object. It runs one job at
// a time, each within the job's limits: past its deadline the helper is
// killed (the next job starts another), its memory limit is that of the
// helper's process, the documents it holds counted.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "common/file_io.hpp"
#include "platform/isolated_work.hpp"

namespace velko {

class DocumentHelper {
 public:
  DocumentHelper(std::filesystem::path helper, std::size_t held_bytes, std::chrono::milliseconds idle);
  ~DocumentHelper();
  DocumentHelper(const DocumentHelper&) = delete;
  DocumentHelper& operator=(const DocumentHelper&) = delete;

  // The job's answer, or the failure a helper of its own would give too
  // (past its deadline or its processor time, too much output, the stop
  // request); none when this helper cannot tell: it is busy with another
  // job, it could not start, it ran out of memory beside the documents it
  // holds, or it ended without answering.
  std::optional<std::expected<std::string, IsolationFailure>> run(const HelperJob& job, const IsolationLimits& limits);

  // The running helper's process id, 0 when none runs.
  pid_t process() const;

 private:
  enum class Outcome { answered, timed_out, stopped, too_much_output, ended };
  struct Reply {
    Outcome outcome = Outcome::ended;
    char tag = 0;
    std::string payload;
  };

  // `again`: the job was sent to a helper that had served before, and it
  // did not take the job up.
  std::optional<std::expected<std::string, IsolationFailure>> serve(const HelperJob& job, const IsolationLimits& limits,
                                                                    bool again);
  bool start(const IsolationLimits& limits);
  // Kills the helper, if one runs, and reaps it; answers its wait status.
  int end();
  Outcome send(char tag, std::string_view payload, std::chrono::steady_clock::time_point deadline);
  Reply receive(std::chrono::steady_clock::time_point deadline, std::size_t most);
  // Waits for the socket to be ready, reading the helper's standard error.
  Outcome wait_for(short events, std::chrono::steady_clock::time_point deadline);
  void end_when_idle(std::stop_token stop);

  const std::filesystem::path helper_;
  const std::size_t held_bytes_;
  const std::chrono::milliseconds idle_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool busy_ = false;
  std::chrono::steady_clock::time_point last_used_;
  // Set while a helper runs; read and written by the job that holds busy_,
  // or under the mutex while none does.
  pid_t pid_ = 0;
  std::size_t memory_bytes_ = 0;
  UniqueFd socket_;
  UniqueFd errors_;
  std::string error_text_;
  // The document versions sent to the running helper.
  std::unordered_set<std::string> sent_;

  std::jthread idle_watch_;
};

}  // namespace velko
