// check_sheet and read_file on a 200,000-row xlsx (10 columns, 2 million
// cells) against LibreOffice headless converting the same file to csv, side
// by side in one run: wall time and peak resident memory of each, every run
// in a child process of its own so that the peak is that run's alone.
//
// Without soffice on the PATH only our figures are printed.
//
//   sheets_bench [runs] [rows]     (default 3 runs each, median time and
//                                   highest peak kept; 200,000 rows)
//   sheets_bench --child check|read <file>   (one run, used by the above)
//   sheets_bench --generate <file> [rows]    (writes the workbook only)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_run.hpp"
#include "common/read_budget.hpp"
#include "common/zip/zip_fixture.hpp"
#include "documents/document_reading.hpp"
#include "documents/sheets/sheet_reading.hpp"

namespace {

using velko::bench::find_on_path;
using velko::bench::median_of;
using velko::bench::Run;
using velko::bench::run_child;

// Generates a workbook, then measures how long our reader and LibreOffice take on it and how much
// memory they need. The parent process builds the file, launches the runs and prints the
// comparison; for our own figures it starts this same executable again with --child, where child()
// does a single read and exits. The row count is shared state that main must set before
// generate_workbook reads it. The inflated XML size travels from the generator to print_row, where
// peak memory is expressed as a multiple of it.
int rows_wanted = 200'000;  // the title row included
// Not free to change alone: the title list, the "J" in the dimension, the spans "1:10" and the
// cells written for each row all assume ten columns.
constexpr int kColumns = 10;

// The archive and the total size of its parts before compression, kept together because the second
// is summed from the entries and not read back from the zip.
struct Generated {
  std::string zip;
  std::size_t inflated_xml = 0;  // every XML part, inflated
};

// Handles a single letter only, so column must be 0 to 25: 0 gives "A" and 9 gives "J".
std::string column_letters(int column) { return std::string(1, static_cast<char>('A' + column)); }

// Deterministic content: an id, a unique name, a zone and a status out of a
// few repeated texts, a date, amounts with decimals, whole quantities, a
// code out of a thousand, a ratio and an e-mail address.
Generated generate_workbook() {
  static const char* const titles[kColumns] = {"Id",       "Nombre", "Zona",   "Fecha",  "Importe",
                                               "Cantidad", "Estado", "Código", "Margen", "Correo"};
  static const char* const zones[] = {"Norte", "Sur", "Este", "Oeste", "Centro", "Litoral", "Cuyo", "Patagonia"};
  static const char* const states[] = {"pagado", "pendiente", "anulado"};

  std::vector<std::string> strings;
  std::string shared_xml;
  // Appends without looking for duplicates and returns the zero-based index that a t="s" cell
  // stores as its value. Repeated texts stay single entries only because their indices are saved
  // below and reused.
  const auto shared = [&](std::string text) {
    strings.push_back(std::move(text));
    return strings.size() - 1;
  };
  std::size_t title_index[kColumns];
  // Order fixes the indices: titles take 0 to 9, zones 10 to 17, states 18 to 20 and codes 21 to
  // 1020, so the first client name gets 1021 and its address 1022.
  for (int c = 0; c < kColumns; ++c) title_index[c] = shared(titles[c]);
  std::size_t zone_index[8], state_index[3], code_index[1000];
  for (int i = 0; i < 8; ++i) zone_index[i] = shared(zones[i]);
  for (int i = 0; i < 3; ++i) state_index[i] = shared(states[i]);
  for (int i = 0; i < 1000; ++i) code_index[i] = shared(fmt::format("COD-{:04}", i));

  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:J" +
      std::to_string(rows_wanted) + "\"/><sheetData>";
  // Room for the whole sheet up front, so that appending doesn't keep reallocating and copying:
  // 200,000 rows reserve 112,000,000 bytes. It is capacity, not a limit; a longer sheet would
  // still grow.
  sheet.reserve(static_cast<std::size_t>(rows_wanted) * 560);
  sheet += "<row r=\"1\" spans=\"1:10\">";
  for (int c = 0; c < kColumns; ++c) {
    sheet += fmt::format("<c r=\"{}1\" t=\"s\"><v>{}</v></c>", column_letters(c), title_index[c]);
  }
  sheet += "</row>";
  // The fixed start makes repeated runs of one build produce the same cells for the same row
  // count.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. In such a
    // generator the low bits repeat after short cycles, so the lowest eight are dropped, leaving 0
    // to 16,777,215.
    return (seed >> 8) & 0xFFFFFF;
  };
  // Row 1 holds the titles, so data starts at 2 and the id trails the row by one: row 200,000 has
  // id 199,999.
  for (int r = 2; r <= rows_wanted; ++r) {
    const int id = r - 1;
    // Name and address are new texts on each row, so the string table grows with the sheet: at
    // 200,000 rows it holds 1021 + 2 * 199,999 = 401,019 entries.
    const std::size_t name = shared(fmt::format("Cliente {:06}", id));
    const std::size_t mail = shared(fmt::format("cliente{}@correo.com.ar", id));
    sheet += fmt::format("<row r=\"{}\" spans=\"1:10\">", r);
    sheet += fmt::format("<c r=\"A{}\"><v>{}</v></c>", r, id);
    sheet += fmt::format("<c r=\"B{}\" t=\"s\"><v>{}</v></c>", r, name);
    sheet += fmt::format("<c r=\"C{}\" t=\"s\"><v>{}</v></c>", r, zone_index[next() % 8]);
    // A date is stored as a plain day number, here 43831 to 45330; only style 1 makes it a date.
    sheet += fmt::format("<c r=\"D{}\" s=\"1\"><v>{}</v></c>", r, 43831 + static_cast<int>(next() % 1500));
    sheet += fmt::format("<c r=\"E{}\" s=\"2\"><v>{}.{:02}</v></c>", r, next() % 100000, next() % 100);
    sheet += fmt::format("<c r=\"F{}\"><v>{}</v></c>", r, 1 + next() % 500);
    sheet += fmt::format("<c r=\"G{}\" t=\"s\"><v>{}</v></c>", r, state_index[next() % 3]);
    sheet += fmt::format("<c r=\"H{}\" t=\"s\"><v>{}</v></c>", r, code_index[next() % 1000]);
    // Padding to six digits keeps the decimal places right: a draw of 42 becomes 0.000042.
    sheet += fmt::format("<c r=\"I{}\"><v>0.{:06}</v></c>", r, next() % 1000000);
    sheet += fmt::format("<c r=\"J{}\" t=\"s\"><v>{}</v></c>", r, mail);
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";

  // Has to follow the row loop, which adds strings until its last row.
  shared_xml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"{}\" uniqueCount=\"{}\">",
      strings.size(), strings.size());
  // Texts go in without XML escaping, so a new one must not contain "&" or "<". Their order here
  // must stay that of the vector, since cells refer to them by position.
  for (const auto& s : strings) shared_xml += fmt::format("<si><t>{}</t></si>", s);
  shared_xml += "</sst>";

  // Ends in a slash because the relationship parts append the type name directly.
  const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "</Types>";
  const std::string root_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      ns + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"Ventas\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The sheet entry in the workbook part refers to rId1, so that id must stay with the worksheet.
  // The rId1 in the root relationships is separate, as ids are scoped to their own part.
  const std::string workbook_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      ns +
      "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      ns +
      "sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" +
      ns + "styles\" Target=\"styles.xml\"/></Relationships>";
  // A cell's s attribute is a zero-based position in cellXfs: s="1" selects format 14, a built-in
  // date format, and s="2" selects 164, declared in numFmts above it. Reordering the entries would
  // change how the cells read.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
      "<borders count=\"1\"><border/></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "</cellXfs></styleSheet>";

  Generated out;
  const std::vector<velko::testing::ZipFixtureEntry> entries = {
      {.name = "[Content_Types].xml", .data = content_types},
      {.name = "_rels/.rels", .data = root_rels},
      {.name = "xl/workbook.xml", .data = workbook},
      {.name = "xl/_rels/workbook.xml.rels", .data = workbook_rels},
      {.name = "xl/styles.xml", .data = styles},
      {.name = "xl/sharedStrings.xml", .data = shared_xml},
      {.name = "xl/worksheets/sheet1.xml", .data = sheet},
  };
  // Counts the small parts too, not just the sheet and the strings.
  for (const auto& entry : entries) out.inflated_xml += entry.data.size();
  out.zip = velko::testing::build_zip(entries);
  return out;
}

// One run inside the child: the text check_sheet or read_file answers for
// the file, after path resolution.
int child(const std::string& mode, const std::filesystem::path& file) {
  std::size_t size = 0;
  if (mode == "check") {
    // Under one read budget, as check_sheet reads; past it the answer is
    // the refusal, measured too.
    velko::ReadBudget budget;
    // Opened before the read so that it is in force throughout, and declared after the budget so
    // that it is destroyed first.
    velko::ReadBudgetScope scope(budget);
    auto text = velko::review_workbook(file, std::nullopt, "");
    // Replaces whatever came back, text or error, before the error test below. A run past the
    // budget therefore ends as a success and its time counts.
    if (budget.exceeded()) text = std::string(velko::kReadBudgetText);
    if (!text) {
      std::fprintf(stderr, "check_sheet: %s\n", text.error().c_str());
      return 1;
    }
    size = velko::cap_text_length(std::move(*text)).size();
  } else {
    // The file to open is the first argument; the request's path is a fixed name, whatever file
    // was passed on the command line.
    auto text = velko::read_resolved_file(file, velko::ReadFileRequest{.path = "ventas.xlsx"});
    // Same treatment as in the other mode: the budget refusal becomes the answer, while other
    // errors still fail the run.
    if (!text && text.error() == velko::kReadBudgetText) text = text.error();
    if (!text) {
      std::fprintf(stderr, "read_file: %s\n", text.error().c_str());
      return 1;
    }
    size = text->size();
  }
  std::printf("%zu\n", size);
  // An empty answer fails just like a reader error, so a run that produced nothing isn't reported
  // as a fast one.
  return size == 0 ? 1 : 0;
}

// Peaks arrive in KiB and the XML size in bytes, hence the factor 1024: a peak of 204,800 KiB over
// 100,000,000 bytes of XML prints 200.0 MiB and 2.10x. The comparison with LibreOffice appears
// only if its run succeeded; a ratio below 1 means ours used less.
void print_row(const char* label, const Run& ours, const std::optional<Run>& tool, std::size_t inflated) {
  const double peak_mib = static_cast<double>(ours.peak_kib) / 1024.0;
  std::string line = fmt::format("{:<12} {:9.1f} ms  {:8.1f} MiB ({:.2f}x xml)", label, ours.ms, peak_mib,
                                 static_cast<double>(ours.peak_kib) * 1024.0 / static_cast<double>(inflated));
  if (tool && tool->ok) {
    line += fmt::format("   {:.3f}x LibreOffice's time, {:.2f}x its peak", ours.ms / tool->ms,
                        static_cast<double>(ours.peak_kib) / static_cast<double>(tool->peak_kib));
  }
  fmt::print("{}\n", line);
}

}  // namespace

int main(int argc, char** argv) {
  // Tested ahead of the numeric arguments, since otherwise "--child" would be parsed as a run
  // count.
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--generate") {  // the workbook alone, for profiling
    // At least 2, the titles and one data row.
    if (argc == 4) rows_wanted = std::max(2, std::atoi(argv[3]));
    std::ofstream(argv[2], std::ios::binary) << generate_workbook().zip;
    return 0;
  }
  // Text that isn't a number parses as 0 and is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 2) rows_wanted = std::max(2, std::atoi(argv[2]));

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velko-sheets-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto file = dir / "ventas.xlsx";
  std::size_t inflated = 0;
  {
    // The block frees the archive and closes the file before anything is measured; only the
    // inflated size is kept.
    const Generated generated = generate_workbook();
    inflated = generated.inflated_xml;
    std::ofstream(file, std::ios::binary) << generated.zip;
    fmt::print("workbook: {} rows x {} columns, {:.1f} MB zipped, {:.1f} MB of XML inflated\n", rows_wanted, kColumns,
               static_cast<double>(generated.zip.size()) / 1e6, static_cast<double>(generated.inflated_xml) / 1e6);
  }

  // The link gives the executable's real path, so the child starts correctly however this program
  // was invoked.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // These four arguments are what the --child test at the top of main expects.
  const Run check = median_of(runs, {self, "--child", "check", file.string()}, true);
  const Run read = median_of(runs, {self, "--child", "read", file.string()}, true);
  // Without our own figures there is nothing to compare, so it stops before starting LibreOffice
  // and still removes the folder.
  if (!check.ok || !read.ok) {
    fmt::print(stderr, "our reader failed on the workbook\n");
    std::filesystem::remove_all(dir);
    return 1;
  }

  // Empty means no usable LibreOffice figures, and the printing below depends on that.
  std::optional<Run> tool;
  if (const auto soffice = find_on_path("soffice")) {
    // A profile of its own, made by a first conversion of a small file, so
    // the measured run neither creates one nor meets a running instance.
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    // Its output goes to "warm", apart from the measured runs' "out", so it can't be mistaken for
    // their result.
    const auto tiny = dir / "tiny.csv";
    std::ofstream(tiny) << "a,b\n1,2\n";
    (void)run_child(
        {*soffice, profile, "--headless", "--convert-to", "xlsx", "--outdir", (dir / "warm").string(), tiny.string()},
        true);
    tool = median_of(
        runs,
        {*soffice, profile, "--headless", "--convert-to", "csv", "--outdir", (dir / "out").string(), file.string()},
        true);
    // A successful exit isn't enough: the csv, named after the workbook, must exist too. Otherwise
    // the figures are dropped and only ours are compared with the XML size.
    if (!tool->ok || !std::filesystem::exists(dir / "out" / "ventas.csv")) {
      fmt::print(stderr, "soffice did not convert the workbook\n");
      tool.reset();
    }
  }

  fmt::print("median of {} runs each; peak = maximum resident set of the run's process\n", runs);
  print_row("check_sheet", check, tool, inflated);
  print_row("read_file", read, tool, inflated);
  if (tool) {
    fmt::print("{:<12} {:9.1f} ms  {:8.1f} MiB ({:.2f}x xml)   soffice --headless --convert-to csv\n", "LibreOffice",
               tool->ms, static_cast<double>(tool->peak_kib) / 1024.0,
               static_cast<double>(tool->peak_kib) * 1024.0 / static_cast<double>(inflated));
  } else {
    fmt::print("LibreOffice: soffice not found, only our figures\n");
  }
  // Takes the workbook, the LibreOffice profile and the converted files with it.
  std::filesystem::remove_all(dir);
  return 0;
}
