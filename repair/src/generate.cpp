/*
 * Turns a prompt into a reply: both texts are tokenized, a token budget is derived from their
 * counts, the prompt is evaluated slice by slice in a fresh context, and then the likeliest token
 * is sampled and fed back until the model ends its turn. Each evaluation goes through one reused
 * batch, whose last entry is the one sampled from. Failures come back as values, and the context,
 * sampler and batch are released on every way out. The library's error log is drained before the
 * context is made, so a failure here quotes only what was logged since.
 */
#include "generate.h"

#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <llama.h>

#include "library_log.h"

namespace engine {
namespace {

using protocol::FailureKind;

std::unexpected<Failure> fail(FailureKind kind, std::string detail) {
  return std::unexpected(Failure{kind, std::move(detail)});
}

// Tokens of `text`, no beginning-of-sequence token added, special-token
// text recognised as the special tokens it names.
std::expected<std::vector<llama_token>, Failure> tokenize(const llama_vocab* vocab, const std::string& text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    return fail(FailureKind::BadResponse, "the text is too long to tokenize");
  const auto length = static_cast<int32_t>(text.size());
  // One token per byte plus eight spare entries is the first guess at the room needed.
  std::vector<llama_token> tokens(text.size() + 8);
  int32_t count = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()),
                                 /*add_special=*/false, /*parse_special=*/true);
  // A negative count is the room needed, negated: -20 means resize to 20 and ask again. INT32_MIN
  // is llama.cpp's overflow result and has no positive counterpart in int32_t, so it is not
  // negated and goes on to the failure below.
  if (count < 0 && count != std::numeric_limits<int32_t>::min()) {
    tokens.resize(static_cast<std::size_t>(-count));
    count = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), false, true);
  }
  if (count < 0) return fail(FailureKind::BadResponse, fmt::format("llama.cpp could not tokenize the text ({})", count));
  tokens.resize(static_cast<std::size_t>(count));
  return tokens;
}

struct ContextFree {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
// Owns the arrays inside the llama_batch; copying is deleted because two owners would free them
// twice. Tokens all go to sequence 0, and add() refuses to write past the allocated capacity.
struct Batch {
  llama_batch batch;
  int32_t capacity;
  explicit Batch(int32_t tokens) : batch(llama_batch_init(tokens, 0, 1)), capacity(tokens) {}
  ~Batch() { llama_batch_free(batch); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void clear() { batch.n_tokens = 0; }
  bool add(llama_token token, llama_pos position, bool output) {
    if (batch.n_tokens >= capacity) return false;
    const auto i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = position;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = output ? 1 : 0;
    return true;
  }
};

std::expected<void, Failure> decode(llama_context* context, Batch& batch) {
  const int32_t status = llama_decode(context, batch.batch);
  if (status == 0) return {};
  auto why = library_log::take_last_error();
  return fail(FailureKind::BadResponse, fmt::format("llama.cpp could not evaluate the batch (status {}){}{}", status,
                                                    why.empty() ? "" : ": ", why));
}

}  // namespace

std::expected<protocol::answer::Completed, Failure> generate(llama_model* model, const Backend& /*backend*/,
                                                             const std::string& prompt, const std::string& user,
                                                             const HeartbeatFn& heartbeat) {
  using clock = std::chrono::steady_clock;
  const llama_vocab* vocab = llama_model_get_vocab(model);

  auto prompt_tokens = tokenize(vocab, prompt);
  if (!prompt_tokens) return std::unexpected(prompt_tokens.error());
  // The user text is tokenized only to be counted for the budget; the model is fed the prompt
  // tokens alone.
  auto user_tokens = tokenize(vocab, user);
  if (!user_tokens) return std::unexpected(user_tokens.error());
  const std::uint64_t p = prompt_tokens->size();
  auto budget = reply_budget(p, user_tokens->size());
  if (!budget) return std::unexpected(budget.error());

  // Taken before the context is created, so prompt_seconds includes that setup.
  const auto prompt_start = clock::now();
  llama_context_params params = llama_context_default_params();
  params.n_ctx = context_tokens;
  params.n_batch = context_tokens;
  library_log::take_last_error();
  std::unique_ptr<llama_context, ContextFree> context(llama_init_from_model(model, params));
  if (!context) {
    auto why = library_log::take_last_error();
    return fail(FailureKind::BadResponse,
                fmt::format("could not start the local model: {}", why.empty() ? "llama.cpp made no context" : why));
  }

  // The prompt goes in slices with a heartbeat after each: on a slow device a
  // long prompt in one piece says nothing for longer than the desktop program
  // waits before it takes the helper for hung.
  Batch batch(static_cast<int32_t>(std::min<std::uint64_t>(p, prompt_slice_tokens)));
  for (std::uint64_t from = 0; from < p; from += prompt_slice_tokens) {
    batch.clear();
    const std::uint64_t to = std::min<std::uint64_t>(p, from + prompt_slice_tokens);
    // Only the very last prompt token asks for logits, because the first reply token is sampled
    // from it. With p = 5 that is i = 4.
    for (std::uint64_t i = from; i < to; ++i)
      if (!batch.add((*prompt_tokens)[i], static_cast<llama_pos>(i), i + 1 == p))
        return fail(FailureKind::BadResponse, "the batch has no room for the prompt");
    if (auto evaluated = decode(context.get(), batch); !evaluated) return std::unexpected(evaluated.error());
    heartbeat();
  }
  const float prompt_seconds = std::chrono::duration<float>(clock::now() - prompt_start).count();

  std::unique_ptr<llama_sampler, SamplerFree> sampler(llama_sampler_init_greedy());
  std::string reply;
  std::uint64_t generated = 0;
  const auto generation_start = clock::now();
  for (;;) {
    // Samples from the last token of the batch; sampling also lets the
    // sampler accept the token.
    const llama_token token = llama_sampler_sample(sampler.get(), context.get(), batch.batch.n_tokens - 1);
    // The end token is neither counted nor added to the text. UTF-8 is checked only here because
    // one character may be split over several tokens, so an unfinished reply can be invalid for a
    // moment.
    if (llama_vocab_is_eog(vocab, token)) {
      if (auto bad = protocol::first_invalid_utf8(reply))
        return fail(FailureKind::BadResponse, fmt::format("the reply is not valid UTF-8 from byte {}", *bad));
      const float seconds = std::chrono::duration<float>(clock::now() - generation_start).count();
      return protocol::answer::Completed{std::move(reply), generated, seconds, prompt_seconds};
    }

    char piece[64];
    const int32_t length = llama_token_to_piece(vocab, token, piece, sizeof piece, /*lstrip=*/0, /*special=*/false);
    if (length < 0)
      return fail(FailureKind::BadResponse, fmt::format("the text of token {} is longer than 64 bytes", token));
    if (length == 0) return fail(FailureKind::BadResponse, fmt::format("token {} has no text", token));
    reply.append(piece, static_cast<std::size_t>(length));

    batch.clear();
    // The prompt took positions 0 to p - 1, so the first reply token goes to p; generated is
    // raised only after the evaluation.
    if (!batch.add(token, static_cast<llama_pos>(p + generated), true))
      return fail(FailureKind::BadResponse, "the batch has no room for the next token");
    if (auto evaluated = decode(context.get(), batch); !evaluated) return std::unexpected(evaluated.error());
    heartbeat();
    ++generated;
    // With a budget of 64 this fails once the 64th token has been evaluated, before another is
    // sampled.
    if (generated >= *budget)
      return fail(FailureKind::Truncated, fmt::format("the local model reached {} tokens without finishing", *budget));
  }
}

}  // namespace engine
