// Rows of the Google content the interface fetched through the relay, and
// of the Google sign-in.

#include "commands/all_commands.hpp"
#include "documents/google_docs.hpp"
#include "documents/google_login.hpp"
#include "documents/google_sheets.hpp"

namespace velko {

// Lets the paragraphs argument of google_doc_text be decoded, with the conversion left to
// google_paragraph_from_value. A specialisation must be declared before the first use that would
// instantiate the general template, so it stays above the registration function.
template <>
struct Decode<GoogleParagraph> {
  static std::expected<GoogleParagraph, std::string> from(const Record& v) { return google_paragraph_from_value(v); }
};

// The same bridge for the sheets argument of sheet_values_text; an error text from the parser is
// returned unchanged.
template <>
struct Decode<SheetValues> {
  static std::expected<SheetValues, std::string> from(const Record& v) { return sheet_values_from_value(v); }
};

namespace {

using Text = std::optional<std::string>;

}  // namespace

// The two text rows take no handle, because they work only on content that arrives in the call;
// the sign-in row does need it.
void register_google_commands(CommandTable& table) {
  table.add(
      "google_doc_text", Mode::sync,
      [](std::string title, std::vector<GoogleParagraph> paragraphs, std::vector<GoogleTable> tables, Text search,
         Text pages, Text section, std::optional<bool> check_tables, std::string link) {
        // Filled by position: search, pages and section share one type, so their order here must
        // match GoogleDocRequest, as the compiler would accept a swap.
        return google_doc_text(GoogleDocRequest{std::move(title), std::move(paragraphs), std::move(tables),
                                                std::move(search), std::move(pages), std::move(section), check_tables,
                                                std::move(link)});
      },
      arg<std::string>("title"), arg<std::vector<GoogleParagraph>>("paragraphs"),
      arg<std::vector<GoogleTable>>("tables"), arg<Text>("search"), arg<Text>("pages"), arg<Text>("section"),
      arg<std::optional<bool>>("checkTables"), arg<std::string>("link"));
  table.add(
      "sheet_values_text", Mode::sync,
      [](std::string title, std::vector<SheetValues> sheets, Text rows, Text columns, Text focus, std::string link) {
        // rows, columns and focus are also interchangeable to the compiler, so this order has to
        // follow SheetValuesRequest.
        return sheet_values_text(SheetValuesRequest{std::move(title), std::move(sheets), std::move(rows),
                                                    std::move(columns), std::move(focus), std::move(link)});
      },
      arg<std::string>("title"), arg<std::vector<SheetValues>>("sheets"), arg<Text>("rows"), arg<Text>("columns"),
      arg<Text>("focus"), arg<std::string>("link"));
  // The whole sign-in runs on the blocking pool; a fault there rejects.
  table.add_async(
      "google_sign_in", FaultAnswer::reject,
      [](AppHandle& a, const std::string& client_id, const Text& scopes) {
        // scopes is handed on even when absent, so invoke_google_sign_in decides what a missing
        // value means.
        return invoke_google_sign_in(a, client_id, scopes);
      },
      injected::app, arg<std::string>("clientId"), arg<Text>("scopes"));
}

}  // namespace velko
