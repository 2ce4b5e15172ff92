/*
 * Tests the recogniser from its small helpers up to whole decodes. Text cutting, sample
 * conversion, thread counts and error forms are checked on literal values; the later tests run
 * small tone models, where a tone takes the place of a spoken word, through the real library.
 * Installed pairs a copied model with a catalogue that lists it, for the tests that look models
 * up. The load tests spoil only copies in temporary directories, so the source models stay usable
 * by the tests that follow.
 */
#include "transcribe/recognizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "models/storage.h"
#include "transcribe/model_check.h"
#include "transcribe/test_support.h"

namespace transcribe::recognizer {
namespace {

using testing::Audio;
using namespace transcribe::testing;

// Two rules meet here: a token counts only from the cut onwards, and text starts only at a token
// that begins a word. With the cut at 1.0 s, " world" at 1.16 s opens the text and "s" at 1.60 s
// is joined to it, giving "worlds". With the cut at 0.90 s the last token, at 0.80 s, is already
// too early and the text is empty.
TEST(TextAfter, TakesWholeWordsFromTheCut) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<float> times;
    float cut;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // "llo" lies after the cut but continues a word begun before it.
      {{"\u2581he", "llo", "\u2581wor", "ld"}, {0.10f, 0.42f, 0.55f, 0.80f}, 0.40f, "world"},
      {{"\u2581he", "llo", "\u2581wor", "ld"}, {0.10f, 0.42f, 0.55f, 0.80f}, 0.90f, ""},
      {{"\u2581he", "llo", "\u2581wor", "ld"}, {0.10f, 0.42f, 0.55f, 0.80f}, 0.0f, "hello world"},
      // More tokens than times: the extra tokens are ignored.
      {{" one", " two", " three"}, {0.5f, 1.0f}, 0.2f, "one two"},
      // Tokens whose word mark the library already turned into a space.
      {{" hello", " world", "s"}, {0.48f, 1.16f, 1.60f}, 1.0f, "worlds"},
      {{}, {}, 0.0f, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_after(c.tokens, c.times, c.cut), c.expected) << c.expected;
}

TEST(Samples, ConvertByDividingBy32767) {
  // The divisor is the largest positive sample, so 32767 maps to exactly 1.0 and -32768 to about
  // -1.00003, just outside the usual range. Dividing by 32768 would fail both of the first two
  // checks.
  auto f = to_float(std::vector<std::int16_t>{-32768, 32767, 0});
  EXPECT_LT(f[0], -1.0f);
  EXPECT_FLOAT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], 0.0f);
}

TEST(Threads, AtMostFourOneWhenUnknown) {
  EXPECT_EQ(inference_threads(std::nullopt), 1);
  // A reported count of zero is treated like an unknown one, since the engine needs at least one
  // thread.
  EXPECT_EQ(inference_threads(0u), 1);
  EXPECT_EQ(inference_threads(2u), 2);
  EXPECT_EQ(inference_threads(16u), 4);
}

TEST(RunIsolated, AnExceptionBecomesEnginePanicked) {
  // The return type is spelled out because run_isolated takes its own result type from the work; a
  // lambda that only throws would otherwise be deduced as void. The exception is raised on the
  // worker thread, where letting it escape would end the whole process.
  auto result = run_isolated([]() -> std::expected<int, TranscribeError> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TranscribeError::engine_panicked());
  EXPECT_EQ(*run_isolated([]() -> std::expected<int, TranscribeError> { return 7; }), 7);
}

TEST(Errors, JsonFormsAndDisplay) {
  EXPECT_EQ(error::to_json(TranscribeError::file_missing("tokens.txt")).dump(),
            R"({"kind":"fileMissing","filename":"tokens.txt"})");
  // The same error with its keys in alphabetical order, so "filename" comes before "kind"; to_json
  // puts "kind" first. The texts are compared whole, which makes key order part of what is tested.
  EXPECT_EQ(error::to_sorted_json(TranscribeError::file_missing("tokens.txt")).dump(),
            R"({"filename":"tokens.txt","kind":"fileMissing"})");
  EXPECT_EQ(error::to_json(TranscribeError::not_ready()).dump(), R"({"kind":"notReady"})");
  EXPECT_EQ(error::to_json(TranscribeError::unknown("x")).dump(), R"({"kind":"transcriptionUnknown","detail":"x"})");
  EXPECT_EQ(error::display(TranscribeError::file_missing("a")), "model file missing on disk: a");
  EXPECT_EQ(error::display(TranscribeError::engine_panicked()), "the inference engine panicked and was contained");
}

TEST(PathString, RefusesInvalidUtf8) {
  // The byte 0xFF cannot occur anywhere in UTF-8, so this path has no faithful text form.
  auto bad = path_string(std::filesystem::path("/tmp/m\xff/encoder.onnx"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TranscribeError::Kind::transcriptionUnknown);
  // The bad byte appears in the message as EF BF BD, the UTF-8 form of the replacement character
  // U+FFFD, which keeps the error text itself valid UTF-8.
  EXPECT_EQ(bad.error().text, "model path is not valid UTF-8: /tmp/m\xEF\xBF\xBD/encoder.onnx");
}

// A catalogue with one tone model, installed in a data directory.
struct Installed {
  test_support::TempDir data;
  models::catalogue::Loaded catalogue;
  models::catalogue::ModelManifest manifest;

  // Builds both halves that the lookup compares: the model directory with its manifest on disk,
  // and a catalogue holding the same manifest. The file sizes are taken from the source model
  // before it is copied, so they agree with what ends up in the data directory.
  explicit Installed(const std::string& form = "plain") {
    manifest.id = "tone-" + form;
    manifest.display_name = "Tones";
    manifest.revision = "0123456789abcdef0123456789abcdef01234567";
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
      auto bytes = std::filesystem::file_size(tone_model(form) / name);
      // Name and size describe the real file, but the 64-letter string is not computed from its
      // contents. LocateModelFiles still finds the model ready, so that lookup does not depend on
      // the two matching.
      manifest.files.push_back({name, bytes, std::string(64, 'a'), "https://example.invalid/x", "https://example.invalid/y"});
      manifest.total_bytes += bytes;
    }
    copy_model(form, models::storage::model_dir(data.path(), manifest.id));
    // EXPECT is needed here because the ASSERT macros return from the enclosing function with a
    // value expression that a constructor does not allow.
    EXPECT_TRUE(models::storage::write_manifest(data.path(), manifest));
    catalogue.models = {manifest};
    catalogue.language_modes = {{"english", manifest.id}};
  }
};

TEST(ResolveModelId, FromTheLanguageModes) {
  Installed installed;
  EXPECT_EQ(*resolve_model_id_in(installed.catalogue), "tone-plain");
  // The model itself stays in the catalogue; losing the "english" entry alone is enough for
  // notFound.
  installed.catalogue.language_modes.clear();
  EXPECT_EQ(resolve_model_id_in(installed.catalogue).error(), TranscribeError::not_found());
  // The built-in catalogue names its English model.
  EXPECT_TRUE(resolve_model_id(settings::DictationLanguage::english).has_value());
}

TEST(LocateModelFiles, FindsOnlyReadyModels) {
  Installed installed;
  auto found = locate_model_files_in(installed.catalogue, installed.data.path(), "tone-plain");
  ASSERT_TRUE(found) << error::display(found.error());
  EXPECT_EQ(found->joiner.filename(), "joiner.int8.onnx");
  EXPECT_EQ(locate_model_files_in(installed.catalogue, installed.data.path(), "tone-other").error(),
            TranscribeError::not_found());
  // A deleted file leaves the model no longer ready.
  std::filesystem::remove(found->joiner);
  // The id is still listed, so the answer is not notFound. Readiness is what fails, and it is
  // reported in place of fileMissing even though exactly one file is gone.
  EXPECT_EQ(locate_model_files_in(installed.catalogue, installed.data.path(), "tone-plain").error(),
            TranscribeError::not_ready());
}

std::vector<std::int16_t> tone_pattern() {
  // hello at 0.5 s, world at 1.2 s, then "s" straight after world at 1.6 s; a tone
  // is reported at the first 40 ms encoder frame that hears it.
  return Audio().silence(0.5).tone(kHello, 0.4).silence(0.3).tone(kWorld, 0.4).tone(kS, 0.2).silence(0.4).samples();
}

// The parameters are the form of the tone model and the number of inference threads.
class Decoding : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Decoding, ExactTextAndTimesThroughTheRealLibrary) {
  auto [form, threads] = GetParam();
  auto loaded = SherpaRecognizer::load_with_threads(files_in(tone_model(form)), threads);
  ASSERT_TRUE(loaded) << error::display(loaded.error());
  auto decoded = (*loaded)->decode(tone_pattern());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, "hello worlds");
  EXPECT_EQ(decoded->tokens, (std::vector<std::string>{" hello", " world", "s"}));
  ASSERT_TRUE(decoded->timestamps);
  ASSERT_EQ(decoded->timestamps->size(), 3u);
  // Times are multiples of the 40 ms frame. The first tone starts at 0.5 s, inside frame 12, so it
  // is reported at 12 x 0.04 = 0.48 s; the other two start exactly on frames 30 and 40, at 1.20 s
  // and 1.60 s.
  EXPECT_FLOAT_EQ((*decoded->timestamps)[0], 0.48f);
  EXPECT_FLOAT_EQ((*decoded->timestamps)[1], 1.20f);
  EXPECT_FLOAT_EQ((*decoded->timestamps)[2], 1.60f);

  // Silence is a successful decode with empty text, not an error.
  EXPECT_EQ(*(*loaded)->transcribe(Audio().silence(1.0).samples()), "");
  // With 1.0 s of context in front, only the word after the cut is kept; the
  // "s" that continues "world" goes with it.
  EXPECT_EQ(*(*loaded)->transcribe_after(tone_pattern(), 16000), "worlds");
  // The context is 24000 samples, or 1.5 s. Only "s" at 1.60 s lies after it, and since that token
  // begins no word, nothing is left.
  EXPECT_EQ(*(*loaded)->transcribe_after(tone_pattern(), 16000 * 3 / 2), "");
}

// Two forms with two thread counts give four runs against the same expected values, so neither
// choice may change the text or the times.
INSTANTIATE_TEST_SUITE_P(Forms, Decoding,
                         ::testing::Combine(::testing::Values("plain", "tdt"), ::testing::Values(1, 4)));

TEST(Load, BrokenModelsFailWithAnErrorAndTheProgramGoesOn) {
  test_support::TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const ModelFiles&)> spoil;
    TranscribeError expected;
  };
  // The token files go wrong in different ways: no blank entry, the blank at id 0 instead of at
  // the end, two entries for a model whose joiner gives seven outputs, and id 0 used twice.
  const std::vector<Case> cases = {
      {"missing encoder", [](const ModelFiles& f) { std::filesystem::remove(f.encoder); }, TranscribeError::load_failed()},
      {"missing tokens", [](const ModelFiles& f) { std::filesystem::remove(f.tokens); }, TranscribeError::load_failed()},
      {"garbage encoder", [](const ModelFiles& f) { test_support::write_file(f.encoder, std::string(4096, '\x7f')); },
       TranscribeError::load_failed()},
      {"no blank token",
       [](const ModelFiles& f) { test_support::write_file(f.tokens, "\u2581hello 0\n\u2581world 1\nx 2\ny 3\ns 4\nz 5\nq 6\n"); },
       TranscribeError::load_failed()},
      {"blank not last",
       [](const ModelFiles& f) { test_support::write_file(f.tokens, "<blk> 0\n\u2581world 1\nx 2\ny 3\ns 4\nz 5\nq 6\n"); },
       TranscribeError::load_failed()},
      {"too few tokens", [](const ModelFiles& f) { test_support::write_file(f.tokens, "a 0\n<blk> 1\n"); },
       TranscribeError::load_failed()},
      {"duplicate id", [](const ModelFiles& f) { test_support::write_file(f.tokens, "a 0\nb 0\n<blk> 1\n"); },
       TranscribeError::load_failed()},
      {"encoder without vocab_size",
       [](const ModelFiles& f) {
         // The copy already holds an encoder, and copy_file fails on an existing target unless
         // told to overwrite it.
         std::filesystem::copy_file(tone_model("badmeta") / "encoder.int8.onnx", f.encoder,
                                    std::filesystem::copy_options::overwrite_existing);
       },
       TranscribeError::load_failed()},
      {"plain joiner with a TDT encoder",
       [](const ModelFiles& f) {
         // The joiner stays the plain one, whose output is 7 wide where the tdt joiner's is 12, so
         // encoder and joiner no longer belong together.
         std::filesystem::copy_file(tone_model("tdt") / "encoder.int8.onnx", f.encoder,
                                    std::filesystem::copy_options::overwrite_existing);
       },
       TranscribeError::load_failed()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a fresh copy in its own numbered directory, so damage done by one case cannot
    // cause the failure of the next.
    auto files = copy_model("plain", dir.path() / std::to_string(n++));
    c.spoil(files);
    auto loaded = SherpaRecognizer::load(files);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.expected) << c.name;
  }
}

TEST(Load, AGraphTheEngineCannotReadIsContained) {
  // Valid metadata in front of a graph of garbage bytes: our checks pass it on,
  // the engine throws while building, and the load answers enginePanicked.
  test_support::TempDir dir;
  auto files = copy_model("plain", dir.path());
  // The metadata must be read before the encoder file is overwritten below, because the new file
  // carries the same entries.
  auto meta = model_check::onnx_metadata(files.encoder);
  ASSERT_TRUE(meta);
  std::string proto;
  // Protobuf variable-length integer: seven bits per byte, lowest group first, with the high bit
  // set on every byte but the last. For example, 300 becomes AC 02.
  auto put_varint = [&](std::uint64_t v) {
    while (v >= 0x80) {
      proto.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    proto.push_back(static_cast<char>(v));
  };
  // A length-delimited protobuf field: the key (field number shifted left by three, plus wire type
  // 2), the length, then the bytes. Field 7 gives the key 0x3A.
  auto put_bytes = [&](int field, const std::string& bytes) {
    put_varint((static_cast<std::uint64_t>(field) << 3) | 2);
    put_varint(bytes.size());
    proto += bytes;
  };
  put_varint(1 << 3);  // ir_version 7
  put_varint(7);
  // Field 7 of an ONNX model is its graph. The 64 bytes inside are garbage but the length in front
  // of them is right, so a reader can step over them to the metadata entries that follow.
  put_bytes(7, std::string(64, '\xff'));
  for (const auto& [k, v] : *meta) {
    std::string entry;
    // put_bytes writes only to proto, so the outer message is parked in entry while the key and
    // value are gathered in the emptied proto. The second swap restores the outer message and
    // leaves the finished pair in entry, whose length has to be known before it is written as
    // field 14.
    std::swap(proto, entry);
    put_bytes(1, k);
    put_bytes(2, v);
    std::swap(proto, entry);
    put_bytes(14, entry);
  }
  test_support::write_file(files.encoder, proto);
  auto loaded = SherpaRecognizer::load(files);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error() == TranscribeError::engine_panicked() || loaded.error() == TranscribeError::load_failed())
      << error::display(loaded.error());
}

TEST(ModelCheck, ReadsMetadataAndJoinerWidth) {
  auto meta = model_check::onnx_metadata(tone_model("tdt") / "encoder.int8.onnx");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->at("model_type"), "EncDecRNNTBPEModel");
  // vocab_size leaves out the blank token: it says 6 where tokens.txt has 7 entries.
  EXPECT_EQ(meta->at("vocab_size"), "6");
  EXPECT_EQ(**model_check::first_output_last_dim(tone_model("plain") / "joiner.int8.onnx"), 7);
  EXPECT_EQ(**model_check::first_output_last_dim(tone_model("tdt") / "joiner.int8.onnx"), 12);
  EXPECT_EQ(*model_check::check_tokens(tone_model("plain") / "tokens.txt"), 7);
}

// tokens.txt is read as a stored file: whatever is not a small regular file
// fails the check with the reader's reason, and nothing waits on a FIFO.
TEST(ModelCheck, TokensThatAreNotASmallFileFailTheCheck) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a check that simply opened the path would hang the test.
  const std::vector<Case> cases = {
      {"fifo", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "directory"},
      {"huge", [](const std::filesystem::path& p) {
         // resize_file does not create files, so an empty one is written first and then extended
         // to 1 GiB without writing that much data.
         test_support::write_file(p, "");
         std::filesystem::resize_file(p, 1ull << 30);
       }, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / c.name;
    c.make(file);
    auto checked = model_check::check_tokens(file);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("tokens.txt cannot be read: ")) << checked.error();
    EXPECT_NE(checked.error().find(c.reason), std::string::npos) << checked.error();
  }
}

}  // namespace
}  // namespace transcribe::recognizer
