#pragma once
// The bodies of the fuzz targets of the readers of files a person receives
// (sheets, documents, drawings, delimited text, images), shared by the
// libFuzzer programs and by the test that replays their corpora and
// crashers under the sanitizers.
//
// Each reads one input under a read budget of its own, so that what the
// readers charge stays bounded whatever the input claims.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image/codecs.hpp"
#include "common/read_budget.hpp"
#include "common/xml_stream.hpp"
#include "corporeo/svg_document.hpp"
#include "corporeo/svg_path_data.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/encrypted_package.hpp"
#include "documents/sheets/readers.hpp"
#include "documents/sheets/sheet_xml_scanner.hpp"
#include "documents/sheets/xlsb_builder.hpp"
#include "documents/tag_scanner.hpp"
#include "files/csv_workbook.hpp"

namespace velko::fuzz {

inline constexpr std::size_t kReaderBudget = std::size_t{64} << 20;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut in two where its first byte says, to feed streaming
// scanners in pieces.
inline std::pair<std::string_view, std::string_view> halves(std::string_view input) {
  if (input.empty()) return {input, input};
  const std::size_t cut = static_cast<unsigned char>(input[0]) % input.size();
  return {input.substr(0, cut), input.substr(cut)};
}

// Counts what it is given, so nothing is optimised away.
class CountingHandler final : public XmlHandler {
 public:
  void start(std::string_view name, const char** attributes) override {
    seen += name.size();
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) seen += std::string_view(attributes[i + 1]).size();
  }
  void end(std::string_view name) override { seen += name.size(); }
  void text(std::string_view data) override { seen += data.size(); }
  std::size_t seen = 0;
};

inline void read_every_sheet(Workbook& book) {
  for (const auto& name : book.sheet_names()) (void)book.read_range(name);
}

// The sheet XML scanner, fed in two pieces.
inline void sheet_xml(const std::uint8_t* data, std::size_t size) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  CountingHandler handler;
  SheetXmlScanner scanner(handler);
  const auto [first, second] = halves(as_text(data, size));
  if (scanner.feed(first) && scanner.feed(second)) (void)scanner.finish();
}

// The compound file's directory and the streams the workbook readers ask
// for, then the encrypted package's description and its decryption.
inline void compound_file(const std::uint8_t* data, std::size_t size) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  auto file = CompoundFile::open(as_text(data, size));
  if (!file) return;
  for (const char* name : {"Workbook", "Book", "EncryptedPackage", "EncryptionInfo"}) (void)file->stream(name);
  (void)decrypt_office_package(as_text(data, size));
}

// A whole legacy workbook: its compound file, then the BIFF records of
// every sheet.
inline void xls_workbook(const std::uint8_t* data, std::size_t size) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  auto book = open_xls(std::string(as_text(data, size)));
  if (book) read_every_sheet(**book);
}

// The input as the Ventas sheet part of the binary workbook the reader
// tests build, so that the records themselves are what is read.
inline void xlsb_records(const std::uint8_t* data, std::size_t size) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  auto book = open_xlsb(testing::xlsb::make_xlsb(std::string(as_text(data, size))));
  if (book) read_every_sheet(**book);
}

// The tag scanner of the Word, PowerPoint and OpenDocument parts, fed in
// two pieces.
inline void document_tags(const std::uint8_t* data, std::size_t size) {
  std::size_t seen = 0;
  TagScanner scanner([&](std::string_view run) { seen += run.size(); },
                     [&](std::string_view tag) { seen += tag.size(); });
  const auto [first, second] = halves(as_text(data, size));
  scanner.feed(first);
  if (!scanner.ended()) scanner.feed(second);
}

// A drawing through the SVG reader, with a smaller element cap so that
// deep use expansion stays quick.
inline void svg_document(const std::uint8_t* data, std::size_t size) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  (void)parse_svg(as_text(data, size), SvgLimits{.max_elements = 20'000, .max_inflated = 8u << 20});
}

// Path data, transform lists, number lists and lengths.
inline void svg_path_data(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  std::vector<PathSegment> segments;
  (void)parse_path_data(text, segments);
  (void)parse_transform_list(text);
  (void)parse_number_list(text);
  (void)parse_length(text);
}

// Every row of delimited text, its delimiter one of the three a file gets,
// chosen by the input's length.
inline void csv_rows(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  CsvRowReader rows(text, ",;\t"[size % 3]);
  std::vector<std::string> fields;
  std::size_t count = 0;
  while (rows.next(fields) && ++count <= kMaxCsvRows) {
  }
}

// Our own image decoders.
inline void images(const std::uint8_t* data, std::size_t size,
                   std::expected<Image, std::string> (*decode)(std::span<const std::uint8_t>)) {
  ReadBudget budget(kReaderBudget);
  const ReadBudgetScope scope(budget);
  (void)decode(std::span<const std::uint8_t>(data, size));
}
inline void bmp(const std::uint8_t* data, std::size_t size) { images(data, size, image_detail::decode_bmp); }
inline void ico(const std::uint8_t* data, std::size_t size) { images(data, size, image_detail::decode_ico); }
inline void gif(const std::uint8_t* data, std::size_t size) { images(data, size, image_detail::decode_gif); }

}  // namespace velko::fuzz
