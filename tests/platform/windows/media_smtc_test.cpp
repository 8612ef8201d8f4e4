// The media transport controls: what the backend decides by itself (the
// playing status, the cover's size bound, the strings' text), and the
// request for the session manager, which Wine cannot answer (it has no
// Windows.Media.Control) and must then read as no sessions.

#include "platform/windows/media_smtc.hpp"

#include <string>

#include "wine_check.hpp"

namespace {

std::string text_of(const std::wstring& units) {
  HSTRING text = nullptr;
  WindowsCreateString(units.data(), static_cast<UINT32>(units.size()), &text);
  std::string out = velko::text_of_hstring(text);
  WindowsDeleteString(text);
  return out;
}

}  // namespace

int test_media_smtc() {
  velko::wine::Check check("media_smtc");
  // Closed, Opened, Changing, Stopped, Playing, Paused.
  const bool playing[] = {false, false, false, false, true, false};
  for (int status = 0; status < 6; ++status) {
    check.equal(velko::is_playing_status(status), playing[status], fmt::format("status {}", status));
  }

  struct Size {
    std::uint64_t size;
    bool fits;
  };
  const Size sizes[] = {{0, false}, {1, true}, {8'000'000, true}, {8'000'001, false}};
  for (const auto& c : sizes) {
    check.equal(velko::thumbnail_size_fits(c.size, 8'000'000), c.fits, fmt::format("a cover of {} bytes", c.size));
  }

  check.equal(text_of(L"Canci\u00f3n de prueba"), std::string("Canci\xc3\xb3n de prueba"), "text beyond ASCII");
  check.equal(text_of(std::wstring(L"a\xD800"
                                   L"b")),
              std::string("a\xef\xbf\xbd"
                          "b"),
              "an unpaired surrogate becomes U+FFFD");
  check.equal(velko::text_of_hstring(nullptr), std::string(), "the null string is empty");

  auto backend = velko::make_windows_media_backend();
  if (!check.that(backend && (*backend)->media && (*backend)->audio, "the backend has both facilities")) {
    return check.result();
  }
  check.that((*backend)->unix_time_ms() > 1'700'000'000'000u, "the wall clock reads in Unix milliseconds");
  check.that(!(*backend)->media->owner_program("Spotify.exe"), "no owner program: the app id names it");
  auto manager = (*backend)->media->request_manager();
  if (!manager) {
    check.skip("no session manager (Wine has no Windows.Media.Control); its calls are verified on Windows");
    return check.result();
  }
  check.that(manager->sessions().has_value(), "the system's session list is read");
  return check.result();
}
