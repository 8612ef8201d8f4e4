// Rows of the microphone recorder.

#include "commands/all_commands.hpp"
#include "desktop/recorder.hpp"
#include "platform/platform.hpp"

namespace velko {

// The three rows share one RecorderState, so the recording begun by start_recording is the one the
// other two act on.
void register_recorder_commands(CommandTable& table) {
  using injected::app;
  // Starting also needs the platform's audio object, which must be set by then; the other rows
  // work from the state alone.
  table.add(
      "start_recording", Mode::sync,
      [](AppHandle& a, RecorderState& s) { return start_recording(s, *a.platform().audio); }, app,
      state<RecorderState>("state"));
  table.add(
      "stop_recording", Mode::sync, [](RecorderState& s) { return stop_recording(s); }, state<RecorderState>("state"));
  table.add(
      "take_recording_chunk", Mode::sync, [](RecorderState& s) { return take_recording_chunk(s); },
      state<RecorderState>("state"));
}

}  // namespace velko
