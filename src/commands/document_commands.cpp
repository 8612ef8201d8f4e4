// Rows of documents and spreadsheets.

#include "commands/all_commands.hpp"

namespace velko {

void register_document_commands(CommandTable& table) { (void)table; }

}  // namespace velko
