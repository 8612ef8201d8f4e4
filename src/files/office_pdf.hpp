#pragma once
// Office documents to PDF through an outside office suite: the extension
// table and the texts every converter shares, the PowerShell converter that
// drives Microsoft Office on Windows, and the LibreOffice converter of Linux.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"
#include "platform/process_runner.hpp"

namespace velko {

enum class OfficeApplication { word, excel, powerpoint };

// By lower-case extension: docx docm doc odt rtf txt, xlsx xlsm xlsb xls ods
// csv, pptx ppt odp; none for anything else.
std::optional<OfficeApplication> office_application_for(std::string_view extension);

// "No sé pasar .{} a PDF".
std::string unsupported_office_text(std::string_view extension);

// The free "<stem>.pdf" beside the input. Only probed: the name is taken when
// the PDF is there.
std::filesystem::path free_pdf_path(const std::filesystem::path& input);

// "Office no pudo pasarlo a PDF: {}" with the first line of the error output
// (cut at the first LF, a CR before it dropped), or "error desconocido" for
// an empty output.
std::string office_failure_text(std::string_view error_output);

inline constexpr std::string_view kOfficeTimeoutText = "Office no pudo pasarlo a PDF: tardó demasiado";
// Long enough for a large document, short enough that a suite waiting on a
// dialog nobody sees does not hold the task for ever.
inline constexpr std::chrono::milliseconds kOfficeTimeLimit{180'000};

class OfficeConverter {
 public:
  virtual ~OfficeConverter() = default;
  // One input of a known kind, as the guard opened it, to a new PDF beside
  // it, never replacing a file; answers the PDF's path or the error text.
  virtual std::expected<std::filesystem::path, std::string> convert(const TaskInput& input,
                                                                    OfficeApplication application) = 0;
};

// The worker of `office_pdf`: the extension decides, the converter converts.
std::expected<std::filesystem::path, std::string> task_office_pdf(OfficeConverter& converter, const TaskInput& input);
// The same for a path no guard opened (see `open_unguarded_input`).
std::expected<std::filesystem::path, std::string> task_office_pdf(OfficeConverter& converter,
                                                                  const std::filesystem::path& input);

// The converter of this system, on the application's outside programs.
std::unique_ptr<OfficeConverter> office_converter_for(AppHandle& app);

// --- Microsoft Office through PowerShell ---

// Every character PowerShell reads as a single quote (', U+2018, U+2019,
// U+201A, U+201B) doubled, so the text stays one single-quoted string.
std::string quote_for_powershell(std::string_view text);

// The one-line script of the application, the quoted input and output
// filled in. Each turns automation macros off before it opens the file.
std::string office_script(OfficeApplication application, std::string_view quoted_input, std::string_view quoted_output);

inline constexpr std::string_view kNeedsMicrosoftOfficeText =
    "Para pasar esto a PDF necesito Microsoft Office instalado, y no lo encontré";

class PowerShellOfficeConverter final : public OfficeConverter {
 public:
  explicit PowerShellOfficeConverter(std::shared_ptr<ProcessRunner> runner,
                                     std::chrono::milliseconds time_limit = kOfficeTimeLimit);
  // Office opens the input by its name: on Windows, where this runs, no
  // descriptor of ours can reach it.
  std::expected<std::filesystem::path, std::string> convert(const TaskInput& input,
                                                            OfficeApplication application) override;

 private:
  std::shared_ptr<ProcessRunner> runner_;
  std::chrono::milliseconds time_limit_;
};

// --- LibreOffice ---

inline constexpr std::string_view kNeedsLibreOfficeText =
    "Para pasar esto a PDF necesito LibreOffice instalado, y no lo encontré";

// The user profile each conversion starts with: macros off (security level
// 3, execution disabled).
std::string libreoffice_profile_settings();

// The error output without the lines starting with "Warning:" (LibreOffice
// prints one on every run where Java is missing).
std::string without_warning_lines(std::string_view error_output);

// soffice in a fresh profile of its own under `temp_folder` (so parallel
// conversions never hand their work to one another's instance), reading a
// copy of the input made from the descriptor the guard opened (under the
// input's own name, whose extension picks soffice's filter) and writing
// into a folder beside that profile, which no other user can enter; the PDF
// it made (a regular file of the user's, opened without following a link)
// is then copied onto the free name beside the input, replacing nothing.
class LibreOfficeConverter final : public OfficeConverter {
 public:
  LibreOfficeConverter(std::shared_ptr<ProcessRunner> runner, std::filesystem::path temp_folder,
                       std::chrono::milliseconds time_limit = kOfficeTimeLimit);
  std::expected<std::filesystem::path, std::string> convert(const TaskInput& input,
                                                            OfficeApplication application) override;

 private:
  std::shared_ptr<ProcessRunner> runner_;
  std::filesystem::path temp_folder_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace velko
