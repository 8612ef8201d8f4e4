#pragma once
// The PDF file tasks on qpdf's object model: images laid one per page
// (img_pdf), the pages of several PDFs joined (pdf_merge) and one PDF cut
// into a file per page (pdf_split).

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "files/file_task.hpp"
#include "files/task_inputs.hpp"

namespace velko {

// Every image on a page of its own at 150 pixels per inch, as JPEG; one PDF
// beside the first image (after folders are expanded).
FileTaskResult task_img_pdf(const std::vector<std::filesystem::path>& paths);

// The pages of every PDF in order, with the first input's catalogue (less
// its outline); one PDF beside the first input.
FileTaskResult task_pdf_merge(const std::vector<std::filesystem::path>& paths);

// One file per page, "página 001.pdf" on, in a new folder "<stem> (páginas)"
// beside the PDF; at most 300 pages.
FileTaskResult task_pdf_split(const std::filesystem::path& path);

// The same tasks on inputs the guard opened: only their descriptors are
// read, a folder's files opened from the folder held (its links as `judge`
// lets them lead); the paths above are opened first as
// `open_unguarded_input` does.
FileTaskResult task_img_pdf(std::span<const TaskInput> inputs, const LinkJudge& judge = {});
FileTaskResult task_pdf_merge(std::span<const TaskInput> inputs, const LinkJudge& judge = {});
FileTaskResult task_pdf_split(const TaskInput& input);

inline constexpr std::size_t kMaxSplitPages = 300;

// The pages (numbered from 1) that the file of `page` leaves out: all of 1 to
// `count` but `page`, in ascending order.
std::vector<std::size_t> collect_split_pages(std::size_t count, std::size_t page);

}  // namespace velko
