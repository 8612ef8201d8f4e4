/*
 * Asks the shell for folders by id and gathers the answers into one set of paths for an
 * application identifier. The shell lookups share a helper that turns a failed or empty answer
 * into no value, so a folder the system cannot name leaves its field unset and the rest are still
 * filled in. The temporary folder differs: it has a fixed fallback.
 */
#include "platform/windows/folders_known.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

namespace velko {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> known_folder_path(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<fs::path> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') folder = fs::path(path);
  ::CoTaskMemFree(path);  // also when the call failed, as documented
  return folder;
}

const KNOWNFOLDERID& id_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::pictures:
      return FOLDERID_Pictures;
    case KnownFolder::music:
      return FOLDERID_Music;
    case KnownFolder::videos:
      return FOLDERID_Videos;
    case KnownFolder::desktop:
      return FOLDERID_Desktop;
    case KnownFolder::documents:
      return FOLDERID_Documents;
    case KnownFolder::downloads:
      return FOLDERID_Downloads;
  }
  // Each listed case returns above; a value outside them ends here, so the reference is still
  // bound to a real id.
  return FOLDERID_Documents;
}

// GetModuleFileNameW truncates silently: grow until the path fits.
std::optional<fs::path> this_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 32768) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A cut path reports the full buffer size, so only a smaller length proves that it fitted: 260
    // for 260 units means another try with 520.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> windows_home_folder() { return known_folder_path(FOLDERID_Profile); }

AppPaths windows_app_paths(std::string_view identifier) {
  AppPaths paths;
  // Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in the
  // system's narrow encoding.
  const fs::path name(std::u8string(identifier.begin(), identifier.end()));
  paths.home_dir = windows_home_folder();
  if (auto roaming = known_folder_path(FOLDERID_RoamingAppData)) {
    paths.config_dir = *roaming / name;
    paths.data_dir = *roaming / name;
  }
  if (auto local = known_folder_path(FOLDERID_LocalAppData)) paths.local_data_dir = *local / name;

  std::error_code error;
  paths.temp_dir = fs::temp_directory_path(error);  // GetTempPathW
  if (error) paths.temp_dir = fs::path(L"C:\\Windows\\Temp");

  paths.executable = this_executable();
  if (paths.executable) paths.portable_dir = paths.executable->parent_path();
  return paths;
}

std::optional<fs::path> KnownUserFolders::known_folder(KnownFolder folder) const {
  return known_folder_path(id_of(folder));
}

}  // namespace velko
