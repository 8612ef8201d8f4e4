// A PDF read again, range after range, section and search: one helper
// stays running and keeps the parsed document between reads, so answers
// come as a helper started afresh would give them; a file that changed is
// read anew, a helper that ended or passed its deadline is replaced, and
// an idle one ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/stop_request.hpp"
#include "documents/document_fixtures.hpp"
#include "documents/document_reading.hpp"
#include "documents/pdf_fixture.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// Page n gives two lines, so page 3 says "Pagina 3 del <word>" and "linea 21 de texto". Only the
// word differs between two calls with the same count, so words of equal length give pages with
// equally long texts.
std::vector<std::vector<std::string>> pages_saying(std::string_view word, std::size_t count) {
  std::vector<std::vector<std::string>> pages;
  for (std::size_t page = 1; page <= count; ++page)
    pages.push_back({fmt::format("Pagina {} del {}", page, word), fmt::format("linea {} de texto", page * 7)});
  return pages;
}

// Three pages that say a word each; the middle one also draws nested forms
// `depth` levels down: reading its text takes far longer than any deadline.
std::string pdf_with_slow_middle_page(int depth) {
  // /Length is taken from the content itself, so a changed text cannot leave it stale; the newline
  // before endstream is not part of it.
  const auto stream = [](std::string_view content) {
    return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  };
  const auto text = [&](std::string_view word) {
    return stream(fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", word));
  };
  // The extra resources go inside the /Resources dictionary, after the font; an empty string
  // leaves the font alone. Both page and contents numbers refer to places in the list of objects
  // below.
  const auto page = [](std::string_view resources, int contents) {
    return fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> {}>> "
        "/Contents {} 0 R >>",
        resources, contents);
  };
  // The order of this list is the numbering: the references fit only if entry i is object i + 1.
  // Pages are then 3 to 5, the font 6, the contents 7 to 9, and the first form 10, which the
  // middle page draws as X1. An object put in between would shift the references after it.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                      page("", 7),
                                      page("/XObject << /X1 10 0 R >> ", 8),
                                      page("", 9),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      text("primera"),
                                      stream("BT /F1 12 Tf 72 700 Td (lenta) Tj ET /X1 Do"),
                                      text("tercera")};
  // Forms 10 .. 10 + depth - 1.
  for (auto& form : pdf_nested_forms(depth, 10, 6)) objects.push_back(std::move(form));
  return pdf_from_objects(objects);
}

// The PDF helpers this process runs now (not those that ended and wait to
// be reaped).
std::vector<pid_t> running_helpers() {
  std::vector<pid_t> found;
  // The kernel lists children under the thread that started them, so the threads of this process
  // are all walked: a helper may have been started from any of them.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      std::ifstream stat(fmt::format("/proc/{}/stat", pid));
      std::string line;
      std::getline(stat, line);
      // The line has the form "pid (name) state ...". A name may hold parentheses itself, so it
      // runs from the first opening one to the last closing one, and the state letter stands two
      // characters after that.
      const std::size_t open = line.find('(');
      const std::size_t close = line.rfind(')');
      // A child that ended and was reaped since it was listed has no stat file any more: the line
      // stays empty, no parenthesis is found and the child is skipped.
      if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
      if (line.substr(open + 1, close - open - 1) == kHelperProgramName && line[close + 2] != 'Z') found.push_back(pid);
    }
  }
  // Sorted, so that two calls can be compared as lists whatever order the threads and children
  // came in.
  std::sort(found.begin(), found.end());
  return found;
}

// Asks until the condition holds or 30 seconds have passed, yielding between tries. The condition
// is asked first, so one that already holds costs no wait; false means only that the time ran out.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The reference answer: the same read with no isolated work handed over. The tests compare what a
// helper answers with this instead of with texts written out by hand.
std::expected<std::string, std::string> in_process(const std::filesystem::path& path, const ReadFileRequest& request) {
  return read_resolved_file(path, request);
}

// Each request is answered twice, without a helper and through the one work object, and the two
// must agree. The process list is then compared after each read, so a right answer from a
// restarted helper fails as well.
TEST(PdfReadingAgain, RangesSectionsAndSearchesOfOneFileGoToOneHelperKeptRunning) {
  ScratchFolder folder;
  const auto path = folder.write("informe.pdf", build_pdf(pages_saying("informe", 40)));
  const auto work = make_child_process_work();
  // The reads jump forward, back to page 3 and, with 38-45, past the last of the 40 pages, so a
  // kept document has to serve any order and a range that is only partly there.
  const std::vector<ReadFileRequest> reads = {
      {.path = "x", .pages = "12-14"},      {.path = "x", .pages = "15-17"},
      {.path = "x", .search = "Pagina 30"}, {.path = "x"},
      {.path = "x", .pages = "3"},          {.path = "x", .pages = "38-45"},
  };
  std::vector<pid_t> first;
  for (const auto& request : reads) {
    const auto expected = in_process(path, request);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(read_resolved_file(path, request, work.get()), expected) << request.pages.value_or("");
    // Taken after the first read, when a helper has had to start; from then on the list must stay
    // the same, pid for pid.
    if (first.empty()) first = running_helpers();
    EXPECT_EQ(running_helpers(), first);
  }
  EXPECT_EQ(first.size(), 1u);
}

// One work object serves both kinds of change, so its helper may hold the old document when the
// file changes under it. A stale answer would show as the old word in the text.
TEST(PdfReadingAgain, AFileThatChangedIsReadAnew) {
  struct Change {
    std::string name;
    std::function<void(const std::filesystem::path&, const std::string&)> apply;
  };
  // Truncating and writing keeps the same file under the path, and with equal sizes neither size
  // nor modification time tells the change. The stream is a temporary that closes at the end of
  // its statement; the times must be put back after that, or the write would move them again.
  const auto rewrite_keeping_time = [](const std::filesystem::path& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // The new bytes are complete in a file beside it before the rename puts that other file under
  // the old path.
  const auto replace = [](const std::filesystem::path& path, const std::string& bytes) {
    const auto beside = path.parent_path() / "nuevo.tmp";
    std::ofstream(beside, std::ios::binary) << bytes;
    std::filesystem::rename(beside, path);
  };
  const std::vector<Change> changes = {
      {"rewritten in place, same size, modification time put back", rewrite_keeping_time},
      {"replaced by another file", replace},
  };
  // The same number of pages and letters: the same size.
  const std::string before = build_pdf(pages_saying("informe", 8));
  const std::string after = build_pdf(pages_saying("balance", 8));
  // Both words have seven letters. If the sizes differed, the first change could be noticed by
  // size alone and would test less than its name says.
  ASSERT_EQ(before.size(), after.size());
  const auto work = make_child_process_work();
  for (const auto& change : changes) {
    ScratchFolder folder;
    const auto path = folder.write("informe.pdf", before);
    for (const ReadFileRequest& request :
         {ReadFileRequest{.path = "x", .pages = "2-3"}, ReadFileRequest{.path = "x"}}) {
      // The round before left the changed bytes in the file, so the old ones are written again
      // before each request.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
      const auto old_text = in_process(path, request);
      EXPECT_EQ(read_resolved_file(path, request, work.get()), old_text) << change.name;
      change.apply(path, after);
      const auto new_text = in_process(path, request);
      ASSERT_TRUE(new_text) << new_text.error();
      // If both texts were equal, a stale answer would pass the next check unnoticed.
      EXPECT_NE(new_text, old_text);
      EXPECT_EQ(read_resolved_file(path, request, work.get()), new_text) << change.name;
    }
  }
}

TEST(PdfReadingAgain, AHelperKilledOrPastItsDeadlineIsReplaced) {
  ScratchFolder folder;
  const auto path = folder.write("informe.pdf", build_pdf(pages_saying("informe", 20)));
  const auto bomb = folder.write("formas.pdf", pdf_form_bomb(40));
  const ReadFileRequest range{.path = "x", .pages = "4-6"};
  const auto expected = in_process(path, range);
  ASSERT_TRUE(expected) << expected.error();
  const auto work = make_child_process_work();
  EXPECT_EQ(read_resolved_file(path, range, work.get()), expected);
  const auto killed = running_helpers();
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed.front(), SIGKILL), 0);
  // The signal ends the helper some time after kill returns. Waiting until it is gone makes the
  // next read meet a helper that has already ended, not one still dying.
  ASSERT_TRUE(eventually([] { return running_helpers().empty(); }));
  EXPECT_EQ(read_resolved_file(path, range, work.get()), expected);
  const auto replaced = running_helpers();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced, killed);

  // Past its deadline the helper is killed, and the next read has another.
  EXPECT_EQ(read_resolved_file(bomb, {.path = "x", .pages = "1"}, work.get()).error(),
            "No pude leer el PDF: tarda demasiado");
  // The same work object must recover from the timeout: the next ordinary read succeeds, and below
  // it a single helper runs, other than the one that was killed.
  EXPECT_EQ(read_resolved_file(path, range, work.get()), expected);
  EXPECT_EQ(running_helpers().size(), 1u);
  EXPECT_NE(running_helpers(), replaced);
}

TEST(PdfReadingAgain, AReadWaitsForNoPageReadAheadThatIsSlow) {
  ScratchFolder folder;
  // After page 1 the helper reads page 2 ahead, which never ends: the next
  // reads are answered as a helper started afresh would answer them.
  const auto path = folder.write("lenta.pdf", pdf_with_slow_middle_page(40));
  const auto work = make_child_process_work();
  // No request names page 2, so the reference reads never touch the nested forms and stay quick;
  // only reading ahead could run into them.
  for (const auto& pages : {"1", "3", "1"}) {
    const ReadFileRequest request{.path = "x", .pages = pages};
    const auto expected = in_process(path, request);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(read_resolved_file(path, request, work.get()), expected) << pages;
  }
}

TEST(PdfReadingAgain, AHelperHoldsNoMoreThanItsBoundAndEndsWhenIdleAtTheStopRequestOrWithItsWork) {
  ScratchFolder folder;
  const auto one = folder.write("uno.pdf", build_pdf(pages_saying("informe", 12)));
  const auto two = folder.write("dos.pdf", build_pdf(pages_saying("balance", 12)));
  const ReadFileRequest range{.path = "x", .pages = "5-7"};
  // Nothing fits in a bound of one byte: each read sends its file again.
  auto work = make_child_process_work(helper_beside_executable(), nullptr,
                                      {.held_bytes = 1, .idle = std::chrono::milliseconds(300)});
  // Reads 0 and 2 take the first file, 1 and 3 the second, so each read asks for another document
  // than the one before it.
  for (int read = 0; read < 4; ++read) {
    const auto& path = read % 2 == 0 ? one : two;
    EXPECT_EQ(read_resolved_file(path, range, work.get()), in_process(path, range)) << read;
  }
  EXPECT_TRUE(eventually([] { return running_helpers().empty(); }));

  // The program's stop request ends it, and so does its work's end.
  work = make_child_process_work();
  EXPECT_EQ(read_resolved_file(one, range, work.get()), in_process(one, range));
  // The request is cleared only after the helper has gone. The read that follows finds none
  // running, so it also shows that the work can start one again.
  request_stop();
  EXPECT_TRUE(eventually([] { return running_helpers().empty(); }));
  clear_stop_request();
  EXPECT_EQ(read_resolved_file(two, range, work.get()), in_process(two, range));
  EXPECT_EQ(running_helpers().size(), 1u);
  // Assigning destroys the old work, and the list is checked at once, without waiting: its helper
  // must have ended by the time the destructor returns. The new work has read nothing yet, so it
  // has no helper of its own.
  work = make_child_process_work();
  EXPECT_EQ(running_helpers(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace velko
