#include "files/failure_texts.hpp"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

// The errors a file task meets, each as the user is told it.
constexpr std::pair<int, std::string_view> kSpanish[] = {
    {ENOENT, "no existe"},
    {ENOTDIR, "una parte de la ruta no es una carpeta"},
    {EACCES, "no tengo permiso"},
    {EPERM, "no tengo permiso"},
    {EISDIR, "es una carpeta, no un archivo"},
    {ENOSPC, "no queda lugar en el disco"},
    {EDQUOT, "no queda lugar en tu cuota de disco"},
    {EROFS, "el disco es de solo lectura"},
    {EEXIST, "ya existe"},
    {ENAMETOOLONG, "el nombre es demasiado largo"},
    {ELOOP, "la ruta da vueltas entre enlaces"},
    {EFBIG, "el archivo es demasiado grande"},
    {EIO, "el disco falló al leer o escribir"},
    {EBUSY, "está en uso"},
    {ETXTBSY, "está en uso"},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    // A text that is the system's alone starts a sentence.
    if (at == 0 && !text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
}

}  // namespace

std::string missing_file_text(const std::filesystem::path& path) {
  return fmt::format("No existe el archivo {}", lossy_utf8(path.native()));
}

std::string missing_folder_text(const std::filesystem::path& path) {
  return fmt::format("No existe la carpeta {}", lossy_utf8(path.native()));
}

std::string spanish_system_texts(std::string text) {
  for (const auto& [error, spanish] : kSpanish) replace_all(text, os_error_text(error), spanish);
  replace_all(text, kNotRegularFileText, "no es un archivo");
  return text;
}

}  // namespace velko
