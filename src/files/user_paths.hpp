#pragma once
// Paths that the user or the assistant writes, turned into absolute paths
// confined to the home folder.
//
// A path is checked once and then used through the descriptor of the folder
// it must stay beneath: `check_user_path` answers the home folder open and
// the names below it, and every command that acts on the path walks those
// names from that descriptor again (`walk_checked`), so a component swapped
// for a link after the check cannot lead anywhere else.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/beneath.hpp"
#include "common/path_components.hpp"
#include "host/app_handle.hpp"
#include "platform/user_folders.hpp"

namespace velko {

// The first component of a relative path, lower-cased, mapped to its folder:
// "documentos", "mis documentos", "descargas", "música"...
std::optional<KnownFolder> folder_alias(std::string_view lowered_component);

// The home folder from the path service, or "unknown path".
std::expected<std::filesystem::path, std::string> home_folder(AppHandle& app);

// A user folder, as the platform names it; none when it is unknown or
// turned off.
std::optional<std::filesystem::path> known_folder(AppHandle& app, KnownFolder folder);

// The path a text names, before any check: quotes and blanks trimmed, "~/"
// dropped, an alias replaced by its folder where home holds nothing of the
// name written (a folder of that name is taken as written), a relative text
// joined onto home.
std::filesystem::path compose_user_path(std::string_view text, const std::filesystem::path& home,
                                        const std::function<std::optional<std::filesystem::path>(KnownFolder)>& lookup);

// The path a command's text stands for. The model writes back the names it
// was shown, so their escapes are read back (`name_from_shown`); a path the
// user dropped comes as the system names it and is taken as given.
std::string read_path_text(AppHandle& app, std::string_view text);

// Whether a text holds a control character (C0, DEL or C1).
bool has_control_character(std::string_view text);
inline constexpr std::string_view kControlInPathText = "La ruta tiene caracteres de control: no la puedo usar";
inline constexpr std::string_view kControlInNameText = "El nombre tiene caracteres de control: no lo puedo usar";

// What a command that takes paths from a model may not reach, the user's
// own drops apart: names beginning with "." below the home folder (~/.ssh,
// ~/.config, .env) and the program's own config and data folders.
struct SecretRule {
  std::filesystem::path home_real;
  std::vector<std::filesystem::path> app_folders;  // real paths
  // The paths the user dropped or registered: beneath them nothing is refused.
  std::vector<std::filesystem::path> dropped;

  bool is_dropped(const std::filesystem::path& real) const;
  bool refuses(const std::filesystem::path& real) const;
};
SecretRule secret_rule(AppHandle& app, const std::filesystem::path& home_real);

// A path the checks accepted, bound to the folder it must stay beneath.
struct CheckedPath {
  // The path as the command answers and shows it.
  std::filesystem::path path;
  std::shared_ptr<const BeneathRoot> root;
  std::vector<std::string> names;  // below the root
  // Checked again on the real path every later walk reaches; none for a
  // path whose root the user dropped.
  std::shared_ptr<const SecretRule> secrets;
  // The text a walk that leaves the root (or meets a secret) answers.
  std::string refusal;
  // Whose links the walks follow: the commands that copy, move or pack a
  // file set this to the user's and root's only.
  LinkOwners links = LinkOwners::anyone;
};

// The composed path of the text read back (`read_path_text`) when its
// nearest existing ancestor lies inside the home
// folder (links resolved), it has no ".." component, no control character,
// no name beginning with "." below the home folder and does not lie in the
// program's own folders (unless the user dropped it or a folder holding
// it). Errors: "unknown path", "Ruta inválida" (also for a path past the
// length limits), the system's text of a failed canonicalisation, the
// control-character text, or "Solo puedo tocar cosas dentro de {home}".
// The path is not canonicalised and need not exist. Without `follow_last`
// a link as the last name is judged as itself, not by where it leads (a
// name an output is about to be made beside).
std::expected<CheckedPath, std::string> check_user_path(AppHandle& app, std::string_view text, bool follow_last = true);
std::expected<std::filesystem::path, std::string> resolve_user_path(AppHandle& app, std::string_view text);

// A walk of a checked path from its root, as an operation is about to act
// on it. `error` is the errno of a failed walk (0 for a refusal,
// kOtherUsersLinkError for a link of another user's); `text` the refusal
// text, the other user's link named, or the system's.
struct WalkFailure {
  int error = 0;
  std::string text;
  // Whether the walk was refused rather than failed: its text is the answer.
  bool refused() const { return error == 0 || error == kOtherUsersLinkError; }
};
std::expected<BeneathEntry, WalkFailure> walk_checked(const CheckedPath& path, bool follow_last);

// The same path one name further down (a copy into a folder).
CheckedPath checked_child(const CheckedPath& path, const std::string& name);

}  // namespace velko
