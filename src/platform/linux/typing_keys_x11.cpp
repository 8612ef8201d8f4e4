#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/typing_keys_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#undef Status

namespace velko {
namespace {

constexpr KeySym no_symbol = NoSymbol;

// The last key this process pressed, on any display and through any device:
// a press makes clients read the map changes they have pending, and a change
// made while one reads them is lost to it, so the map changes only once they
// have had the time.
std::atomic<std::chrono::steady_clock::rep> last_key_press{0};

std::mutex typing_in_process;

void wait_for_clients() {
  const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(last_key_press.load())};
  std::this_thread::sleep_until(last + TypingKeys::settle);
}

// Writes `text` as the whole content of `path`, through a temporary name so
// a reader never sees half of it.
void write_whole(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done == text.size()) {
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
  }
}

}  // namespace

TypingKeys::TypingKeys(Display* display, std::filesystem::path record)
    : display_(display), record_(std::move(record)), typing_(typing_in_process, std::defer_lock) {}

TypingKeys::~TypingKeys() { give_back(); }

void TypingKeys::read_map() {
  map_read_ = true;
  Display* d = display_;
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (xkb == nullptr) return;
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode level3 = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
  const unsigned shift_mask = shift != 0 ? ShiftMask : 0;
  const unsigned level3_mask = level3 != 0 ? xkb->map->modmap[level3] & ~static_cast<unsigned>(ShiftMask) : 0;
  const unsigned reachable = shift_mask | level3_mask;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    bool empty = true;
    for (int g = 0; g < groups && empty; ++g) {
      for (int l = 0; l < XkbKeyGroupWidth(xkb, code, g); ++l) empty = empty && XkbKeySymEntry(xkb, code, l, g) == 0;
    }
    if (empty) {
      spare_.push_back(static_cast<KeyCode>(code));
      continue;
    }
    // The group in effect, brought into the key's range as the server wraps it.
    const int group = state.group % groups;
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
    const int levels = std::min<int>(type->num_levels, XkbKeyGroupWidth(xkb, code, group));
    for (int level = 0; level < levels; ++level) {
      const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
      if (sym == no_symbol) continue;
      // The modifiers that select this level: none for the first, else the
      // fewest of a map entry that Shift and AltGr can make.
      std::optional<unsigned> mask;
      if (level == 0) mask = 0u;
      for (int e = 0; e < type->map_count && level != 0; ++e) {
        const XkbKTMapEntryRec& entry = type->map[e];
        if (!entry.active || entry.level != level || entry.mods.mask == 0) continue;
        if ((entry.mods.mask & ~reachable) != 0) continue;
        if (!mask || std::popcount(entry.mods.mask) < std::popcount(*mask)) mask = entry.mods.mask;
      }
      if (!mask) continue;
      KeyStroke stroke{static_cast<KeyCode>(code), {}};
      if ((*mask & shift_mask) != 0) stroke.modifiers.push_back(shift);
      if ((*mask & level3_mask) != 0) stroke.modifiers.push_back(level3);
      auto known = present_.find(sym);
      if (known == present_.end() || known->second.modifiers.size() > stroke.modifiers.size())
        present_[sym] = std::move(stroke);
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
}

const KeyStroke* TypingKeys::present(KeySym sym) const {
  if (auto known = present_.find(sym); known != present_.end()) return &known->second;
  // Latin-1 characters also have a keysym in the Unicode range.
  if (sym >= 0x01000020 && sym <= 0x010000ff) {
    if (auto known = present_.find(sym & 0xff); known != present_.end()) return &known->second;
  }
  return nullptr;
}

std::expected<std::size_t, std::string> TypingKeys::prepare(std::span<const KeySym> syms) {
  if (!typing_.owns_lock()) {
    // Another typing may have changed the map while this one waited.
    typing_.lock();
    map_read_ = false;
    present_.clear();
    spare_.clear();
  }
  if (!map_read_) read_map();
  // The stretch: as far as the codes there are can give every character
  // of it that is not in the map, in the order they first come. Codes
  // borrowed before are kept for the characters the stretch still uses.
  const auto holds = [](const std::vector<KeySym>& list, KeySym sym) {
    return std::find(list.begin(), list.end(), sym) != list.end();
  };
  std::vector<KeySym> missing, kept;
  std::size_t length = 0;
  for (; length < syms.size(); ++length) {
    const KeySym sym = syms[length];
    if (present(sym) != nullptr || holds(missing, sym) || holds(kept, sym)) continue;
    const bool borrowed =
        std::any_of(borrowed_.begin(), borrowed_.end(), [&](const Borrowed& b) { return b.sym == sym; });
    const std::size_t wanted = missing.size() + (borrowed ? 0 : 1);
    const std::size_t keeping = kept.size() + (borrowed ? 1 : 0);
    if (wanted > spare_.size() + borrowed_.size() - keeping) break;
    (borrowed ? kept : missing).push_back(sym);
  }
  if (length == 0) return std::unexpected(std::string("the keyboard map has no free keycode to type with"));
  if (missing.empty()) return length;
  // Codes borrowed for characters the stretch does not use are taken back,
  // the one pressed longest ago first.
  std::vector<KeyCode> codes_for;
  while (codes_for.size() < missing.size() && !spare_.empty()) {
    codes_for.push_back(spare_.front());
    spare_.erase(spare_.begin());
  }
  for (auto it = borrowed_.begin(); codes_for.size() < missing.size() && it != borrowed_.end();) {
    if (holds(kept, it->sym)) {
      ++it;
      continue;
    }
    codes_for.push_back(it->code);
    recycled_.push_back({it->code, it->sym});
    it = borrowed_.erase(it);
  }
  wait_for_clients();
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < missing.size(); ++k) borrowed_.push_back({codes_for[k], missing[k], now});
  // Written down before the map changes: a crash between the two leaves a
  // record of a code that still holds what it held before, which the next
  // start gives back too (a recycled code's earlier character stays listed).
  write_record();
  for (std::size_t k = 0; k < missing.size(); ++k) {
    KeySym pair[2] = {missing[k], missing[k]};  // with or without Shift
    XChangeKeyboardMapping(display_, codes_for[k], 2, pair, 1);
  }
  XSync(display_, False);
  return length;
}

std::expected<KeyStroke, std::string> TypingKeys::stroke(KeySym sym) const {
  if (const KeyStroke* known = present(sym)) return *known;
  for (const Borrowed& b : borrowed_) {
    if (b.sym == sym) return KeyStroke{b.code, {}};
  }
  return std::unexpected(fmt::format("no keycode is ready for the keysym {:#x}", sym));
}

void TypingKeys::pressed(KeyCode code) {
  last_key_press = std::chrono::steady_clock::now().time_since_epoch().count();
  auto it = std::find_if(borrowed_.begin(), borrowed_.end(), [&](const Borrowed& b) { return b.code == code; });
  if (it == borrowed_.end()) return;
  Borrowed b = *it;
  b.last_press = std::chrono::steady_clock::now();
  borrowed_.erase(it);
  borrowed_.push_back(b);
}

void TypingKeys::write_record() {
  if (record_.empty()) return;
  if (borrowed_.empty()) {
    std::error_code error;
    std::filesystem::remove(record_, error);
    return;
  }
  std::string text;
  for (const Borrowed& b : borrowed_) text += fmt::format("{} {:#x}\n", b.code, b.sym);
  for (const auto& [code, sym] : recycled_) text += fmt::format("{} {:#x}\n", code, sym);
  write_whole(record_, text);
}

void TypingKeys::give_back() {
  if (borrowed_.empty()) {
    if (typing_.owns_lock()) typing_.unlock();
    return;
  }
  wait_for_clients();
  for (const Borrowed& b : borrowed_) {
    KeySym none[2] = {no_symbol, no_symbol};
    XChangeKeyboardMapping(display_, b.code, 2, none, 1);
    spare_.push_back(b.code);
  }
  XSync(display_, False);
  borrowed_.clear();
  recycled_.clear();
  write_record();
  typing_.unlock();
}

std::filesystem::path typing_keys_record(const std::filesystem::path& runtime_folder, const std::string& display_name) {
  std::string part;
  for (const char c : display_name) part += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return runtime_folder / fmt::format("velko-typing-keys-{}", part);
}

void give_back_recorded_keys(Display* display, const std::filesystem::path& record) {
  std::ifstream in(record);
  if (!in) return;
  int low = 0, high = 0;
  XDisplayKeycodes(display, &low, &high);
  unsigned code = 0;
  std::string sym_text;
  while (in >> code >> sym_text) {
    const KeySym sym = std::strtoul(sym_text.c_str(), nullptr, 16);
    if (code < static_cast<unsigned>(low) || code > static_cast<unsigned>(high) || sym == no_symbol) continue;
    int per_code = 0;
    KeySym* now = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_code);
    if (now == nullptr) continue;
    bool ours = per_code > 0 && now[0] == sym;
    for (int k = 1; k < per_code; ++k) ours = ours && (now[k] == sym || now[k] == no_symbol);
    XFree(now);
    if (!ours) continue;
    KeySym none[2] = {no_symbol, no_symbol};
    XChangeKeyboardMapping(display, static_cast<KeyCode>(code), 2, none, 1);
  }
  XSync(display, False);
  in.close();
  std::error_code error;
  std::filesystem::remove(record, error);
}

}  // namespace velko
