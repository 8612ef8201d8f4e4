#pragma once
// Which keys are held right now, reduced to the classes the keyboard
// watchers care about, and whether the left mouse button is down.

#include <optional>

#include "common/geometry.hpp"

namespace velko {

struct KeySnapshot {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool ordinary = false;  // any listed non-modifier key (letters, digits, F1-F20, ...)

  bool only_modifiers() const { return !ordinary; }
  bool operator==(const KeySnapshot&) const = default;
};

// What a held key counts as in a snapshot; `none` keys never count.
enum class KeyClass : unsigned char { none, ctrl, shift, alt, meta, ordinary };

inline void note_held(KeySnapshot& snapshot, KeyClass key) {
  switch (key) {
    case KeyClass::ctrl:
      snapshot.ctrl = true;
      break;
    case KeyClass::shift:
      snapshot.shift = true;
      break;
    case KeyClass::alt:
      snapshot.alt = true;
      break;
    case KeyClass::meta:
      snapshot.meta = true;
      break;
    case KeyClass::ordinary:
      snapshot.ordinary = true;
      break;
    case KeyClass::none:
      break;
  }
}

// The pointer in physical pixels of the virtual desktop, with its left button.
struct PointerSnapshot {
  PhysicalPoint position;
  bool left_button = false;
};

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  // None when the state cannot be read.
  virtual std::optional<KeySnapshot> keys() = 0;
  virtual bool left_button_down() = 0;
  // Position and button in one query of this connection; none when it
  // cannot tell where the pointer is.
  virtual std::optional<PointerSnapshot> pointer() { return std::nullopt; }
};

}  // namespace velko
