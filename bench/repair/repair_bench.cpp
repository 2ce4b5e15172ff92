// repair_bench HELPER MODEL [ROUNDS]
//
// Prompt and generation speed of murrelet-repair against llama.cpp's own
// decoding loop (the plain loop of llama.cpp's "simple" example: one
// llama_batch_get_one for the prompt, then one token at a time with a greedy
// sampler chain), run in this process on the same model, the same device,
// the same templated prompt and the same context size. Both sides are timed
// the way the helper reports its times: prompt = context creation + prompt
// evaluation, generation = first sampling to the end-of-turn token.
//
// Needs a GPU device; on a machine without one, run with
// GGML_VK_VISIBLE_DEVICES=0 to use Mesa's lavapipe.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <llama.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol.h"

// Handed to posix_spawn so the helper inherits this environment; a GGML_VK_VISIBLE_DEVICES set for
// the benchmark therefore reaches both sides.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Used by the reference prompt and by the helper's request alike; the comparison holds only while
// both send the same text.
const char* system_text = "Repair spelling and grammar. Answer with the repaired text only.";

// Builds the same 330 characters on each call (30 times 11), so the reference, which calls it
// once, and the helper, which gets it every round, work on equal input.
std::string user_text() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "some words ";
  return text;
}

struct Run {
  double prompt_seconds = 0;
  double generation_seconds = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
};

// Sorts its own copy, leaving the caller's order alone. With an even count it takes the upper
// middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void quiet(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// ---- llama.cpp's own loop ----------------------------------------------------

struct Reference {
  // Loaded once by open() and shared by all runs; only the context is made anew each time.
  llama_model* model = nullptr;
  std::string prompt;
  std::vector<llama_token> tokens;

  // Must succeed before run(), which relies on the model and tokens set here. The backends are
  // loaded first because the device list is filled from them.
  bool open(const std::string& lib_dir, const std::string& path) {
    llama_log_set(quiet, nullptr);
    ggml_backend_load_all_from_path(lib_dir.c_str());
    llama_backend_init();
    ggml_backend_dev_t chosen = nullptr;
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
      auto* device = ggml_backend_dev_get(i);
      auto type = ggml_backend_dev_type(device);
      if (type == GGML_BACKEND_DEVICE_TYPE_GPU) {
        chosen = device;
        break;
      }
      // An integrated GPU is only a fallback: the first one is remembered while the search goes
      // on, and a discrete GPU found later replaces it.
      if (type == GGML_BACKEND_DEVICE_TYPE_IGPU && !chosen) chosen = device;
    }
    if (!chosen) {
      std::fprintf(stderr, "repair_bench: no GPU device (try GGML_VK_VISIBLE_DEVICES=0)\n");
      return false;
    }
    std::printf("device: %s\n", ggml_backend_dev_description(chosen));
    // The list ends with a null entry, and naming a single device keeps the model from being split
    // over several.
    ggml_backend_dev_t devices[2] = {chosen, nullptr};
    auto params = llama_model_default_params();
    params.devices = devices;
    params.n_gpu_layers = 2147483647;
    model = llama_model_load_from_file(path.c_str(), params);
    if (!model) return false;

    const std::string user = user_text();
    llama_chat_message messages[2] = {{"system", system_text}, {"user", user.c_str()}};
    const char* tmpl = llama_model_chat_template(model, nullptr);
    prompt.resize(16384);
    int n = llama_chat_apply_template(tmpl, messages, 2, true, prompt.data(), (int32_t)prompt.size());
    // The call returns the length the whole prompt needs, so a value above the buffer size means
    // the text was cut off.
    if (n < 0 || n > (int)prompt.size()) return false;
    prompt.resize((std::size_t)n);
    // Room for one token per byte and a few spare; the array is cut to the real count below.
    // Tokenizing adds no special tokens of its own but does parse those the template wrote into
    // the text.
    tokens.resize(prompt.size() + 8);
    n = llama_tokenize(llama_model_get_vocab(model), prompt.data(), (int32_t)prompt.size(), tokens.data(),
                       (int32_t)tokens.size(), false, true);
    if (n < 0) return false;
    tokens.resize((std::size_t)n);
    return true;
  }

  // Each run creates a fresh context, so no prompt state cached by an earlier round can shorten
  // the next one.
  std::optional<Run> run() {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    Run result;
    result.prompt_tokens = tokens.size();
    const auto prompt_start = clock_type::now();
    auto cparams = llama_context_default_params();
    cparams.n_ctx = 4096;
    // A batch as large as the context lets the whole prompt go through one llama_decode call.
    cparams.n_batch = 4096;
    llama_context* ctx = llama_init_from_model(model, cparams);
    if (!ctx) return std::nullopt;
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());

    llama_batch batch = llama_batch_get_one(tokens.data(), (int32_t)tokens.size());
    if (llama_decode(ctx, batch) != 0) return std::nullopt;
    result.prompt_seconds = std::chrono::duration<double>(clock_type::now() - prompt_start).count();

    const auto generation_start = clock_type::now();
    std::string reply;
    llama_token token;
    for (;;) {
      // Index -1 reads the logits of the last decoded token. Greedy choice picks the likeliest
      // token, with no randomness between rounds.
      token = llama_sampler_sample(sampler, ctx, -1);
      // The end token leaves the loop before it is counted or decoded, though the time to sample
      // it is included.
      if (llama_vocab_is_eog(vocab, token)) break;
      char piece[128];
      int n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
      if (n < 0) return std::nullopt;
      reply.append(piece, (std::size_t)n);
      // The batch points at the local token instead of copying it, so the variable must keep its
      // value until the decode is done.
      batch = llama_batch_get_one(&token, 1);
      if (llama_decode(ctx, batch) != 0) return std::nullopt;
      ++result.generated_tokens;
      if (result.generated_tokens > 4096) break;
    }
    result.generation_seconds = std::chrono::duration<double>(clock_type::now() - generation_start).count();
    llama_sampler_free(sampler);
    llama_free(ctx);
    return result;
  }
};

// ---- the helper over its pipes ---------------------------------------------------

struct HelperProcess {
  pid_t pid = -1;
  int in = -1, out = -1;
  // Bytes read beyond the current line wait here for the next pass or the next request, since one
  // read may bring several messages or part of one.
  std::string pending;

  bool start(const std::string& path) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the helper from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see that input end. The copies made onto 0 and 1 do not
    // carry the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv wants writable strings, so these locals must outlive the spawn call.
    std::string program = path;
    std::string idle_flag = "--idle-secs", idle = "600";
    char* argv[] = {program.data(), idle_flag.data(), idle.data(), nullptr};
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a read reports end of file once the helper is gone
    // instead of blocking.
    close(to_child[0]);
    close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
    return rc == 0;
  }

  // Sends one encoded request and blocks until a Response arrives, skipping other kinds of
  // message. It does not compare ids, so requests must go one at a time.
  std::optional<protocol::Response> request(const protocol::Request& request) {
    auto line = protocol::encode(request);
    if (!line || write(in, line->data(), line->size()) != (ssize_t)line->size()) return std::nullopt;
    for (;;) {
      auto end = pending.find('\n');
      if (end == std::string::npos) {
        char buffer[4096];
        ssize_t got = read(out, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending.append(buffer, (std::size_t)got);
        continue;
      }
      std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      auto message = protocol::decode_message(text);
      if (!message) return std::nullopt;
      if (auto* response = std::get_if<protocol::Response>(&*message)) return *response;
    }
  }

  ~HelperProcess() {
    // Closing the input has to come before waitpid, or both processes would wait for each other.
    if (in >= 0) close(in);  // the helper leaves at the end of its input
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (out >= 0) close(out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: repair_bench HELPER MODEL [ROUNDS]\n");
    return 2;
  }
  const std::string helper_path = argv[1];
  const std::string model_path = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // The libraries are looked for beside the helper's folder: build/bin/helper gives
  // build/bin/../lib.
  const std::string lib_dir = helper_path.substr(0, helper_path.rfind('/')) + "/../lib";

  Reference reference;
  if (!reference.open(lib_dir, model_path)) {
    std::fprintf(stderr, "repair_bench: the reference loop could not start\n");
    return 1;
  }
  HelperProcess helper;
  if (!helper.start(helper_path)) return 1;
  // Loading is a request of its own, so that its time stays out of the first completion. It uses
  // id 1, and the rounds count on from 2.
  auto loaded = helper.request({1, protocol::op::Load{model_path}});
  if (!loaded || !loaded->result) {
    std::fprintf(stderr, "repair_bench: the helper did not load the model: %s\n",
                 loaded ? loaded->result.error().detail.c_str() : "no answer");
    return 1;
  }

  std::vector<double> ref_prompt, ref_gen, helper_prompt, helper_gen;
  std::uint64_t generated = 0;
  // Round 0 warms both up (shader compilation, caches) and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    // The two sides run one after the other, as request() returns only with the answer, so they do
    // not compete for the device within a round.
    auto own = reference.run();
    auto answer = helper.request({(std::uint64_t)round + 2, protocol::op::Complete{model_path, system_text, user_text()}});
    if (!own || !answer || !answer->result) {
      std::fprintf(stderr, "repair_bench: round %d failed: %s\n", round,
                   answer && !answer->result ? answer->result.error().detail.c_str() : "no answer");
      return 1;
    }
    const auto& completed = std::get<protocol::answer::Completed>(*answer->result);
    // A mismatch only prints a warning, because each generation rate is divided by that side's own
    // token count.
    if (completed.tokens != own->generated_tokens)
      std::fprintf(stderr, "repair_bench: token counts differ (%llu vs %llu)\n",
                   (unsigned long long)completed.tokens, (unsigned long long)own->generated_tokens);
    // Skipped only after the checks, so a failure in the warm-up round still ends the benchmark.
    if (round == 0) continue;
    generated = completed.tokens;
    ref_prompt.push_back(own->prompt_tokens / own->prompt_seconds);
    ref_gen.push_back(own->generated_tokens / own->generation_seconds);
    // The prompt is the same on both sides, so the reference's token count serves here with the
    // helper's own prompt time.
    helper_prompt.push_back(own->prompt_tokens / completed.prompt_seconds);
    helper_gen.push_back(completed.tokens / completed.seconds);
  }

  const double rp = median(ref_prompt), rg = median(ref_gen), hp = median(helper_prompt), hg = median(helper_gen);
  std::printf("model: %s\nprompt tokens: %llu, generated tokens: %llu, rounds: %d (medians)\n", model_path.c_str(),
              (unsigned long long)reference.tokens.size(), (unsigned long long)generated, rounds);
  std::printf("%-11s %14s %18s %8s\n", "", "helper tok/s", "llama.cpp tok/s", "ratio");
  // Helper speed over reference speed: 50 against 40 tokens per second prints 1.250, and above 1
  // the helper is faster.
  std::printf("%-11s %14.1f %18.1f %8.3f\n", "prompt", hp, rp, hp / rp);
  std::printf("%-11s %14.1f %18.1f %8.3f\n", "generation", hg, rg, hg / rg);
  return 0;
}
