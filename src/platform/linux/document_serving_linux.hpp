#pragma once
// The helper's side of serving documents: one helper that stays running,
// holds the documents of its recent jobs and runs job after job on them,
// each within its own processor time and output bound, until its socket
// (standard input and output) closes.

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// A job on a document's bytes; `kept` is what the job made of those bytes
// before (empty the first time), and it may keep there what the next job
// on the same version can use. Null when nothing is kept between jobs.
using HeldDocumentJob =
    std::function<std::string(const std::vector<std::string>& arguments, std::string_view bytes, std::any* kept)>;

// One step of work on what a job kept that the next job on the document
// is likely to ask for (reading ahead); false when none is left.
using HeldDocumentWork = std::function<bool(std::any& kept)>;

// Serves until its socket closes: answers 0, or kHelperOutOfMemory once a
// job ran out of memory (the helper then ends). The documents held are
// bounded by `held_bytes` of estimated memory. While no request waits,
// `ahead` works on the most recently used document, a step at a time.
int serve_held_documents(std::size_t held_bytes, const HeldDocumentJob& job, const HeldDocumentWork& ahead);

}  // namespace velko
