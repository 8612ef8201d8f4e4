#pragma once
// Paths compared by their components, without touching the file system:
// empty and "." components do not count, whole names are compared.

#include <filesystem>

namespace velko {

// `path` equals `prefix` or lies below it ("/a/bc" is not below "/a/b").
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The same components ("/home/ana/" and "/home/./ana" are the same path).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

bool has_parent_component(const std::filesystem::path& path);

}  // namespace velko
