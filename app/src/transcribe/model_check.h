#pragma once
// Checks a transducer model against the rules the speech library enforces by
// ending the process (it calls exit() on a bad tokens.txt or missing encoder
// metadata), so that such a model fails its load with an error instead.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace transcribe::model_check {

// The "key → value" metadata of an ONNX model file, read without loading the
// graph (large weights are skipped by seeking).
std::expected<std::map<std::string, std::string>, std::string> onnx_metadata(const std::filesystem::path& file);

// The last dimension of the model's first graph output when it is a fixed
// number; none when it is symbolic or absent.
std::expected<std::optional<std::int64_t>, std::string> first_output_last_dim(const std::filesystem::path& file);

// Reads tokens.txt as the library does ("symbol id" pairs) and checks that ids
// are 0..n-1 once each and that "<blk>" is the last id. Answers n.
std::expected<std::int64_t, std::string> check_tokens(const std::filesystem::path& file);

// Every check above for a NeMo transducer (encoder metadata, joiner width,
// tokens); the error names the first broken rule and the file.
std::expected<void, std::string> check_transducer(const std::filesystem::path& encoder,
                                                  const std::filesystem::path& joiner,
                                                  const std::filesystem::path& tokens);

}  // namespace transcribe::model_check
