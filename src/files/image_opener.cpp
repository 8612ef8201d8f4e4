/*
 * Registers the program as an image opener unless a marker file shows that this was already done
 * for the same text.
 */
#include "files/image_opener.hpp"

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace velko {

std::string open_with_marker_text(const std::filesystem::path& executable) {
  return "0.9.32|" + lossy_utf8(executable.string());
}

void register_image_open_with(SystemRegistration& registration, const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& executable) {
  if (!executable) return;
  const std::filesystem::path marker = folder / kOpenWithMarker;
  const std::string expected = open_with_marker_text(*executable);
  // A marker that cannot be read counts as a mismatch, and so does a moved executable, whose path
  // is part of the text.
  if (auto current = read_regular_file(marker); current && *current == expected) return;
  if (!registration.register_image_opener("tarvin", "Velko", *executable)) return;
  std::error_code ignored;
  // A folder or marker that cannot be written only means registering again next time.
  std::filesystem::create_directories(folder, ignored);
  (void)replace_file_atomically(marker, expected);
}

}  // namespace velko
