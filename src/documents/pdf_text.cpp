#include "documents/pdf_text.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <malloc.h>

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/unicode_text.hpp"
#include "documents/work_beside.hpp"
#include "files/library_reasons.hpp"

namespace velko {

namespace {

// The answer when the helper ended without one. A file the library refuses
// is told by the library's error code: its own reports are in English and
// name its internals.
constexpr std::string_view kNotAPdfText = "no lo pude leer como PDF";
// Pages a worker takes at a time: small enough that the workers finish
// together when some pages cost far more than others.
constexpr std::size_t kPagesPerTake = 4;
// Pages read ahead after a range at most, and a page read ahead that takes
// this long ends the reading ahead (the next ones may be as slow, and a
// request waits for the page being read).
constexpr std::uint64_t kMostPagesAhead = 16;
constexpr std::chrono::milliseconds kSlowPageAhead{100};
// A page read in this long is worth a worker for each page after it in a
// range: a worker opens a document of its own and walks its page tree to
// its first page, which costs far less than such a page.
constexpr std::chrono::milliseconds kPageWorthAWorker{2};
// The workers besides the calling thread each have a kept thread.
static_assert(kThreadsBeside >= kMaxPdfWorkers);

// The library's settings live as long as the process, set up once before
// the first document; its reports of damage would go to standard error,
// which the program keeps for its own messages.
void prepare_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setTextEncoding("UTF-8");
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
  });
}

std::unique_ptr<PDFDoc> load(std::string_view bytes) {
  prepare_library();
  // The document owns the stream, not the bytes under it.
  return std::make_unique<PDFDoc>(new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull)));
}

// The document, or the failure's answer.
std::expected<std::unique_ptr<PDFDoc>, std::string> open_document(std::string_view bytes) {
  auto document = load(bytes);
  if (document->isOk()) return document;
  switch (document->getErrorCode()) {
    case errEncrypted:
      return std::unexpected("E" + std::string(kPdfLockedText));
    case errBadCatalog:
      return std::unexpected("E" + std::string(kNoPdfCatalogueReason));
    default:
      return std::unexpected("E" + std::string(kDamagedPdfReason));
  }
}

void append_text(void* stream, const char* text, int length) {
  static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// Whether this process has read a page. Until it has, pages are read by
// one thread alone: what the library and the character converters set up
// on first use is then set up by one thread, and no thread is made for
// work beside it.
std::atomic<bool> page_read_before{false};

// The page's text in the order it is drawn, read over its media box and
// uncropped, as pdftotext reads it: a crop box that misses the media box
// would hide the whole page. A character mapped to U+0000 is dropped, the
// text after it kept.
std::string page_text(PDFDoc& document, std::size_t index) {
  const int number = static_cast<int>(index) + 1;
  // A page the library cannot build reads as a page without text.
  if (document.getPage(number) == nullptr) return {};
  std::string text;
  TextOutputDev output(append_text, &text, false, 0, true);
  if (!output.isOk()) return {};
  document.displayPage(&output, number, 72, 72, 0, true, false, false);
  page_read_before = true;
  std::erase(text, '\0');
  if (!is_valid_utf8(text)) text = lossy_utf8(text);
  return text;
}

bool has_text(std::string_view text) { return !documents::trim_white_space(text).empty(); }

// The pages travel back from isolated work as "P", the page count in 8
// bytes and, for each page, its number and its length in 8 bytes each and
// its text; a failure as "E" and its text.
void put_number(std::string& out, std::uint64_t number) {
  char bytes[8];
  std::memcpy(bytes, &number, 8);
  out.append(bytes, 8);
}

std::uint64_t take_number(std::string_view& in) {
  std::uint64_t number = 0;
  std::memcpy(&number, in.data(), 8);
  in.remove_prefix(8);
  return number;
}

void put_page(std::string& out, std::uint64_t number, std::string_view text) {
  put_number(out, number);
  put_number(out, text.size());
  out.append(text);
}

std::size_t worker_bound(std::size_t requested) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(std::min(requested, cores), 1, kMaxPdfWorkers);
}

// An open document and, when it is kept between jobs, the texts of the
// pages read so far: the next job reads only the pages it is the first to
// ask for.
struct OpenPdf {
  std::unique_ptr<PDFDoc> document;
  std::vector<std::optional<std::string>> texts;
  bool kept = false;
  // The pages to read ahead, the next one last.
  std::vector<std::size_t> ahead;

  std::string text(std::size_t index) {
    if (texts[index]) return *texts[index];
    std::string read = page_text(*document, index);
    if (kept) texts[index] = read;
    return read;
  }
};

// The document a job on these bytes opened before, or the one it opens
// now, kept for the next job when there is a place to keep it.
std::expected<std::shared_ptr<OpenPdf>, std::string> open_pdf(std::string_view bytes, std::any* kept) {
  if (kept != nullptr) {
    if (const auto* held = std::any_cast<std::shared_ptr<OpenPdf>>(kept)) return *held;
  }
  auto document = open_document(bytes);
  if (!document) return std::unexpected(std::move(document.error()));
  auto open = std::make_shared<OpenPdf>();
  open->texts.resize(static_cast<std::size_t>(std::max((*document)->getNumPages(), 0)));
  open->document = std::move(*document);
  open->kept = kept != nullptr;
  if (kept != nullptr) *kept = open;
  return open;
}

// The texts of the pages `begin` to `end` (0-based, `end` excluded), split
// among the workers `per_take` pages at a time; a page an earlier job read
// is taken from `open`. The calling thread is one of the workers, with the
// open document; each other worker opens its own, and one that cannot
// leaves its pages to the rest.
std::vector<std::string> read_pages(std::string_view bytes, const OpenPdf& open, std::size_t begin, std::size_t end,
                                    std::size_t workers, std::size_t per_take) {
  const std::size_t count = end - begin;
  std::vector<std::string> texts(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto extract_pages = [&](PDFDoc& own, bool once) {
    do {
      const std::size_t start = next.fetch_add(per_take);
      if (start >= count) return;
      for (std::size_t i = start; i < std::min(start + per_take, count) && !failed; ++i) {
        // What an earlier job read is only read here, never written.
        const auto& known = open.texts[begin + i];
        texts[i] = known ? *known : page_text(own, begin + i);
      }
    } while (!once);
  };
  // A failure in any worker (running out of memory above all) stops the
  // others and is raised again here once all have ended.
  std::vector<std::exception_ptr> failures(workers);
  const auto guarded = [&](std::size_t worker, const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      failures[worker] = std::current_exception();
      // The others stop after the page they are on.
      failed = true;
      next = count;
    }
  };
  if (!page_read_before) guarded(0, [&] { extract_pages(*open.document, true); });
  {
    WorkBeside beside;
    for (std::size_t worker = 1; worker < workers; ++worker) {
      beside.start([&, worker] {
        guarded(worker, [&] {
          // A worker that starts late may find no page left.
          if (next >= count) return;
          const auto own = load(bytes);
          if (own->isOk()) extract_pages(*own, false);
        });
      });
    }
    guarded(0, [&] { extract_pages(*open.document, false); });
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return texts;
}

// Every page, split among the workers a few pages at a time.
std::string extract_all(std::string_view bytes, std::size_t workers, bool apart, std::any* kept) {
  // Apart from the program, the allocator's free memory is the program's,
  // shared until written: handed back first, the workers' allocations take
  // fresh pages instead of copying the program's one fault at a time.
  if (apart) ::malloc_trim(0);
  auto opened = open_pdf(bytes, kept);
  if (!opened) return std::move(opened.error());
  OpenPdf& open = **opened;
  const std::size_t count = open.texts.size();
  // Only pages no earlier job read need workers.
  const auto unread = static_cast<std::size_t>(
      std::count_if(open.texts.begin(), open.texts.end(), [](const auto& text) { return !text.has_value(); }));
  workers = std::min(worker_bound(workers), std::max<std::size_t>(1, unread / kPdfPagesPerWorker));
  std::vector<std::string> texts = read_pages(bytes, open, 0, count, workers, kPagesPerTake);

  std::size_t size = 1 + 8;
  for (const auto& text : texts) size += 16 + text.size();
  std::string out = "P";
  out.reserve(size);
  put_number(out, count);
  for (std::size_t index = 0; index < count; ++index) {
    put_page(out, index + 1, texts[index]);
    if (open.kept) {
      open.texts[index] = std::move(texts[index]);
    } else {
      std::string().swap(texts[index]);
    }
  }
  return out;
}

// The pages `low` to `high` of a range (1-based, `low` <= `high`). A range
// is what a person waits for: when its first page was slow to read, the
// others are shared among workers, a page at a time, if `beside` allows.
std::vector<PdfPageText> read_range(std::string_view bytes, OpenPdf& open, std::uint64_t low, std::uint64_t high,
                                    bool beside) {
  std::vector<PdfPageText> pages;
  const auto start = std::chrono::steady_clock::now();
  pages.push_back({low, open.text(low - 1)});
  if (low == high) return pages;
  const bool slow = beside && std::chrono::steady_clock::now() - start >= kPageWorthAWorker;
  const auto unread = static_cast<std::size_t>(std::count_if(open.texts.begin() + static_cast<std::ptrdiff_t>(low),
                                                             open.texts.begin() + static_cast<std::ptrdiff_t>(high),
                                                             [](const auto& text) { return !text; }));
  auto texts = read_pages(bytes, open, low, high, slow ? worker_bound(unread) : 1, 1);
  for (std::uint64_t number = low + 1; number <= high; ++number) {
    auto& text = texts[number - low - 1];
    if (open.kept && !open.texts[number - 1]) open.texts[number - 1] = text;
    pages.push_back({number, std::move(text)});
  }
  return pages;
}

// The last page with text from page `from` down, added to the range's
// pages `low` to `high` (read already) when it lies outside them.
void add_last_page_with_text(OpenPdf& open, std::vector<PdfPageText>& pages, std::uint64_t low, std::uint64_t high,
                             std::uint64_t from) {
  for (std::uint64_t number = from; number >= 1; --number) {
    if (number >= low && number <= high) {
      if (has_text(pages[number - low].text)) return;
      continue;
    }
    std::string text = open.text(number - 1);
    if (!has_text(text)) continue;
    const auto at = number < low ? pages.begin() : pages.end();
    pages.insert(at, PdfPageText{number, std::move(text)});
    return;
  }
}

std::string extract_range(std::string_view bytes, std::uint64_t first, std::uint64_t last, std::any* kept) {
  // Until this process has read a page, the range is read by this thread
  // alone, as the first pages of a whole document are.
  const bool beside = page_read_before;
  auto opened = open_pdf(bytes, kept);
  if (!opened) return std::move(opened.error());
  OpenPdf& open = **opened;
  const auto count = static_cast<std::uint64_t>(open.texts.size());
  const std::uint64_t low = std::max<std::uint64_t>(first, 1);
  const std::uint64_t high = std::min(last, count);
  std::vector<PdfPageText> pages =
      low <= high ? read_range(bytes, open, low, high, beside) : std::vector<PdfPageText>{};
  // Pages without text are there and empty. Only a range none of whose
  // pages has any seeks the last page that has, to tell a document without
  // any text from one whose text lies elsewhere.
  if (low <= high && std::none_of(pages.begin(), pages.end(), [](const auto& page) { return has_text(page.text); })) {
    add_last_page_with_text(open, pages, low, high, count);
  }
  // A person reading by ranges is likely to ask for the next one, as long.
  open.ahead.clear();
  if (open.kept && high >= low) {
    const std::uint64_t end = std::min(count, high + std::min<std::uint64_t>(high - low + 1, kMostPagesAhead));
    for (std::uint64_t number = end; number > high; --number) open.ahead.push_back(number - 1);
  }
  std::string out = "P";
  put_number(out, count);
  for (const auto& page : pages) put_page(out, page.number, page.text);
  return out;
}

std::expected<PdfPageSelection, std::string> parse_pages(std::string_view answer) {
  if (answer.starts_with('E')) return std::unexpected(std::string(answer.substr(1)));
  if (!answer.starts_with('P') || answer.size() < 9) return std::unexpected(std::string(kNotAPdfText));
  answer.remove_prefix(1);
  PdfPageSelection selection;
  selection.page_count = take_number(answer);
  while (answer.size() >= 16) {
    const std::uint64_t number = take_number(answer);
    const std::uint64_t length = take_number(answer);
    if (length > answer.size()) break;
    // The pages count against the read budget as they arrive.
    if (!charge_read_budget(length + 64)) return std::unexpected(std::string(kReadBudgetText));
    selection.pages.push_back({number, std::string(answer.substr(0, length))});
    answer.remove_prefix(length);
  }
  return selection;
}

std::expected<PdfPageSelection, std::string> run_extraction(std::string_view bytes, IsolatedWork* isolated,
                                                            std::vector<std::string> arguments,
                                                            const std::function<std::string(bool apart)>& job,
                                                            const IsolationLimits& limits, const PdfFile& file) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string(kPdfTooBigText));
  }
  if (isolated == nullptr) return parse_pages(job(false));
  auto answer =
      isolated->run_helper({std::move(arguments), bytes, [&] { return job(true); }, file.path, file.version}, limits);
  if (!answer) {
    switch (answer.error()) {
      case IsolationFailure::timed_out:
        return std::unexpected(std::string(kPdfTooSlowText));
      case IsolationFailure::out_of_memory:
      case IsolationFailure::too_much_output:
        return std::unexpected(std::string(kPdfTooBigText));
      case IsolationFailure::failed:
        return std::unexpected(std::string(kNotAPdfText));
    }
  }
  return parse_pages(*answer);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> pdf_page_texts(std::string_view bytes, IsolatedWork* isolated,
                                                                    std::size_t workers, const PdfFile& file) {
  const auto all = [&](std::size_t count) { return std::vector<std::string>{"all", std::to_string(count)}; };
  const auto extract = [&](std::size_t count) {
    return [&, count](bool apart) { return extract_all(bytes, count, apart, nullptr); };
  };
  auto selection = run_extraction(bytes, isolated, all(workers), extract(workers), kPdfExtractionLimits, file);
  // Work apart that ended without answering is tried once more by a single
  // worker, as the file was always read, before its failure is told.
  if (!selection && selection.error() == kNotAPdfText && isolated != nullptr && workers > 1) {
    selection = run_extraction(bytes, isolated, all(1), extract(1), kPdfExtractionLimits, file);
  }
  if (!selection) return std::unexpected(std::move(selection.error()));
  std::vector<std::string> texts;
  texts.reserve(selection->pages.size());
  for (auto& page : selection->pages) texts.push_back(std::move(page.text));
  return texts;
}

std::expected<PdfPageSelection, std::string> pdf_range_texts(std::string_view bytes, IsolatedWork* isolated,
                                                             std::uint64_t first, std::uint64_t last,
                                                             const PdfFile& file) {
  return run_extraction(
      bytes, isolated, {"range", std::to_string(first), std::to_string(last)},
      [&](bool) { return extract_range(bytes, first, last, nullptr); }, kPdfExtractionLimits, file);
}

bool pdf_text_read_ahead(std::any& kept) {
  auto* held = std::any_cast<std::shared_ptr<OpenPdf>>(&kept);
  if (held == nullptr) return false;
  OpenPdf& open = **held;
  while (!open.ahead.empty()) {
    const std::size_t index = open.ahead.back();
    open.ahead.pop_back();
    if (open.texts[index]) continue;
    const auto start = std::chrono::steady_clock::now();
    open.text(index);
    if (std::chrono::steady_clock::now() - start > kSlowPageAhead) open.ahead.clear();
    break;
  }
  return !open.ahead.empty();
}

std::string pdf_text_helper_job(const std::vector<std::string>& arguments, std::string_view bytes, std::any* kept) {
  const auto number = [&](std::size_t index) -> std::optional<std::uint64_t> {
    if (index >= arguments.size()) return std::nullopt;
    std::uint64_t value = 0;
    const auto& text = arguments[index];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  if (arguments.size() == 2 && arguments[0] == "all" && number(1))
    return extract_all(bytes, static_cast<std::size_t>(*number(1)), false, kept);
  if (arguments.size() == 3 && arguments[0] == "range" && number(1) && number(2) && *number(1) <= *number(2))
    return extract_range(bytes, *number(1), *number(2), kept);
  return "Ethe helper was given arguments it does not know";
}

}  // namespace velko
