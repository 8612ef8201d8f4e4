#pragma once
// The keys that type a character on an X display. A character the keyboard
// map already has is typed with its own keycode, at the level Shift or AltGr
// reaches; any other one borrows a keycode the map leaves empty. Borrowed
// codes are mapped once per character and kept while the text is typed,
// given back when the typing ends, and written down first in a record file,
// so that a copy of the program that died with codes borrowed gives them back
// at its next start.
//
// Clients read the map lazily, at the first key press they look up after a
// change, and one that is reading the map while it changes again misses the
// second change for good. So the codes a stretch of text needs are mapped
// together before its first press, and the map changes (codes borrowed,
// remapped or given back) only a while after the last key press, once
// clients have read it.
//
// Within the process one typing runs at a time, from the first look at the
// map to the codes given back: two would take the same empty codes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The X protocol's own types; include it after the program's own headers.
#include <X11/X.h>

typedef struct _XDisplay Display;

namespace velko {

// The keycode to press and the modifier keys to hold for a character.
struct KeyStroke {
  KeyCode code = 0;
  std::vector<KeyCode> modifiers;  // empty for the first level
};

class TypingKeys {
 public:
  // How long after this process's last key press the map may change: the
  // slack given to clients still reading earlier presses.
  static constexpr std::chrono::milliseconds settle{400};

  TypingKeys(Display* display, std::filesystem::path record);
  ~TypingKeys();  // gives every borrowed code back
  TypingKeys(const TypingKeys&) = delete;
  TypingKeys& operator=(const TypingKeys&) = delete;

  // Makes the codes ready for the longest start of `syms` that the free
  // codes allow, borrowing them all at once; answers its length (at least
  // one unless there is an error).
  std::expected<std::size_t, std::string> prepare(std::span<const KeySym> syms);
  // The stroke of a character made ready by `prepare`.
  std::expected<KeyStroke, std::string> stroke(KeySym sym) const;
  // Tells that the stroke's code was pressed now.
  void pressed(KeyCode code);
  // Gives every borrowed code back, once its last press has settled, and
  // lets another typing of the process start.
  void give_back();

 private:
  struct Borrowed {
    KeyCode code;
    KeySym sym;
    std::chrono::steady_clock::time_point last_press;
  };

  void read_map();
  const KeyStroke* present(KeySym sym) const;
  void write_record();

  Display* display_;
  std::filesystem::path record_;
  std::unique_lock<std::mutex> typing_;  // held while the map is this typing's
  bool map_read_ = false;
  std::map<KeySym, KeyStroke> present_;  // the map's own characters
  std::vector<KeyCode> spare_;           // empty codes not borrowed yet
  std::deque<Borrowed> borrowed_;        // least recently pressed first
  // What recycled codes held before, until the typing ends.
  std::vector<std::pair<KeyCode, KeySym>> recycled_;
};

// The record file of `display_name` in `runtime_folder`.
std::filesystem::path typing_keys_record(const std::filesystem::path& runtime_folder, const std::string& display_name);

// Gives back the codes a record lists that still carry what was borrowed
// (a code changed since is left alone), then removes the record.
void give_back_recorded_keys(Display* display, const std::filesystem::path& record);

}  // namespace velko
