#pragma once
// Removing what a task made, through the descriptors it made it with.
//
// A task that gives up removes its own output, but never by its path: a
// folder of that path may have been swapped for a link since, and a path
// walked again would remove whatever the link leads to. The removal starts
// from the folder the output was made in, held open, and from the output
// itself, held open; below it, folders are entered by descriptor without
// following any link, and a link met there is removed as a link.

#include <expected>
#include <string>

#include <sys/stat.h>

namespace velko {

// Removes the entry `name` of the open folder `parent`, provided it is still
// what `made` holds open (the same file system and inode): a file, or a
// folder with all it holds. A folder moved elsewhere or replaced under its
// name is emptied through `made` but not removed. The error is the errno.
std::expected<void, int> remove_made_entry(int parent, const std::string& name, int made);

// Unlinks the entry `name` of the open folder `parent` only while it is
// still the file `made` describes (what `fstat` answered for it while it
// was open): for a file already closed. The error is the errno.
std::expected<void, int> remove_made_file(int parent, const std::string& name, const struct stat& made);

}  // namespace velko
