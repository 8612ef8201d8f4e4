#include "files/library_reasons.hpp"

#include <qpdf/QPDFExc.hh>

#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "documents/sheets/compound_file.hpp"

namespace velko {

bool is_qpdf_password_failure(const std::exception& error) {
  const auto* qpdf = dynamic_cast<const QPDFExc*>(&error);
  return qpdf != nullptr && qpdf->getErrorCode() == qpdf_e_password;
}

std::string qpdf_reason(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "necesita demasiada memoria";
  const auto* qpdf = dynamic_cast<const QPDFExc*>(&error);
  if (qpdf == nullptr) return std::string(kDamagedPdfReason);
  switch (qpdf->getErrorCode()) {
    case qpdf_e_password:
      return std::string(kLockedPdfReason);
    case qpdf_e_unsupported:
      return "usa algo de PDF que todavía no sé leer";
    case qpdf_e_pages:
      return "su árbol de páginas está dañado";
    default:
      return std::string(kDamagedPdfReason);
  }
}

std::string seven_zip_reason(std::string_view text, int error_number, const std::filesystem::path& path) {
  // libarchive's own numbers: EILSEQ for data it cannot read as the format,
  // EINVAL for a misuse, -1 for anything else; any other is the system's.
  if (error_number > 0 && error_number != EILSEQ && error_number != EINVAL) {
    return fmt::format("No pude abrir {}: {}", lossy_utf8(path.native()), os_error_text(error_number));
  }
  // "The file content is encrypted, but currently not supported", and the
  // same of the archive's header.
  if (text.find("encrypted") != std::string_view::npos) return std::string(kPasswordProtectedText);
  if (text.starts_with("Unrecognized archive format")) return "No es un archivo 7z, o está dañado";
  return "El 7z está dañado o incompleto";
}

}  // namespace velko
