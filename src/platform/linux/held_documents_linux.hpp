#pragma once
// The documents a helper holds between jobs: for each file, the version
// last sent, its bytes and what the job made of them (a parsed document),
// most recently used first, their estimated memory within a bound. A new
// version of a file replaces the one held.

#include <any>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velko {

class HeldDocuments {
 public:
  struct Document {
    std::string name;
    std::string version;
    std::string bytes;
    // What the job keeps of the bytes between its runs.
    std::any kept;
    std::size_t memory = 0;
  };

  explicit HeldDocuments(std::size_t bound) : bound_(bound) {}

  // That version of the file, made the most recently used; null when it is
  // not held (another version of it is dropped).
  Document* find(std::string_view name, std::string_view version);
  // Holds the bytes of that version, most recently used, its memory counted
  // as their size until `charge` tells better.
  Document& add(std::string name, std::string version, std::string bytes);
  // Sets what the file's document is estimated to take, then drops the
  // least recently used until the rest is within the bound: the document
  // itself too when it alone passes it.
  void charge(std::string_view name, std::size_t memory);

  // The most recently used, or null.
  Document* most_recent() { return order_.empty() ? nullptr : &order_.front(); }

  std::size_t memory() const { return memory_; }
  std::size_t count() const { return order_.size(); }
  // How many documents were dropped so far.
  std::size_t drops() const { return drops_; }
  bool holds(std::string_view name) const { return by_name_.contains(std::string(name)); }

 private:
  void drop(std::list<Document>::iterator document);

  std::size_t bound_;
  std::size_t memory_ = 0;
  std::size_t drops_ = 0;
  std::list<Document> order_;
  std::unordered_map<std::string, std::list<Document>::iterator> by_name_;
};

}  // namespace velko
