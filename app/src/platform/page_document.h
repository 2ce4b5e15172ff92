#pragma once
// The page's document as the program serves it: the built index.html with the
// start state (what the pill shows first) carried inside it as a JSON data
// block, so the pill can show its text without waiting on a call.
#include <string>
#include <string_view>
#include <vector>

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

// The content security policy's sources for the document's own inline scripts
// that run (no `src`, not a data block), each as 'sha256-<base64>', in order.
// The built document carries the start pill's script inline; the policy names
// exactly those scripts, so no other inline script can run.
std::vector<std::string> inline_script_sources(std::string_view document);

// `policy` with `sources` added to its script-src directive; without one, a
// script-src is added with default-src's sources and `sources`.
std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

}  // namespace shell::page_document
