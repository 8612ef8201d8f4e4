#pragma once
// The compound file (OLE2) container of binary Office files: the directory
// and the streams of its root storage. xls workbooks live in one, and so do
// password-protected OOXML files (an "EncryptedPackage" stream beside
// "EncryptionInfo").
//
// Every sector chain stops at the file's sector count and on a sector it has
// already passed (kSectorChainLoopsText), so a chain that points back at
// itself costs no more than the file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

inline constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
inline constexpr std::string_view kSectorChainLoopsText =
    "el archivo está dañado: una cadena de sectores vuelve sobre sí misma";
// Any other fault of the file's structure, or a file that is no compound file.
inline constexpr std::string_view kDamagedCompoundFileText = "el archivo está dañado o no es de Office";

class CompoundFile {
 public:
  // Views `bytes`, which must outlive the file.
  static std::expected<CompoundFile, std::string> open(std::string_view bytes);

  // The named stream of the root storage (ASCII case ignored); none when
  // there is no such stream. A damaged chain is an error.
  std::expected<std::optional<std::string>, std::string> stream(std::string_view name);
  bool has_stream(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    unsigned char type = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };

  std::expected<std::string, std::string> chain(std::uint32_t sector) const;

  std::string_view bytes_;
  std::size_t sector_size_ = 512;
  std::size_t mini_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::optional<std::string> mini_stream_;
};

// A password-protected Office Open XML file (docx, xlsx, pptx and kin):
// a compound file holding an "EncryptedPackage" stream.
bool is_encrypted_office_package(std::string_view bytes);

// What every reader answers for a file protected with a password.
inline constexpr std::string_view kPasswordProtectedText =
    "El archivo está protegido con contraseña: no lo puedo abrir";

}  // namespace velko
