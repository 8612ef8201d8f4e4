// Rows of the microphone recorder.

#include "app/managed_states.hpp"
#include "commands/all_commands.hpp"
#include "desktop/recorder.hpp"
#include "platform/audio.hpp"

namespace velko {

void register_recorder_commands(CommandTable& table) {
  table.add("start_recording", Mode::sync,
            [](RecorderState& s) { return start_recording(s, system_audio_host()); }, state<RecorderState>("state"));
  table.add("stop_recording", Mode::sync, [](RecorderState& s) { return stop_recording(s); },
            state<RecorderState>("state"));
  table.add("take_recording_chunk", Mode::sync, [](RecorderState& s) { return take_recording_chunk(s); },
            state<RecorderState>("state"));
}

}  // namespace velko
