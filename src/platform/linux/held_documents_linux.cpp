/*
 * Keeps documents in a list ordered by last use, with a map from name to list position; both must
 * change together, and `memory_` stays the sum of the entries' memory.
 */
#include "platform/linux/held_documents_linux.hpp"

namespace velko {

HeldDocuments::Document* HeldDocuments::find(std::string_view name, std::string_view version) {
  const auto found = by_name_.find(std::string(name));
  if (found == by_name_.end()) return nullptr;
  if (found->second->version != version) {
    // The file changed: what was made of it is of no more use.
    drop(found->second);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, found->second);
  return &order_.front();
}

HeldDocuments::Document& HeldDocuments::add(std::string name, std::string version, std::string bytes) {
  if (const auto found = by_name_.find(name); found != by_name_.end()) drop(found->second);
  const std::size_t memory = bytes.size();
  order_.push_front(Document{name, std::move(version), std::move(bytes), {}, memory});
  by_name_.emplace(std::move(name), order_.begin());
  memory_ += memory;
  return order_.front();
}

// Replaces the old estimate in the sum: with 100 held, a document going from 30 to 50 gives 120.
// Pointers from `find` or `add` may dangle afterwards.
void HeldDocuments::charge(std::string_view name, std::size_t memory) {
  const auto found = by_name_.find(std::string(name));
  if (found != by_name_.end()) {
    memory_ = memory_ - found->second->memory + memory;
    found->second->memory = memory;
  }
  while (memory_ > bound_ && !order_.empty()) drop(std::prev(order_.end()));
}

void HeldDocuments::drop(std::list<Document>::iterator document) {
  memory_ -= document->memory;
  ++drops_;
  // The map goes first, since the key is read from the list entry that the next line destroys.
  by_name_.erase(document->name);
  order_.erase(document);
}

}  // namespace velko
