#pragma once
// Small crafted files that cost a careless reader far more than their size:
// shared strings used by thousands of cells, repeated cells and rows, sector
// chains that loop, ZIP directories whose entries all point at one big
// entry, sparse ranges, deep 16-bit images, documents of millions of
// paragraphs, a PDF whose pages draw forms that draw forms. Each is built
// here in a few lines; the harness test and the reading benchmark share them.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include "common/zip/zip_fixture.hpp"
#include "documents/pdf_fixture.hpp"

namespace velko::testing {

// Raw deflate of `head`, then `unit` `count` times, then `tail`, fed in
// pieces, with the CRC and size of the whole: hundreds of megabytes of
// repetition are never held.
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Raw deflate of `head`, then of every piece `next` gives until it gives
// none, then of `tail`: a part of hundreds of megabytes is never held.
inline Deflated deflate_pieces(const std::string& head, const std::function<bool(std::string&)>& next,
                               const std::string& tail) {
  Deflated out;
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::string buffer(1 << 16, '\0');
  const auto feed = [&](const std::string& piece, int flush) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    out.size += piece.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.data.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in > 0));
  };
  feed(head, Z_NO_FLUSH);
  std::string piece;
  while (next(piece)) {
    feed(piece, Z_NO_FLUSH);
    piece.clear();
  }
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  out.crc = static_cast<std::uint32_t>(crc);
  return out;
}

inline Deflated deflate_repeated(const std::string& head, const std::string& unit, std::uint64_t count,
                                 const std::string& tail) {
  // Units gathered into pieces of about a megabyte.
  const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / std::max<std::size_t>(1, unit.size()));
  std::uint64_t left = count;
  return deflate_pieces(
      head,
      [&](std::string& piece) {
        if (left == 0) return false;
        const std::uint64_t units = std::min(left, per_block);
        for (std::uint64_t i = 0; i < units; ++i) piece += unit;
        left -= units;
        return true;
      },
      tail);
}

// A ZIP entry whose data is already deflated, and the names of the
// directory entries that point at it (one local header, many entries when
// several names are given: the overlap a careful reader refuses).
struct RawZipEntry {
  std::vector<std::string> names;
  Deflated body;
};

inline std::string build_raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string directory;
  std::size_t count = 0;
  for (const auto& entry : entries) {
    ZipHeader header{entry.names.front(),
                     0,
                     8,
                     entry.body.crc,
                     static_cast<std::uint32_t>(entry.body.data.size()),
                     static_cast<std::uint32_t>(entry.body.size),
                     static_cast<std::uint32_t>(out.size())};
    put_zip_header(out, false, header);
    out.append(entry.body.data);
    for (const auto& name : entry.names) {
      header.name = name;
      put_zip_header(directory, true, header);
      ++count;
    }
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  put_zip_end(out, count, directory.size(), directory_offset);
  return out;
}

inline Deflated deflated(const std::string& text) { return deflate_repeated(text, "", 0, ""); }

// ---- workbooks and documents ------------------------------------------------

inline const std::string kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// An xlsx of `sheets` sheet names (their parts given, or one shared part),
// shared strings and sheet parts already deflated.
inline std::string crafted_xlsx(const std::vector<std::pair<std::string, Deflated>>& sheets, const Deflated& shared,
                                bool one_part_for_all = false) {
  std::string workbook = "<workbook xmlns:r=\"" + kRelationships.substr(0, kRelationships.size() - 1) + "\"><sheets>";
  std::string rels = "<Relationships>";
  std::vector<RawZipEntry> entries;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    workbook += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].first, i + 1, i + 1);
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}worksheet\" Target=\"worksheets/sheet{}.xml\"/>", i + 1,
                        kRelationships, one_part_for_all ? 1 : i + 1);
  }
  workbook += "</sheets></workbook>";
  rels += fmt::format("<Relationship Id=\"rS\" Type=\"{}sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>",
                      kRelationships);
  entries.push_back({{"_rels/.rels"},
                     deflated("<Relationships><Relationship Id=\"r1\" Type=\"" + kRelationships +
                              "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")});
  entries.push_back({{"xl/workbook.xml"}, deflated(workbook)});
  entries.push_back({{"xl/_rels/workbook.xml.rels"}, deflated(rels)});
  entries.push_back({{"xl/sharedStrings.xml"}, shared});
  if (one_part_for_all) {
    // Every sheet reads the one part: a directory entry per sheet, one data.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sheets.size(); ++i) names.push_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1));
    names.front() = "xl/worksheets/sheet1.xml";
    entries.push_back({names, sheets.front().second});
  } else {
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      entries.push_back({{fmt::format("xl/worksheets/sheet{}.xml", i + 1)}, sheets[i].second});
    }
  }
  return build_raw_zip(entries);
}

inline std::string sheet_xml(const std::string& rows) {
  return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

// `cells` cells in two columns, every one showing shared string 0, which is
// `length` bytes of one letter.
inline std::string xlsx_one_long_shared_string(std::uint64_t length, std::uint64_t cells) {
  const Deflated shared = deflate_repeated("<sst><si><t>", "a", length, "</t></si></sst>");
  std::string rows;
  for (std::uint64_t i = 0; i < cells; i += 2) {
    rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>0</v></c><c r=\"B{0}\" t=\"s\"><v>0</v></c></row>",
                        i / 2 + 1);
  }
  return crafted_xlsx({{"Hoja", deflated(sheet_xml(rows))}}, shared);
}

// A sales table of `rows` data rows under a title row, ten columns: an id,
// a name and an address of the row's own, a zone out of eight, amounts,
// quantities and ratios. Rows and cells carry no references; made and
// deflated a thousand rows at a time.
inline std::string xlsx_tall_table(std::uint64_t rows) {
  static const char* const zones[] = {"Norte", "Sur", "Este", "Oeste", "Centro", "Litoral", "Cuyo", "Patagonia"};
  constexpr std::uint64_t kTitles = 10, kZones = 8, kFirstOwn = kTitles + kZones;
  std::uint64_t done = 0;
  const Deflated shared = deflate_pieces(
      "<sst>",
      [&](std::string& piece) {
        if (done == 0) {
          for (const char* title :
               {"Id", "Nombre", "Zona", "Importe", "Cantidad", "Margen", "Estado", "Código", "Saldo", "Correo"}) {
            piece += fmt::format("<si><t>{}</t></si>", title);
          }
          for (const char* zone : zones) piece += fmt::format("<si><t>{}</t></si>", zone);
        }
        for (std::uint64_t r = done; r < rows && r < done + 1000; ++r) {
          piece += fmt::format("<si><t>Cliente {:06}</t></si><si><t>cliente{}@correo.com.ar</t></si>", r, r);
        }
        done += 1000;
        return !piece.empty();
      },
      "</sst>");
  std::uint64_t row = 0;
  const Deflated sheet = deflate_pieces(
      "<worksheet><sheetData><row>",
      [&](std::string& piece) {
        if (row == 0) {
          for (std::uint64_t c = 0; c < kTitles; ++c) piece += fmt::format("<c t=\"s\"><v>{}</v></c>", c);
          piece += "</row>";
        }
        for (std::uint64_t r = row; r < rows && r < row + 1000; ++r) {
          piece += fmt::format(
              "<row><c><v>{0}</v></c><c t=\"s\"><v>{1}</v></c><c t=\"s\"><v>{2}</v></c><c><v>{3}.{4:02}</v></c>"
              "<c><v>{5}</v></c><c><v>0.{6:04}</v></c><c t=\"s\"><v>{7}</v></c><c><v>{8}</v></c><c><v>-{5}</v></c>"
              "<c t=\"s\"><v>{9}</v></c></row>",
              r + 1, kFirstOwn + 2 * r, kTitles + r % kZones, r * 7 % 100000, r % 100, 1 + r % 500, r * 13 % 10000,
              kTitles + (r / 3) % kZones, r % 1000, kFirstOwn + 2 * r + 1);
        }
        row += 1000;
        return !piece.empty();
      },
      "</sheetData></worksheet>");
  return crafted_xlsx({{"Hoja", sheet}}, shared);
}

inline std::string xlsx_empty_shared_strings(std::uint64_t count) {
  const Deflated shared = deflate_repeated("<sst>", "<si/>", count, "</sst>");
  return crafted_xlsx({{"Hoja", deflated(sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"))}}, shared);
}

inline std::string sparse_sheet_xml() {
  return sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1000000\"><c r=\"T1000000\"><v>2</v></c></row>");
}

inline std::string xlsx_sparse(std::size_t sheets) {
  std::vector<std::pair<std::string, Deflated>> parts;
  for (std::size_t i = 0; i < sheets; ++i) parts.push_back({fmt::format("H{}", i + 1), deflated(sparse_sheet_xml())});
  return crafted_xlsx(parts, deflated("<sst/>"));
}

// `sheets` sheets, all of them the one part of `cells` numbers.
inline std::string xlsx_sheets_sharing_one_part(std::size_t sheets, std::uint64_t rows) {
  const Deflated part = deflate_repeated("<worksheet><sheetData>", "<row><c><v>1</v></c><c><v>2</v></c></row>", rows,
                                         "</sheetData></worksheet>");
  std::vector<std::pair<std::string, Deflated>> parts;
  for (std::size_t i = 0; i < sheets; ++i) parts.push_back({fmt::format("H{}", i + 1), part});
  return crafted_xlsx(parts, deflated("<sst/>"), true);
}

inline std::string ods_from_content(const Deflated& content) {
  return build_raw_zip(
      {{{"mimetype"}, deflated("application/vnd.oasis.opendocument.spreadsheet")}, {{"content.xml"}, content}});
}

inline std::string ods_repeated_cell(std::uint64_t length, std::uint64_t repeat) {
  return ods_from_content(deflate_repeated(
      fmt::format("<office:document-content><table:table table:name=\"H\"><table:table-row>"
                  "<table:table-cell table:number-columns-repeated=\"{}\" office:value-type=\"string\"><text:p>",
                  repeat),
      "b", length, "</text:p></table:table-cell></table:table-row></table:table></office:document-content>"));
}

inline std::string ods_repeated_row(std::uint64_t repeat) {
  return ods_from_content(deflated(fmt::format(
      "<office:document-content><table:table table:name=\"H\"><table:table-row table:number-rows-repeated=\"{}\">"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"
      "</office:document-content>",
      repeat)));
}

// One sheet whose first row holds a number in 1,024 columns, repeated
// 999,999,999 times, then the blank rows office suites write to the sheet's
// end: a few hundred bytes that span a trillion cells.
inline std::string ods_repeated_rows_and_columns() {
  return ods_from_content(deflated(
      "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"H\">"
      "<table:table-row table:number-rows-repeated=\"999999999\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"1\" table:number-columns-repeated=\"1024\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
      "table:number-columns-repeated=\"1024\"/></table:table-row>"
      "</table:table></office:spreadsheet></office:body></office:document-content>"));
}

// One row whose two numbers stand 20 million columns apart.
inline std::string ods_wide_sparse_row() {
  return ods_from_content(deflated(
      "<office:document-content><table:table table:name=\"H\"><table:table-row><table:table-cell "
      "office:value-type=\"float\" office:value=\"1\"/><table:table-cell table:number-columns-repeated=\"19999998\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"2\"/></table:table-row></table:table>"
      "</office:document-content>"));
}

// An OpenDocument spreadsheet saved with a password: the manifest tells how
// content.xml is encrypted, and content.xml is no XML.
inline std::string ods_encrypted() {
  return build_raw_zip(
      {{{"mimetype"}, deflated("application/vnd.oasis.opendocument.spreadsheet")},
       {{"META-INF/manifest.xml"},
        deflated("<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                 "<manifest:file-entry manifest:full-path=\"/\" "
                 "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
                 "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AAAA\">"
                 "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" "
                 "manifest:initialisation-vector=\"AAAA\"/>"
                 "<manifest:key-derivation manifest:key-derivation-name=\"PBKDF2\" manifest:iteration-count=\"1024\" "
                 "manifest:salt=\"AAAA\"/></manifest:encryption-data></manifest:file-entry></manifest:manifest>")},
       {{"content.xml"}, deflated(std::string("\x8f\x13\xd2<\x01\xfe\x7f&\x9a\x00\xc4q", 12))}});
}

inline std::string docx_from_body(const Deflated& body) {
  return build_raw_zip({{{"[Content_Types].xml"}, deflated("<Types/>")}, {{"word/document.xml"}, body}});
}

inline std::string docx_paragraphs(std::uint64_t count) {
  return docx_from_body(
      deflate_repeated("<w:document><w:body>", "<w:p><w:r><w:t>a</w:t></w:r></w:p>", count, "</w:body></w:document>"));
}

inline std::string docx_table_cells(std::uint64_t count) {
  return docx_from_body(deflate_repeated("<w:document><w:body><w:tbl><w:tr>",
                                         "<w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>", count,
                                         "</w:tr></w:tbl></w:body></w:document>"));
}

// A presentation whose `slides` slide entries all point at one slide of
// `bytes` bytes.
inline std::string pptx_slides_sharing_one_entry(std::size_t slides, std::uint64_t bytes) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < slides; ++i) names.push_back(fmt::format("ppt/slides/slide{}.xml", i + 1));
  const Deflated slide = deflate_repeated("<p:sld><a:p><a:r><a:t>", "x", bytes, "</a:t></a:r></a:p></p:sld>");
  return build_raw_zip({{{"[Content_Types].xml"}, deflated("<Types/>")}, {names, slide}});
}

// ---- compound files ---------------------------------------------------------

// A compound file holding the given streams (each padded to at least 4096
// bytes, so none lives in the mini stream), of 2^`sector_shift`-byte
// sectors. `loop_stream` makes that stream's chain point back at its own
// first sector; `fat_copies` lists the one FAT sector that many times in the
// header, as a file that wants its loop to run long does.
inline std::string compound_file(const std::vector<std::pair<std::string, std::string>>& streams, int loop_stream = -1,
                                 int sector_shift = 9, std::uint32_t fat_copies = 1) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
  const std::size_t sector = std::size_t{1} << sector_shift;
  std::vector<std::string> datas;
  for (const auto& [name, data] : streams) {
    std::string padded = data;
    if (padded.size() < 4096) padded.resize(4096, '\0');
    padded.resize((padded.size() + sector - 1) / sector * sector, '\0');
    datas.push_back(padded);
  }
  // Sector 0: the FAT; sector 1: the directory; then the streams.
  std::vector<std::uint32_t> fat{kFatSector, kEnd};
  std::vector<std::uint32_t> starts;
  for (std::size_t s = 0; s < datas.size(); ++s) {
    const auto first = static_cast<std::uint32_t>(fat.size());
    starts.push_back(first);
    const std::size_t count = datas[s].size() / sector;
    for (std::size_t i = 0; i < count; ++i) {
      fat.push_back(i + 1 < count ? first + static_cast<std::uint32_t>(i) + 1 : kEnd);
    }
    if (static_cast<int>(s) == loop_stream) fat.back() = first;
  }
  fat.resize(sector / 4, kFree);
  std::string header(512, '\0');
  std::memcpy(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const auto set16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(header.data() + at, &v, 2); };
  const auto set32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(header.data() + at, &v, 4); };
  set16(0x18, 0x3E);
  set16(0x1A, 3);
  set16(0x1C, 0xFFFE);
  set16(0x1E, static_cast<std::uint16_t>(sector_shift));
  set16(0x20, 6);
  set32(0x2C, fat_copies);
  set32(0x30, 1);  // the directory
  set32(0x38, 4096);
  set32(0x3C, kEnd);  // no mini FAT
  set32(0x44, kEnd);  // no DIFAT
  for (std::size_t i = 0; i < 109; ++i) set32(0x4C + i * 4, i < fat_copies ? 0 : kFree);
  std::string fat_sector;
  for (const auto v : fat) put32(fat_sector, v);
  std::string directory;
  const auto entry = [&](const std::string& name, std::uint8_t type, std::uint32_t start, std::uint32_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) e[i * 2] = name[i];
    const auto length = static_cast<std::uint16_t>((name.size() + 1) * 2);
    std::memcpy(e.data() + 64, &length, 2);
    e[66] = static_cast<char>(type);
    const std::uint32_t none = 0xFFFFFFFF;
    std::memcpy(e.data() + 68, &none, 4);
    std::memcpy(e.data() + 72, &none, 4);
    std::memcpy(e.data() + 76, &none, 4);
    std::memcpy(e.data() + 116, &start, 4);
    std::memcpy(e.data() + 120, &size, 4);
    directory += e;
  };
  entry("Root Entry", 5, kEnd, 0);
  for (std::size_t s = 0; s < streams.size(); ++s) {
    entry(streams[s].first, 2, starts[s], static_cast<std::uint32_t>(datas[s].size()));
  }
  directory.resize(sector, '\0');
  // Sector n starts at 512 + n * sector, whatever the sector size.
  std::string out = header + fat_sector + directory;
  for (const auto& data : datas) out += data;
  return out;
}

inline std::string biff_record(std::uint16_t type, const std::string& data) {
  std::string out;
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

inline std::string biff_number(std::uint16_t row, std::uint16_t column, double value) {
  std::string data;
  put16(data, row);
  put16(data, column);
  put16(data, 0);
  char bytes[8];
  std::memcpy(bytes, &value, 8);
  data.append(bytes, 8);
  return biff_record(0x0203, data);
}

// One sheet of a BIFF8 workbook: its name, its kind as BOUNDSHEET gives it
// (0 a worksheet, 2 a chart sheet) and the records of its substream
// between its BOF and its EOF.
struct XlsSheet {
  std::string name;
  std::uint8_t kind = 0;
  std::string records;
};

// The workbook stream of the given sheets, each substream after the globals.
inline std::string xls_workbook_stream(const std::vector<XlsSheet>& sheets) {
  const auto bof_of = [](std::uint16_t substream) {
    std::string bof;
    put16(bof, 0x0600);
    put16(bof, substream);
    bof.append(12, '\0');
    return biff_record(0x0809, bof);
  };
  const auto globals_with = [&](const std::vector<std::uint32_t>& positions) {
    std::string globals = bof_of(0x0005);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      std::string bound;
      put32(bound, positions[i]);
      bound.push_back('\0');
      bound.push_back(static_cast<char>(sheets[i].kind));
      bound.push_back(static_cast<char>(sheets[i].name.size()));
      bound.push_back('\0');  // compressed characters
      bound += sheets[i].name;
      globals += biff_record(0x0085, bound);
    }
    return globals + biff_record(0x000A, "");
  };
  std::vector<std::string> substreams;
  for (const auto& sheet : sheets) {
    substreams.push_back(bof_of(sheet.kind == 2 ? 0x0020 : 0x0010) + sheet.records + biff_record(0x000A, ""));
  }
  std::vector<std::uint32_t> positions(sheets.size(), 0);
  auto position = static_cast<std::uint32_t>(globals_with(positions).size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    positions[i] = position;
    position += static_cast<std::uint32_t>(substreams[i].size());
  }
  std::string stream = globals_with(positions);
  for (const auto& substream : substreams) stream += substream;
  return stream;
}

// A BIFF8 workbook of one sheet "Hoja" holding the given cells; with
// `loop`, its stream's chain points back at itself in a file of 64 KiB
// sectors whose header lists its FAT 109 times.
inline std::string xls_workbook(const std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, double>>& cells,
                                bool loop = false) {
  std::string records;
  for (const auto& [place, value] : cells) records += biff_number(place.first, place.second, value);
  const std::string stream = xls_workbook_stream({{"Hoja", 0, records}});
  if (loop) return compound_file({{"Workbook", stream}}, 0, 16, 109);
  return compound_file({{"Workbook", stream}});
}

// A worksheet "Datos" holding 1.5 at A1 and a chart sheet "Grafico" whose
// substream holds its series' cached values as cell records, as Excel
// writes a chart sheet.
inline std::string xls_with_chart_sheet() {
  std::string series_index;
  put16(series_index, 2);
  const std::string chart = biff_record(0x1003, std::string(12, '\0')) + biff_record(0x1065, series_index) +
                            biff_number(0, 1, 7.0) + biff_number(1, 1, 8.0);
  return compound_file(
      {{"Workbook", xls_workbook_stream({{"Datos", 0, biff_number(0, 0, 1.5)}, {"Grafico", 2, chart}})}});
}

// An OOXML document protected with a password, as Office writes one: a
// compound file with the encryption description and the encrypted package.
inline std::string password_protected_package() {
  return compound_file({{"EncryptionInfo", std::string(200, '\x04')}, {"EncryptedPackage", std::string(5000, 'z')}});
}

// ---- images and PDF ---------------------------------------------------------

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  std::string body(type, 4);
  body += data;
  std::string length;
  length.push_back(static_cast<char>((data.size() >> 24) & 0xFF));
  length.push_back(static_cast<char>((data.size() >> 16) & 0xFF));
  length.push_back(static_cast<char>((data.size() >> 8) & 0xFF));
  length.push_back(static_cast<char>(data.size() & 0xFF));
  out += length + body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

// A grey-blue 16-bit RGBA picture of `side` x `side`, compressed row by row.
inline std::string png_rgba16(std::uint32_t side) {
  std::string out = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  for (const std::uint32_t v : {side, side}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  ihdr += std::string("\x10\x06\x00\x00\x00", 5);  // 16 bits, RGBA, deflate, no filter, no interlace
  png_chunk(out, "IHDR", ihdr);
  std::string row(1 + static_cast<std::size_t>(side) * 8, '\x40');
  row[0] = '\0';
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string compressed;
  std::string buffer(1 << 16, '\0');
  for (std::uint32_t y = 0; y < side; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  png_chunk(out, "IDAT", compressed);
  png_chunk(out, "IEND", "");
  return out;
}

// The form objects of a PDF numbered from `first`: form 1 draws form 2
// twice, and so on `depth` levels down, and the last writes text in the
// font object `font`, 2^depth text draws in all.
inline std::vector<std::string> pdf_nested_forms(int depth, int first, int font) {
  std::vector<std::string> objects;
  for (int level = 0; level < depth; ++level) {
    const bool last = level + 1 == depth;
    const std::string content =
        last ? std::string("BT /F1 1 Tf (velko) Tj ET") : fmt::format("/X{0} Do /X{0} Do", level + 2);
    const std::string resources = last ? fmt::format("<< /Font << /F1 {} 0 R >> >>", font)
                                       : fmt::format("<< /XObject << /X{} {} 0 R >> >>", level + 2, first + level + 1);
    objects.push_back(fmt::format(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources {} /Length {} >>\nstream\n{}\nendstream",
        resources, content.size(), content));
  }
  return objects;
}

// A PDF whose one page draws those forms: 2^depth text draws from a file of
// a few kilobytes.
inline std::string pdf_form_bomb(int depth) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 6 0 R >> "
      "/Font << /F1 4 0 R >> >> /Contents 5 0 R >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Length 8 >>\nstream\n/X1 Do\n\nendstream");
  // Forms 6 .. 6 + depth - 1.
  for (auto& form : pdf_nested_forms(depth, 6, 4)) objects.push_back(std::move(form));
  return pdf_from_objects(objects);
}

// ---- the runs ----------------------------------------------------------------

// A home folder of its own for velko-call runs, with the XDG variables
// pointing into it and no system application folders.
class CraftedHome {
 public:
  CraftedHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-crafted-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(home());
  }
  ~CraftedHome() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  CraftedHome(const CraftedHome&) = delete;
  CraftedHome& operator=(const CraftedHome&) = delete;
  std::filesystem::path home() const { return root_ / "home"; }
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_DATA_DIRS", (root_ / "none").string()}};
  }

 private:
  std::filesystem::path root_;
};

// The case's arguments with its file's path in place of "{file}".
inline std::string with_file(std::string arguments, const std::filesystem::path& file) {
  const std::string marker = "{file}";
  if (const auto at = arguments.find(marker); at != std::string::npos)
    arguments.replace(at, marker.size(), file.string());
  return arguments;
}

// ---- the table ---------------------------------------------------------------

struct CraftedCase {
  std::string name;       // what it is
  std::string file;       // written under the home folder
  std::string command;    // run through velko-call
  std::string arguments;  // JSON; "{file}" stands for the file's path
  std::function<std::string()> make;
  // What the answer (text or error) must hold, when that is known.
  std::string expected = {};
  // A tighter bound on the child's peak resident memory than the common
  // one, for a file that should cost next to nothing (0: the common one).
  long peak_kib_at_most = 0;
};

inline std::string repeated(const std::string& unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

inline std::vector<CraftedCase> crafted_cases() {
  const std::string read = "read_file";
  return {
      {"one 100 MB shared string in 2,000 cells", "compartido.xlsx", read, R"({"path":"{file}"})",
       [] { return xlsx_one_long_shared_string(100'000'000, 2000); }},
      {"one 1 MB shared string in 12,000 cells", "poc.xlsx", read, R"({"path":"{file}"})",
       [] { return xlsx_one_long_shared_string(1'000'000, 12'000); }},
      {"a 1 MB cell repeated 100,000 times", "repetida.ods", read, R"({"path":"{file}"})",
       [] { return ods_repeated_cell(1'000'000, 100'000); }},
      {"a row repeated 19 million times", "filas.ods", read, R"({"path":"{file}"})",
       [] { return ods_repeated_row(19'000'000); }},
      {"a row of 1,024 numbers repeated 999,999,999 times", "repetidas.ods", read, R"({"path":"{file}"})",
       [] { return ods_repeated_rows_and_columns(); }, "demasiado grande", 64 * 1024},
      {"the same rows reviewed", "repetidas.ods", "check_sheet", R"({"path":"{file}"})",
       [] { return ods_repeated_rows_and_columns(); }, "demasiado grande", 64 * 1024},
      {"the same rows to CSV", "repetidas.ods", "file_task", R"({"task":"xlsx_csv","paths":["{file}"]})",
       [] { return ods_repeated_rows_and_columns(); }, "demasiado grande", 64 * 1024},
      // A CSV far larger than the workbook is written whole, a piece at a
      // time: bounded by the disk, not by what is held.
      {"a 1 MB cell repeated 300 times to CSV", "repetida.ods", "file_task",
       R"({"task":"xlsx_csv","paths":["{file}"]})", [] { return ods_repeated_cell(1'000'000, 300); }, "repetida.csv",
       64 * 1024},
      {"one 100,000-letter shared string in 3,000 cells to CSV", "compartido.xlsx", "file_task",
       R"({"task":"xlsx_csv","paths":["{file}"]})", [] { return xlsx_one_long_shared_string(100'000, 3'000); },
       "compartido.csv", 64 * 1024},
      {"two numbers 20 million columns apart to CSV", "ancha.ods", "file_task",
       R"({"task":"xlsx_csv","paths":["{file}"]})", [] { return ods_wide_sparse_row(); }, "ancha.csv"},
      {"an xls chart sheet", "grafico.xls", read, R"({"path":"{file}"})", [] { return xls_with_chart_sheet(); },
       R"(## hoja \"Grafico\" (0 filas))"},
      {"a package without its workbook part to CSV", "sinparte.xlsx", "file_task",
       R"({"task":"xlsx_csv","paths":["{file}"]})",
       [] {
         return build_raw_zip({{{"a.txt"}, deflated("x")}});
       },
       "error: No pude abrir la planilla: le falta la parte workbook.xml"},
      {"a sector chain that points at itself", "lazo.xls", read, R"({"path":"{file}"})",
       [] {
         return xls_workbook({{{0, 0}, 1.0}}, true);
       }},
      {"100 million empty shared strings", "vacios.xlsx", read, R"({"path":"{file}"})",
       [] { return xlsx_empty_shared_strings(100'000'000); }},
      {"cells at A1 and T1000000", "disperso.xlsx", read, R"({"path":"{file}"})", [] { return xlsx_sparse(1); }},
      {"50 sheets each spanning 20 million cells", "hojas.xlsx", read, R"({"path":"{file}"})",
       [] { return xlsx_sparse(50); }},
      {"300 sheets pointing at one entry", "mismas.xlsx", read, R"({"path":"{file}"})",
       [] { return xlsx_sheets_sharing_one_part(300, 2'000'000); }},
      {"cells at A1 and IV65536, one sheet and two rows", "esquinas.xls", read,
       R"({"path":"{file}","sheet":"Hoja","rows":"1,65536"})",
       [] {
         return xls_workbook({{{0, 0}, 1.0}, {{65535, 255}, 2.0}});
       },
       "fila 65536: IV=2"},
      {"millions of paragraphs", "parrafos.docx", read, R"({"path":"{file}"})",
       [] { return docx_paragraphs(6'000'000); }},
      {"millions of table cells", "celdas.docx", read, R"({"path":"{file}"})",
       [] { return docx_table_cells(5'000'000); }},
      {"500 slides pointing at one 100 MB entry", "diapositivas.pptx", read, R"({"path":"{file}"})",
       [] { return pptx_slides_sharing_one_entry(500, 100'000'000); }},
      {"a password-protected xlsx", "clave.xlsx", read, R"({"path":"{file}"})",
       [] { return password_protected_package(); }, "protegido con contraseña"},
      {"a password-protected docx", "clave.docx", read, R"({"path":"{file}"})",
       [] { return password_protected_package(); }, "protegido con contraseña"},
      {"a password-protected ods", "clave.ods", read, R"({"path":"{file}"})", [] { return ods_encrypted(); },
       "error: El archivo está protegido con contraseña: no lo puedo abrir"},
      {"the same ods reviewed", "clave.ods", "check_sheet", R"({"path":"{file}"})", [] { return ods_encrypted(); },
       "error: El archivo está protegido con contraseña: no lo puedo abrir"},
      {"the same ods to CSV", "clave.ods", "file_task", R"({"task":"xlsx_csv","paths":["{file}"]})",
       [] { return ods_encrypted(); }, "error: El archivo está protegido con contraseña: no lo puedo abrir"},
      {"a 16-bit RGBA picture", "profunda.png", "image_for_view", R"({"path":"{file}"})",
       [] { return png_rgba16(6000); }},
      {"a PDF of forms drawing forms", "formas.pdf", read, R"({"path":"{file}"})", [] { return pdf_form_bomb(40); },
       "No pude leer el PDF"},
      {"a path of 30,000 components", "", read, R"({"path":")" + repeated("a/", 30'000) + R"(x"})",
       [] { return std::string(); }, "Ruta inválida"},
  };
}

}  // namespace velko::testing
