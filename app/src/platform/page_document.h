#pragma once
// The page's document as the program serves it: the built index.html with the
// start state (what the pill shows first) carried inside it as a JSON data
// block, so the pill can show its text without waiting on a call.
#include <string>
#include <string_view>

namespace shell::page_document {

// The element id the page reads the start state from.
inline constexpr std::string_view kStartStateId = "start-state";

// `json` as a data block of the document: `<` `>` `&` and the two line
// separators are written as JSON escapes, so no text inside can end the block
// or open markup, and the page parses back exactly `json`.
std::string start_state_block(std::string_view json);

// The document with the block placed just before `</body>`. A document
// without that tag, or an empty `json`, is returned unchanged.
std::string with_start_state(std::string_view document, std::string_view json);

}  // namespace shell::page_document
