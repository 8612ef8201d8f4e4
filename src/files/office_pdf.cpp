#include "files/office_pdf.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/output_naming.hpp"
#include "files/work_folder.hpp"
#include "platform/platform.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

struct ExtensionRow {
  std::string_view extension;
  OfficeApplication application;
};

constexpr std::array<ExtensionRow, 15> kExtensions{{
    {"docx", OfficeApplication::word},
    {"docm", OfficeApplication::word},
    {"doc", OfficeApplication::word},
    {"odt", OfficeApplication::word},
    {"rtf", OfficeApplication::word},
    {"txt", OfficeApplication::word},
    {"xlsx", OfficeApplication::excel},
    {"xlsm", OfficeApplication::excel},
    {"xlsb", OfficeApplication::excel},
    {"xls", OfficeApplication::excel},
    {"ods", OfficeApplication::excel},
    {"csv", OfficeApplication::excel},
    {"pptx", OfficeApplication::powerpoint},
    {"ppt", OfficeApplication::powerpoint},
    {"odp", OfficeApplication::powerpoint},
}};

// The first line of a text: up to the first LF, a CR right before it dropped.
std::string_view first_line(std::string_view text) {
  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return text;
  std::string_view line = text.substr(0, cut);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The PDF soffice left in its output folder: the first regular file of the
// user's with that extension, open; a link or anything else is passed over.
std::optional<UniqueFd> made_pdf(const WorkFolder& work, const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (lowercase_extension(it->path()) != "pdf") continue;
    const fs::path relative = it->path().lexically_relative(work.path());
    if (auto file = work.open_own_file(relative.native())) return std::move(*file);
  }
  return std::nullopt;
}

// soffice reads the input by its name: what it gets is a copy, made from
// the descriptor the guard opened, in the task's own folder, under the
// input's own name (its extension picks soffice's filter, and the PDF is
// named after it).
std::expected<fs::path, std::string> copy_into(int source, const fs::path& folder, const fs::path& input) {
  const std::string name = input.has_filename() ? input.filename().native() : "documento";
  const fs::path copy = folder / name;
  UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return std::unexpected(os_error_text(errno));
  if (const int failed = copy_file_contents(source, out.get()); failed != 0) {
    return std::unexpected(os_error_text(failed));
  }
  if (auto closed = out.close(); !closed) return std::unexpected(std::move(closed.error()));
  return copy;
}

}  // namespace

std::optional<OfficeApplication> office_application_for(std::string_view extension) {
  for (const auto& row : kExtensions) {
    if (row.extension == extension) return row.application;
  }
  return std::nullopt;
}

std::string unsupported_office_text(std::string_view extension) {
  return fmt::format("No sé pasar .{} a PDF", extension);
}

fs::path free_pdf_path(const fs::path& input) {
  return unique_output_path(parent_or_current(input), file_stem_or_default(input), "pdf");
}

std::string office_failure_text(std::string_view error_output) {
  const std::string_view line = error_output.empty() ? std::string_view("error desconocido") : first_line(error_output);
  return fmt::format("Office no pudo pasarlo a PDF: {}", line);
}

std::expected<fs::path, std::string> task_office_pdf(OfficeConverter& converter, const TaskInput& input) {
  const std::string extension = lowercase_extension(input.path);
  const auto application = office_application_for(extension);
  if (!application) return std::unexpected(unsupported_office_text(extension));
  return converter.convert(input, *application);
}

std::expected<fs::path, std::string> task_office_pdf(OfficeConverter& converter, const fs::path& input) {
  return task_office_pdf(converter, open_unguarded_input(input));
}

std::unique_ptr<OfficeConverter> office_converter_for(AppHandle& app) {
  return std::make_unique<LibreOfficeConverter>(app.platform().processes, app.paths().temp_dir);
}

// --- PowerShell ---

std::string quote_for_powershell(std::string_view text) {
  // U+2018..U+201B are E2 80 98..9B in UTF-8.
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last >= 0x98 && last <= 0x9B) {
        const std::string_view quote = text.substr(i, 3);
        out += quote;
        out += quote;
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string office_script(OfficeApplication application, std::string_view quoted_input,
                          std::string_view quoted_output) {
  // AutomationSecurity 3 (msoAutomationSecurityForceDisable): under
  // automation Office otherwise enables every macro of the file it opens.
  switch (application) {
    case OfficeApplication::word:
      return fmt::format(
          "$w = New-Object -ComObject Word.Application; $w.AutomationSecurity = 3; $w.Visible = $false; "
          "try {{ $d = $w.Documents.Open('{}', $false, $true); $d.ExportAsFixedFormat('{}', 17); $d.Close(0) }} "
          "finally {{ $w.Quit() }}",
          quoted_input, quoted_output);
    case OfficeApplication::excel:
      return fmt::format(
          "$x = New-Object -ComObject Excel.Application; $x.AutomationSecurity = 3; $x.Visible = $false; "
          "$x.DisplayAlerts = $false; try {{ $b = $x.Workbooks.Open('{}', 0, $true); $b.ExportAsFixedFormat(0, "
          "'{}'); $b.Close($false) }} finally {{ $x.Quit() }}",
          quoted_input, quoted_output);
    case OfficeApplication::powerpoint:
      return fmt::format(
          "$p = New-Object -ComObject PowerPoint.Application; $p.AutomationSecurity = 3; try {{ $s = "
          "$p.Presentations.Open('{}', $true, $false, $false); $s.SaveAs('{}', 32); $s.Close() }} finally {{ "
          "$p.Quit() }}",
          quoted_input, quoted_output);
  }
  return {};
}

PowerShellOfficeConverter::PowerShellOfficeConverter(std::shared_ptr<ProcessRunner> runner,
                                                     std::chrono::milliseconds time_limit)
    : runner_(std::move(runner)), time_limit_(time_limit) {}

std::expected<fs::path, std::string> PowerShellOfficeConverter::convert(const TaskInput& opened,
                                                                        OfficeApplication application) {
  const fs::path& input = opened.path;
  const fs::path output = free_pdf_path(input);
  const std::string script = office_script(application, quote_for_powershell(lossy_utf8(input.native())),
                                           quote_for_powershell(lossy_utf8(output.native())));
  const auto powershell = runner_ ? runner_->find_program("powershell") : std::nullopt;
  if (!powershell) return std::unexpected(std::string("program not found"));
  ProcessRequest request;
  request.program = *powershell;
  request.arguments = {"-NoProfile", "-NonInteractive", "-Command", script};
  request.time_limit = time_limit_;
  auto result = runner_->run(request);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->timed_out) return std::unexpected(std::string(kOfficeTimeoutText));
  std::error_code error;
  if (fs::exists(output, error)) return output;
  const std::string errors = lossy_utf8(result->standard_error);
  if (errors.find("80040154") != std::string::npos || errors.find("ComObject") != std::string::npos) {
    return std::unexpected(std::string(kNeedsMicrosoftOfficeText));
  }
  return std::unexpected(office_failure_text(errors));
}

// --- LibreOffice ---

std::string libreoffice_profile_settings() {
  // LibreOffice 7.4 defaults to level 2 with execution allowed, which runs
  // the macros of a document from a trusted location or with a trusted
  // signature; level 3 with execution disabled runs none.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"MacroSecurityLevel\" "
         "oor:op=\"fuse\"><value>3</value></prop></item>\n"
         "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
         "oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
         "</oor:items>\n";
}

std::string without_warning_lines(std::string_view error_output) {
  std::string out;
  while (!error_output.empty()) {
    const std::size_t cut = error_output.find('\n');
    const std::string_view line = error_output.substr(0, cut == std::string_view::npos ? error_output.size() : cut + 1);
    if (!line.starts_with("Warning:")) out += line;
    error_output.remove_prefix(line.size());
  }
  return out;
}

LibreOfficeConverter::LibreOfficeConverter(std::shared_ptr<ProcessRunner> runner, fs::path temp_folder,
                                           std::chrono::milliseconds time_limit)
    : runner_(std::move(runner)), temp_folder_(std::move(temp_folder)), time_limit_(time_limit) {}

std::expected<fs::path, std::string> LibreOfficeConverter::convert(const TaskInput& opened, OfficeApplication) {
  // soffice picks its module by the file itself; the kind only gates what
  // reaches it.
  const auto soffice = runner_ ? runner_->find_program("soffice") : std::nullopt;
  if (!soffice) return std::unexpected(std::string(kNeedsLibreOfficeText));
  const fs::path& input = opened.path;
  auto source = open_input_file(opened);
  if (!source) return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(input.native()), source.error()));
  std::error_code error;
  const fs::path absolute_input = fs::absolute(input, error);
  if (error) return std::unexpected(os_error_text(error));
  const fs::path folder = parent_or_current(absolute_input);

  // The profile and the folder soffice writes into are the task's own:
  // nobody else can put a file or a link where it writes, or where the PDF
  // is taken from.
  auto work = WorkFolder::make(temp_folder_, "velko-office");
  if (!work) return std::unexpected(std::move(work.error()));
  const fs::path user = work->path() / "user";
  const fs::path output_folder = work->path() / "pdf";
  const fs::path input_folder = work->path() / "entrada";
  for (const fs::path& made : {user, output_folder, input_folder}) {
    if (::mkdir(made.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  }
  auto copy = copy_into(source->get(), input_folder, input);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto written = write_new_file(user / "registrymodifications.xcu", libreoffice_profile_settings()); !written) {
    return std::unexpected(os_error_text(written.error()));
  }

  ProcessRequest request;
  request.program = *soffice;
  // The input goes as a URL, so a name starting with "-" is never an option.
  request.arguments = {fmt::format("-env:UserInstallation={}", file_uri(work->path())),
                       "--headless",
                       "--norestore",
                       "--nolockcheck",
                       "--convert-to",
                       "pdf",
                       "--outdir",
                       output_folder.native(),
                       file_uri(*copy)};
  request.time_limit = time_limit_;
  auto result = runner_->run(request);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->timed_out) return std::unexpected(std::string(kOfficeTimeoutText));
  // soffice exits 0 also when it could not convert: the PDF decides. It is
  // copied beside the input as a new file, never over one.
  if (const auto made = made_pdf(*work, output_folder)) {
    return write_output_copy(made->get(), folder, file_stem_or_default(input), "pdf");
  }
  return std::unexpected(office_failure_text(without_warning_lines(lossy_utf8(result->standard_error))));
}

}  // namespace velko
