/*
 * Turns mouse and keyboard commands into calls on an input device, and watches for the user's
 * click of the left button. Each injecting call opens its own device through open_input_device and
 * drops it on return. The mouse calls move the pointer first and pause on the backend's clock
 * between steps. A key combination is parsed in full before a device is opened, so an unknown key
 * presses nothing. Failures come back as text, while wait_for_click answers none at its deadline.
 */
#include "desktop/injection.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velko {

using std::chrono::milliseconds;

// Searched from the top by exact comparison, with text that press_keys has already lower-cased, so
// a new name has to be lower case. Several names may lead to one key.
const std::vector<KeyName> KEY_NAMES = {
    {"ctrl", NamedKey::control},
    {"control", NamedKey::control},
    {"alt", NamedKey::alt},
    {"option", NamedKey::alt},
    {"shift", NamedKey::shift},
    {"meta", NamedKey::meta},
    {"cmd", NamedKey::meta},
    {"win", NamedKey::meta},
    {"super", NamedKey::meta},
    {"enter", NamedKey::return_key},
    {"return", NamedKey::return_key},
    {"esc", NamedKey::escape},
    {"escape", NamedKey::escape},
    {"tab", NamedKey::tab},
    {"space", NamedKey::space},
    {"espacio", NamedKey::space},
    {"backspace", NamedKey::backspace},
    {"borrar", NamedKey::backspace},
    {"delete", NamedKey::delete_key},
    {"supr", NamedKey::delete_key},
    {"home", NamedKey::home},
    {"inicio", NamedKey::home},
    {"end", NamedKey::end},
    {"fin", NamedKey::end},
    {"pageup", NamedKey::page_up},
    {"pagedown", NamedKey::page_down},
    {"up", NamedKey::up_arrow},
    {"arriba", NamedKey::up_arrow},
    {"down", NamedKey::down_arrow},
    {"abajo", NamedKey::down_arrow},
    {"left", NamedKey::left_arrow},
    {"izquierda", NamedKey::left_arrow},
    {"right", NamedKey::right_arrow},
    {"derecha", NamedKey::right_arrow},
    {"f1", NamedKey::f1},
    {"f2", NamedKey::f2},
    {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},
    {"f5", NamedKey::f5},
    {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},
    {"f8", NamedKey::f8},
    {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},
    {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
};

namespace {

// The one scalar value of `text`, when it holds exactly one.
std::optional<char32_t> single_scalar(std::string_view text) {
  // With one valid scalar established, the text is 1 to 4 bytes long and its length alone selects
  // the decoding below.
  if (text.empty() || !is_valid_utf8(text) || scalar_count(text) != 1) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
  std::uint32_t c = b(0);
  // The lead byte gives its low bits and each continuation byte six more: "ñ" is C3 B1, so (0x03
  // << 6) | 0x31 = 0xF1.
  if (text.size() == 2) c = ((c & 0x1f) << 6) | (b(1) & 0x3f);
  if (text.size() == 3) c = ((c & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
  if (text.size() == 4) c = ((c & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
  return static_cast<char32_t>(c);
}

void pause(Clock& clock, int ms) { clock.sleep_for(milliseconds(ms)); }

}  // namespace

std::expected<Key, std::string> parse_key_name(std::string_view name) {
  for (const auto& entry : KEY_NAMES) {
    if (entry.name == name) return Key::of(entry.key);
  }
  // Reached by names outside the table, such as "a" or "ñ". An empty part, as in "ctrl+", holds no
  // scalar and ends in the error.
  if (auto c = single_scalar(name)) return Key::of(*c);
  return std::unexpected(fmt::format("No conozco la tecla \"{}\"", name));
}

std::expected<std::vector<Key>, std::string> parse_key_combo(std::string_view combo) {
  std::vector<Key> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = combo.find('+', start);
    const std::string_view part = combo.substr(start, plus == std::string_view::npos ? combo.npos : plus - start);
    auto key = parse_key_name(trim_blanks(part));
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
    // Tested after the push, so the part behind the last "+" is parsed too. A successful result
    // therefore holds at least one key, which press_keys relies on when it takes back().
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return keys;
}

std::expected<std::unique_ptr<InputDevice>, std::string> open_input_device(const DesktopChoice& backend) {
  // A missing backend and a device that will not open end in the same message prefix. Once this
  // succeeds, callers may dereference the backend for its clock.
  auto device = backend ? (*backend)->input->open_device()
                        : std::expected<std::unique_ptr<InputDevice>, std::string>(std::unexpected(backend.error()));
  if (!device) return std::unexpected(fmt::format("No puedo usar el mouse/teclado: {}", device.error()));
  return device;
}

Status mouse_click(const DesktopChoice& backend, std::int32_t x, std::int32_t y, std::string_view button,
                   bool double_click) {
  auto device = open_input_device(backend);
  if (!device) return std::unexpected(device.error());
  Clock& clock = *(*backend)->clock;
  if (auto moved = (*device)->move_to({x, y}); !moved) return moved;
  pause(clock, 60);
  // Any text other than "right" means the left button.
  const MouseButton chosen = button == "right" ? MouseButton::right : MouseButton::left;
  for (int i = 0; i < (double_click ? 2 : 1); ++i) {
    if (auto clicked = (*device)->click(chosen); !clicked) return clicked;
    pause(clock, 40);
  }
  return {};
}

Status mouse_drag(const DesktopChoice& backend, std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
                  std::int32_t to_y) {
  auto device = open_input_device(backend);
  if (!device) return std::unexpected(device.error());
  Clock& clock = *(*backend)->clock;
  if (auto moved = (*device)->move_to({from_x, from_y}); !moved) return moved;
  pause(clock, 80);
  if (auto pressed = (*device)->press(MouseButton::left); !pressed) return pressed;
  pause(clock, 80);
  // Keeps a failed move until the button has been let go; returning from inside the loop would
  // skip the release below.
  Status kept;
  for (std::int64_t i = 1; i <= 20; ++i) {
    // 64-bit steps: the span between two 32-bit coordinates can exceed 32
    // bits, and each point stays between its ends, so it fits back.
    const auto step = [&](std::int32_t from, std::int32_t to) {
      // Multiplying before dividing keeps the path even and ends exactly on the target: from 100
      // to 150, step 1 gives 100 + 50 / 20 = 102, step 2 gives 105 and step 20 gives 150.
      return static_cast<std::int32_t>(from + i * (static_cast<std::int64_t>(to) - from) / 20);
    };
    if (auto moved = (*device)->move_to({step(from_x, to_x), step(from_y, to_y)}); !moved) {
      kept = moved;
      break;
    }
    pause(clock, 15);
  }
  pause(clock, 80);
  // Runs after a failed move as well. If the release fails too, its error is the one returned.
  if (auto released = (*device)->release(MouseButton::left); !released) return released;
  return kept;
}

Status mouse_scroll(const DesktopChoice& backend, std::int32_t x, std::int32_t y, std::int32_t amount) {
  auto device = open_input_device(backend);
  if (!device) return std::unexpected(device.error());
  if (auto moved = (*device)->move_to({x, y}); !moved) return moved;
  pause(*(*backend)->clock, 60);
  return (*device)->wheel(amount);
}

Status press_keys(const DesktopChoice& backend, std::string_view combo) {
  // Caught here so that blank text gets its own message instead of being reported as an unknown
  // key with an empty name.
  if (trim_blanks(combo).empty()) return std::unexpected(std::string("Falta la tecla"));
  auto keys = parse_key_combo(to_lower_unicode(combo));
  if (!keys) return std::unexpected(keys.error());
  auto device = open_input_device(backend);
  if (!device) return std::unexpected(device.error());
  // Holds down every key but the last, in the order written: for ctrl+shift+a, ctrl and then
  // shift.
  for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
    // A failed press answers at once; closing the device releases the
    // keys already down.
    if (auto pressed = (*device)->press((*keys)[i]); !pressed) return pressed;
  }
  const Status last = (*device)->click(keys->back());
  // Lets the held keys go in reverse order, even when the click failed. With three keys i runs 1,
  // 0, because the test comes before the decrement. Release errors are dropped; the answer is that
  // of the click.
  for (std::size_t i = keys->size() - 1; i-- > 0;) (void)(*device)->release((*keys)[i]);
  return last;
}

Status type_text(const DesktopChoice& backend, WindowLayer& windows, std::string_view text) {
  // The limit counts Unicode scalars, not bytes, so accented text gets the same allowance as plain
  // text.
  if (scalar_count(text) > type_text_max_characters) return std::unexpected(std::string("Texto demasiado largo"));
  auto device = open_input_device(backend);
  if (!device) return std::unexpected(device.error());
  // The program's own pages take from key events only the characters of 16
  // bits, so an emoji typed into them would be lost: they get the text whole
  // instead. A text the device refuses goes to it for its answer.
  if (text.find('\0') == std::string_view::npos && windows.type_into_own_window(text)) return {};
  return (*device)->type_text(text);
}

std::optional<ClickPoint> wait_for_click(InputFacility& input, Clock& clock, std::uint64_t timeout_ms) {
  // The cap is applied before the conversion to milliseconds, so a huge timeout cannot overflow
  // the deadline.
  const auto deadline = clock.now() + milliseconds(std::min(timeout_ms, wait_for_click_max_ms));
  // A button already down on entry counts as pressed, so letting it go ends the wait.
  bool previous = input.left_button_down();
  while (true) {
    if (clock.now() >= deadline) return std::nullopt;
    // Read just before the button state, so the point lies close to where the release happened. An
    // unreadable position is reported as (0, 0).
    const auto position = input.cursor_position().value_or(PhysicalPoint{0, 0});
    const bool down = input.left_button_down();
    if (previous && !down) return ClickPoint{position.x, position.y};
    pause(clock, 15);
    previous = down;
  }
}

}  // namespace velko
