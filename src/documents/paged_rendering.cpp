/*
 * Turns a loaded paged document into the Spanish text that answers one query. A search is served
 * before a page range, a range before a section, and with none of them the whole text is given, or
 * a map when that text exceeds the budget. Searches and section lookups compare folded text,
 * lower-cased and without vowel accents, and a search then maps each match back to the original to
 * quote it. Lengths shown or limited are counted in characters, while cutting is done at byte
 * offsets derived from them. Nothing is kept between calls, and the views and pointers passed
 * among the helpers point into the caller's document.
 */
#include "documents/paged_rendering.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/text.hpp"
#include "documents/unicode_text.hpp"

namespace velko {

namespace {

// Both snippet widths are in characters of the original text, not bytes.
constexpr std::size_t kSnippetBefore = 140;
constexpr std::size_t kSnippetAfter = 220;
constexpr std::size_t kMaxHitLines = 25;
// The gap to the cut length below is deliberate in effect: a section of 20000 characters is given
// whole, one of 20001 is cut to 12000, so the note about the rest stands for at least 8001
// characters.
constexpr std::size_t kWholeSectionLimit = 20000;
constexpr std::size_t kCutSectionLength = 12000;
constexpr std::size_t kMaxIndexHeadings = 80;
constexpr std::size_t kIndexTitleLength = 90;
constexpr std::size_t kMapBeginningLength = 2500;
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kEstimatedUnit = "página aprox.";

// Lower-casing has to come first, because fold_accents knows only lower-case vowels: "Á" becomes
// "á" and then "a".
std::string folded(std::string_view text) { return fold_accents(documents::lower_case(text)); }

bool has_content(const std::optional<std::string>& text) { return text && !documents::trim_white_space(*text).empty(); }

// Callers append "s" to the result for a plural, so "página aprox." must lose its suffix first to
// give "páginas".
std::string_view short_unit(std::string_view unit) {
  while (unit.ends_with(" aprox.")) unit.remove_suffix(std::string_view(" aprox.").size());
  return unit;
}

// The larger of the declared count and the highest page any paragraph stands on, so a document
// that declares 0 pages still gets a count from its text.
std::uint64_t page_count(const PagedDocument& document) {
  std::uint64_t count = document.pages;
  for (const auto& paragraph : document.paragraphs) count = std::max(count, paragraph.page);
  return count;
}

// A document whose pages are known to be there but none has text (a PDF
// of scanned pages, say) is told as such, not as an empty text.
bool pages_without_any_text(const PagedDocument& document) {
  return document.pages != 0 && document.paragraphs.empty();
}

std::string without_any_text(const PagedDocument& document) {
  return fmt::format("el {} tiene {} {}s y ninguna tiene texto: pueden ser imágenes escaneadas", document.kind,
                     page_count(document), short_unit(document.unit));
}

// Byte offset of the character at index `count` (or the end).
std::size_t offset_of_scalar(std::string_view text, std::size_t count) { return first_scalars(text, count).size(); }

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  std::size_t size = 0;
  // Counts one separator too many, which only makes the reservation slightly larger than the
  // result.
  for (const auto piece : pieces) size += piece.size() + separator.size();
  out.reserve(size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

// Character positions of a text's folded form (lower-cased, accents
// folded) turned back into the text's own: lower-casing lengthens a few
// letters ("İ" becomes "i̇", two characters), so a match found in the folded
// form must be placed in the original through each letter's folded length.
class FoldedPositions {
 public:
  // Fills starts_ with the folded position where each original character begins, plus a closing
  // entry for the end. For "aİb" the folded length is 4 against 3, and starts_ becomes 0, 1, 3, 4.
  // Only lower-casing is measured, since fold_accents swaps one letter for one letter and leaves
  // the count alone.
  FoldedPositions(std::string_view text, std::size_t folded_length) {
    const std::size_t length = scalar_count(text);
    if (length == folded_length) return;  // one to one: positions agree
    starts_.reserve(length + 1);
    std::size_t folded = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t here = at;
      documents::next_scalar(text, at);
      starts_.push_back(folded);
      // Counting at least one folded character per letter keeps starts_ strictly increasing, which
      // the binary searches below depend on.
      folded += std::max<std::size_t>(1, scalar_count(documents::lower_case(text.substr(here, at - here))));
    }
    starts_.push_back(folded);
  }

  // The original character holding folded character `position`.
  std::size_t start_of(std::size_t position) const {
    // An empty table means positions agree. Otherwise the last start not after the position wins:
    // with 0, 1, 3, 4, position 2 lies inside "İ" and gives character 1. The first entry is 0, so
    // the subtraction cannot go below zero.
    if (starts_.empty()) return position;
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
  }
  // The first original character at or after folded character `position`.
  std::size_t end_of(std::size_t position) const {
    // With 0, 1, 3, 4, position 2 gives character 2, so a match ending inside "İ" takes in the
    // whole letter. Positions past the end are held to the text's length; in the one-to-one case
    // the caller does that.
    if (starts_.empty()) return position;
    const auto it = std::lower_bound(starts_.begin(), starts_.end(), position);
    return std::min(static_cast<std::size_t>(it - starts_.begin()), starts_.size() - 1);
  }

 private:
  std::vector<std::size_t> starts_;
};

// The query in folded form: the whole trimmed phrase, tried first, and its longer words, tried
// when the phrase is not found. The phrase's length is in characters.
struct SearchTerms {
  std::vector<std::string> words;
  std::string phrase;
  std::size_t phrase_length = 0;
};

// The snippet of `text` around its match, or none when it does not match.
std::optional<std::string> search_snippet(std::string_view text, const SearchTerms& terms) {
  const std::string folded_text = folded(text);
  std::size_t match = folded_text.find(terms.phrase);
  if (match == std::string::npos) {
    // Without this test a query made only of short words, such as "de la", would match every text,
    // because all_of is true for an empty list.
    if (terms.words.empty()) return std::nullopt;
    // Words may stand in any order and match inside longer words; the snippet is then placed
    // around the first word of the query.
    const bool all = std::all_of(terms.words.begin(), terms.words.end(),
                                 [&](const std::string& word) { return folded_text.find(word) != std::string::npos; });
    if (!all) return std::nullopt;
    match = folded_text.find(terms.words.front());
  }
  // The find result is a byte offset, so it is turned into a character count before being mapped
  // to the original.
  const std::size_t folded_before = scalar_count(std::string_view(folded_text).substr(0, match));
  const FoldedPositions positions(text, scalar_count(folded_text));
  const std::size_t before = positions.start_of(folded_before);
  const std::size_t after_match = positions.end_of(folded_before + terms.phrase_length);
  const std::size_t length = scalar_count(text);
  // A match at character 500 with a phrase of 10 shows characters 360 to 730. Both ends are held
  // to the text's length, and the comparison avoids wrapping below zero near the beginning.
  const std::size_t start = std::min(before > kSnippetBefore ? before - kSnippetBefore : 0, length);
  const std::size_t end = std::min(after_match + kSnippetAfter, length);
  const std::size_t start_byte = offset_of_scalar(text, start);
  // Taking the larger of the two ends keeps the byte length below from wrapping around.
  const std::size_t end_byte = offset_of_scalar(text, std::max(start, end));
  std::string snippet;
  if (before > kSnippetBefore) snippet.append(kEllipsis);
  snippet.append(text.substr(start_byte, end_byte - start_byte));
  if (after_match + kSnippetAfter < length) snippet.append(kEllipsis);
  return snippet;
}

// One row of a Word table as the search reads it: its cells' texts joined.
std::string table_row_text(const GridRow& row) {
  std::string text;
  for (const auto& cell : row.cells) {
    std::string shown = cell_text(cell.cell);
    // Empty cells leave no separator behind, so "Total", an empty cell and "120" read as "Total |
    // 120". The words of a query may be spread over several cells of the row.
    if (shown.empty()) continue;
    if (!text.empty()) text.append(" | ");
    text.append(shown);
  }
  return text;
}

// Walks the paragraphs in document order and collects all hits before printing, because the first
// line of the answer gives their total.
std::string render_search(const PagedDocument& document, const std::string& search) {
  const std::string folded_search = folded(search);
  SearchTerms terms;
  terms.words = collect_search_words(folded_search);
  terms.phrase = std::string(documents::trim_white_space(folded_search));
  terms.phrase_length = scalar_count(terms.phrase);

  std::vector<std::string> hits;
  // A table's rows are searched where the table stands: at its "[tabla N]"
  // paragraph. Each row gives at most one hit, named by its table.
  std::size_t next_table = 0;
  const auto search_table = [&](std::size_t index, std::uint64_t page) {
    for (const auto& row : document.tables[index].filled) {
      if (auto snippet = search_snippet(table_row_text(row), terms)) {
        hits.push_back(fmt::format("- {} {}, tabla {}: {}", document.unit, page, index + 1, *snippet));
      }
    }
  };
  for (const auto& paragraph : document.paragraphs) {
    if (auto snippet = search_snippet(paragraph.text, terms)) {
      hits.push_back(fmt::format("- {} {}: {}", document.unit, paragraph.page, *snippet));
    }
    // Only the marker of the next expected table counts, and a heading with the same text does
    // not. Tables are therefore searched in order and each once.
    if (next_table < document.tables.size() && !paragraph.heading &&
        paragraph.text == fmt::format("[tabla {}]", next_table + 1)) {
      search_table(next_table++, paragraph.page);
    }
  }
  // Tables whose marker was not met are searched last and shown under the final page. If "[tabla
  // 1]" is missing, "[tabla 2]" is not recognised either, and both end up here.
  for (; next_table < document.tables.size(); ++next_table) search_table(next_table, page_count(document));

  if (hits.empty()) {
    return fmt::format("busqué \"{}\" en todo el {} ({} {}s) y no aparece. probá con otra palabra.", search,
                       document.kind, page_count(document), short_unit(document.unit));
  }
  std::string out = fmt::format("\"{}\" aparece en {} lugar(es) del {}:\n", search, hits.size(), document.kind);
  for (std::size_t i = 0; i < hits.size() && i < kMaxHitLines; ++i) {
    if (i > 0) out.push_back('\n');
    out.append(hits[i]);
  }
  // With 40 hits the first line says 40, 25 are listed and this line tells of the other 15.
  if (hits.size() > kMaxHitLines) {
    out.append(fmt::format("\n(y {} más: buscá algo más preciso o pedí esas páginas)", hits.size() - kMaxHitLines));
  }
  return out;
}

// Accepts the two pages in either order and includes both ends.
std::string render_pages(const PagedDocument& document, std::pair<std::uint64_t, std::uint64_t> pages) {
  const std::uint64_t first = std::min(pages.first, pages.second);
  const std::uint64_t last = std::max(pages.first, pages.second);
  const auto selection = collect_paragraphs_in_pages(document.paragraphs, first, last);
  const std::uint64_t count = page_count(document);
  // Pages the file has are there, with text or without.
  if (selection.empty() && document.pages != 0 && last >= 1 && first <= count) {
    if (pages_without_any_text(document)) return without_any_text(document);
    return fmt::format("{} {} a {} de {}: ninguna tiene texto", document.unit, first, last, count);
  }
  if (selection.empty()) {
    return fmt::format("el {} tiene {} {}s: no existe la {} {}", document.kind, count, short_unit(document.unit),
                       document.unit, first);
  }
  return fmt::format("{} {} a {} de {}:\n{}", document.unit, first, last, page_count(document), join(selection, "\n"));
}

// Finds the first heading that contains the requested text, so part of a title is enough, and
// gives everything from it to the next heading of the same or a higher rank. A level 2 section
// thus keeps its level 3 subsections.
std::string render_section(const PagedDocument& document, const std::string& section) {
  const std::string target(documents::trim_white_space(folded(section)));
  const auto& paragraphs = document.paragraphs;
  std::size_t heading = paragraphs.size();
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (paragraphs[i].heading && folded(paragraphs[i].text).find(target) != std::string::npos) {
      heading = i;
      break;
    }
  }
  if (heading == paragraphs.size()) {
    return fmt::format("no encontré una sección \"{}\". los títulos están en el índice del documento.", section);
  }
  const std::uint8_t level = paragraphs[heading].level;
  std::size_t end = heading + 1;
  while (end < paragraphs.size() && !(paragraphs[end].heading && paragraphs[end].level <= level)) ++end;

  std::vector<std::string_view> texts;
  for (std::size_t i = heading; i < end; ++i) texts.push_back(paragraphs[i].text);
  const std::string body = join(texts, "\n");
  // The section holds at least its heading, so end - 1 is a valid index.
  const std::uint64_t last_page = paragraphs[end - 1].page;
  std::string out = fmt::format("sección \"{}\" ({} {} a {}):\n", paragraphs[heading].text, document.unit,
                                paragraphs[heading].page, last_page);
  if (scalar_count(body) <= kWholeSectionLimit) {
    out.append(body);
  } else {
    out.append(first_scalars(body, kCutSectionLength));
    out.append(fmt::format("\n\n(la sección sigue hasta la {} {}: buscá lo puntual o pedí páginas)", document.unit,
                           last_page));
  }
  return out;
}

// Describes a document too long to give whole: its size, an index of headings, a hint about
// tables, its first characters and the requests that read further.
std::string render_map(const PagedDocument& document, std::string_view name) {
  const std::string_view unit = short_unit(document.unit);
  std::size_t words = 0;
  for (const auto& paragraph : document.paragraphs) words += documents::count_words(paragraph.text);
  const std::string_view estimate = document.unit.ends_with("aprox.") ? " (aprox.)" : "";
  std::string out = fmt::format(
      "{} de {} {}s{} y {} palabras. es muy largo para leerlo entero: lo recorrí en la compu y este es su mapa.\n",
      document.kind, page_count(document), unit, estimate, words);

  const auto headings = collect_headings(document.paragraphs);
  const auto up_to = [&](std::uint8_t level) {
    return static_cast<std::size_t>(
        std::count_if(headings.begin(), headings.end(), [&](const DocParagraph* h) { return h->level <= level; }));
  };
  // Picks the deepest level, 3 at most, that keeps the index within 80 lines. With 10 headings of
  // level 1, 60 of level 2 and 200 of level 3, the count to level 3 is 270 and to level 2 is 70,
  // so the cut is 2. Level 1 is kept however many there are.
  std::uint8_t cut_off = 3;
  if (up_to(3) > kMaxIndexHeadings) cut_off = up_to(2) > kMaxIndexHeadings ? 1 : 2;
  const auto main = collect_main_headings(headings, cut_off);
  if (!main.empty()) {
    const std::string note =
        main.size() == headings.size()
            ? std::string()
            : fmt::format(" (los títulos principales; hay {} subtítulos más, como artículos o apartados)",
                          headings.size() - main.size());
    out.append(fmt::format("\níndice{}:\n", note));
    for (std::size_t i = 0; i < main.size() && i < kMaxIndexHeadings; ++i) {
      const DocParagraph& heading = *main[i];
      // Level 3 is indented by 4 spaces. The test also covers level 0, where the unsigned
      // subtraction would wrap into a huge indent.
      const std::size_t indent = heading.level > 1 ? 2 * (heading.level - 1u) : 0;
      out.append(fmt::format("{}- {} ({} {})\n", std::string(indent, ' '),
                             first_scalars(heading.text, kIndexTitleLength), unit, heading.page));
    }
    // Reached only when the level 1 headings alone exceed the limit, since the deeper cuts are
    // chosen to fit.
    if (main.size() > kMaxIndexHeadings) {
      out.append(fmt::format("  (y {} títulos más)\n", main.size() - kMaxIndexHeadings));
    }
  }
  if (!document.tables.empty()) {
    out.append(fmt::format("\ntiene {} tabla(s): para revisarlas (vacíos, errores, totales) usá [CHECK:{}].\n",
                           document.tables.size(), name));
  }
  // The beginning: paragraph texts joined by line feeds, up to the limit.
  std::string beginning;
  std::size_t remaining = kMapBeginningLength;
  for (std::size_t i = 0; i < document.paragraphs.size() && remaining > 0; ++i) {
    if (i > 0) {
      beginning.push_back('\n');
      --remaining;
      // The line feed may use up the last character allowed.
      if (remaining == 0) break;
    }
    const std::string_view piece = first_scalars(document.paragraphs[i].text, remaining);
    beginning.append(piece);
    // The piece has at most `remaining` characters, so this cannot wrap below zero.
    remaining -= scalar_count(piece);
  }
  out.append(fmt::format("\ncomienzo:\n{}\n", beginning));
  out.append(fmt::format(
      "\npara seguir, pedí solo lo que necesitás: [READ:{0}|buscar palabra o frase], [READ:{0}|páginas 12-14] o "
      "[READ:{0}|sección nombre del título].",
      name));
  return out;
}

// Builds the full text first and then measures it, page headers included; the table hint added
// afterwards is not counted against the budget.
std::string render_whole(const PagedDocument& document, std::string_view name, std::size_t budget) {
  std::string text;
  std::uint64_t last_page = 0;
  // Estimated pages get no headers in the text.
  const bool page_headers = document.unit != kEstimatedUnit;
  for (const auto& paragraph : document.paragraphs) {
    if (paragraph.page != last_page && page_headers) {
      text.append(fmt::format("\n## {} {}\n", document.unit, paragraph.page));
      last_page = paragraph.page;
    }
    text.append(paragraph.text);
    text.push_back('\n');
  }
  if (scalar_count(text) > budget) return render_map(document, name);
  if (!document.tables.empty()) {
    text.append(
        fmt::format("\n(tiene {} tabla(s): para revisarlas a fondo usá [CHECK:{}])", document.tables.size(), name));
  }
  return text;
}

}  // namespace

std::string render_paged_document(const PagedDocument& document, const DocQuery& query, std::string_view name,
                                  std::size_t budget) {
  // A blank search or section counts as not given, and the next kind of request is tried.
  if (has_content(query.search)) {
    return pages_without_any_text(document) ? without_any_text(document) : render_search(document, *query.search);
  }
  if (query.pages) return render_pages(document, *query.pages);
  // Tables without any paragraph still go on to the whole text, which can point to them.
  if (pages_without_any_text(document) && document.tables.empty()) return without_any_text(document);
  if (has_content(query.section)) return render_section(document, *query.section);
  return render_whole(document, name, budget);
}

// Takes each run of digits as a number and anything else as a separator, so "12-14" gives 12 and
// 14, not a negative number.
std::vector<std::uint64_t> collect_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
    // A run too large for 64 bits is left out, and the numbers after it move up one place.
    if (error == std::errc() && stop == text.data() + end) numbers.push_back(value);
    at = end;
  }
  return numbers;
}

// One number means a single page, and numbers after the second are ignored. The order is kept as
// written; render_pages sorts it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_page_range(std::string_view text) {
  const auto numbers = collect_numbers(text);
  if (numbers.empty()) return std::nullopt;
  if (numbers.size() == 1) return std::pair{numbers[0], numbers[0]};
  return std::pair{numbers[0], numbers[1]};
}

// Works on bytes and replaces a two-byte vowel with one plain byte, so byte offsets change but
// character counts do not. Other letters pass through: "ñ" stays, and "año" does not become "ano".
std::string fold_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The folded letters are all two-byte sequences C3 xx.
    if (static_cast<unsigned char>(text[at]) == 0xC3 && at + 1 < text.size()) {
      char plain = 0;
      switch (static_cast<unsigned char>(text[at + 1])) {
        case 0xA0:
        case 0xA1:
        case 0xA4:
          plain = 'a';
          break;  // à á ä
        case 0xA8:
        case 0xA9:
        case 0xAB:
          plain = 'e';
          break;  // è é ë
        case 0xAC:
        case 0xAD:
        case 0xAF:
          plain = 'i';
          break;  // ì í ï
        case 0xB2:
        case 0xB3:
        case 0xB6:
          plain = 'o';
          break;  // ò ó ö
        case 0xB9:
        case 0xBA:
        case 0xBC:
          plain = 'u';
          break;  // ù ú ü
        default:
          break;
      }
      if (plain != 0) {
        out.push_back(plain);
        // Skips the second byte of the pair; the loop's own step passes the first.
        ++at;
        continue;
      }
    }
    out.push_back(text[at]);
  }
  return out;
}

std::vector<std::string> collect_search_words(std::string_view folded_text) {
  std::vector<std::string> words;
  for (const auto piece : documents::split_white_space(folded_text)) {
    // The length is in bytes: "pi" is dropped, while "ñu", with 3 bytes, is kept.
    if (piece.size() > 2) words.emplace_back(piece);
  }
  return words;
}

// The pointers refer to the caller's vector and hold only while it is neither changed nor
// destroyed.
std::vector<const DocParagraph*> collect_headings(const std::vector<DocParagraph>& paragraphs) {
  std::vector<const DocParagraph*> headings;
  for (const auto& paragraph : paragraphs) {
    if (paragraph.heading) headings.push_back(&paragraph);
  }
  return headings;
}

std::vector<const DocParagraph*> collect_main_headings(const std::vector<const DocParagraph*>& headings,
                                                       std::uint8_t cut_off) {
  std::vector<const DocParagraph*> main;
  for (const DocParagraph* heading : headings) {
    // A paragraph that is not a heading ranks as level 9, below any cut used here.
    const unsigned level = heading->heading ? heading->level : 9U;
    if (level <= cut_off) main.push_back(heading);
  }
  return main;
}

// Both ends are included, and the views stay valid only as long as the paragraphs they point into.
std::vector<std::string_view> collect_paragraphs_in_pages(const std::vector<DocParagraph>& paragraphs,
                                                          std::uint64_t first, std::uint64_t last) {
  std::vector<std::string_view> texts;
  for (const auto& paragraph : paragraphs) {
    if (paragraph.page >= first && paragraph.page <= last) texts.emplace_back(paragraph.text);
  }
  return texts;
}

}  // namespace velko
