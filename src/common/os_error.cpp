/*
 * Turns an errno value or a std::error_code into a Spanish message that ends with the number. Both
 * public overloads meet in the errno one, which looks the text up in a fixed table and appends the
 * code. An error_code takes that path only if its category is the generic or the system one;
 * otherwise its own message is returned. A number missing from the table still gives a usable
 * text, because the code is printed either way.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

namespace velko {

namespace {

// One row of the table. The text is a view of a string literal, so it stays valid for the whole
// run and can be returned without a copy.
struct ErrnoText {
  int value;
  std::string_view text;
};

// The system's messages in the program's words: the C library words them in
// the locale the program runs in, English here, and every text the user or
// the model sees is Spanish.
constexpr ErrnoText kErrnoTexts[] = {
    {EPERM, "Operación no permitida"},
    {ENOENT, "No existe el archivo o la carpeta"},
    {ESRCH, "No existe el proceso"},
    {EINTR, "La llamada al sistema se interrumpió"},
    {EIO, "Error de entrada o salida"},
    {ENXIO, "No existe el dispositivo o la dirección"},
    {E2BIG, "La lista de argumentos es demasiado larga"},
    {ENOEXEC, "No es un programa que se pueda ejecutar"},
    {EBADF, "El descriptor de archivo no es válido"},
    {ECHILD, "No hay procesos hijos"},
    {EAGAIN, "El recurso no está disponible por ahora"},
    {ENOMEM, "No alcanza la memoria"},
    {EACCES, "Permiso denegado"},
    {EBUSY, "El dispositivo o el recurso está ocupado"},
    {EEXIST, "Ya existe"},
    {EXDEV, "No se puede enlazar entre discos distintos"},
    {ENODEV, "No existe el dispositivo"},
    {ENOTDIR, "No es una carpeta"},
    {EISDIR, "Es una carpeta"},
    {EINVAL, "Argumento inválido"},
    {ENFILE, "El sistema tiene demasiados archivos abiertos"},
    {EMFILE, "Hay demasiados archivos abiertos"},
    {ETXTBSY, "El archivo está en uso"},
    {EFBIG, "El archivo es demasiado grande"},
    {ENOSPC, "No queda lugar en el disco"},
    {ESPIPE, "No se puede saltar a otra posición en este archivo"},
    {EROFS, "El disco es de solo lectura"},
    {EMLINK, "Demasiados enlaces"},
    {EPIPE, "Se cortó la tubería"},
    {ENAMETOOLONG, "El nombre es demasiado largo"},
    {ENOSYS, "La función no está implementada"},
    {ENOTEMPTY, "La carpeta no está vacía"},
    {ELOOP, "Demasiados enlaces simbólicos encadenados"},
    {EOVERFLOW, "El valor es demasiado grande para su tipo"},
    {EILSEQ, "Secuencia de caracteres inválida"},
    {ENOTSUP, "Operación no soportada"},
    {EADDRINUSE, "La dirección ya está en uso"},
    {ENETUNREACH, "No se llega a la red"},
    {ECONNRESET, "La otra punta cortó la conexión"},
    {ETIMEDOUT, "Se agotó el tiempo de espera"},
    {ECONNREFUSED, "La conexión fue rechazada"},
    {EHOSTUNREACH, "No se llega al equipo"},
#ifdef EDQUOT  // not in every C library (MinGW-w64 lacks it)
    {EDQUOT, "Se llenó la cuota de disco"},
#endif
    {ECANCELED, "La operación se canceló"},
};

// A linear scan in which the first match wins. Some errno names share a number on some systems, as
// EAGAIN and EWOULDBLOCK do on Linux; one row then covers both names, and a repeated number in the
// table would do no harm, whereas in a switch it would not compile.
std::string_view errno_text(int errno_value) {
  for (const auto& known : kErrnoTexts) {
    if (known.value == errno_value) return known.text;
  }
  return "Error del sistema";
}

}  // namespace

// ENOENT, which is 2 on Linux, gives "No existe el archivo o la carpeta (os error 2)"; a number
// not in the table, say 9999, gives "Error del sistema (os error 9999)".
std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", errno_text(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& error) {
  // Other categories number their errors in their own way, so looking their values up as errno
  // would pick an unrelated text.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace velko
