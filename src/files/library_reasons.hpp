#pragma once
// The program's own words for what its libraries report: qpdf, poppler and
// libarchive word their failures in English and after their internals, and
// every text the user or the model sees is Spanish. The readers and tasks
// map a library's failure here, in one place, instead of passing it on.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace velko {

// A file a PDF library cannot take as a PDF, and one without a catalogue.
inline constexpr std::string_view kDamagedPdfReason = "está dañado o no es un PDF";
inline constexpr std::string_view kNoPdfCatalogueReason = "no encontré el catálogo del PDF";
// A PDF that needs a password to open, named among others.
inline constexpr std::string_view kLockedPdfReason = "está protegido con contraseña";

// Whether qpdf refused a document for want of its password.
bool is_qpdf_password_failure(const std::exception& error);
// The reason for a failure qpdf raised while reading or writing a document.
std::string qpdf_reason(const std::exception& error);

// The text of a failure of libarchive's 7z reader on the archive at `path`:
// its error text and number (archive_errno: a system error number, or one of
// libarchive's own).
std::string seven_zip_reason(std::string_view text, int error_number, const std::filesystem::path& path);

}  // namespace velko
