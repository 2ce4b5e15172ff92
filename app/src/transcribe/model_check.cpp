/*
 * Judges a transducer's encoder, joiner and token files by reading only the parts that matter,
 * without calling the speech library. ProtoFile walks protobuf data by offset, and the two ONNX
 * readers nest its scans to reach one piece of the model, while check_tokens parses the vocabulary
 * as text. check_transducer ties them together: the encoder's vocab_size fixes the token count,
 * and that count in turn bounds the joiner's output width. The first failure ends the check with
 * its error text.
 */
#include "transcribe/model_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/stored_file.h"

namespace transcribe::model_check {
namespace {

// The largest vocabularies are a few hundred thousand short lines.
constexpr std::size_t kTokensLimit = 16u << 20;

// Reads protobuf fields of a file by offset, so that a field of hundreds of
// megabytes (the encoder's weights) is stepped over, never read.
class ProtoFile {
 public:
  explicit ProtoFile(const std::filesystem::path& path) : fd_(stored_file::open_regular(path)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~ProtoFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor, and a copy would close it a second time.
  ProtoFile(const ProtoFile&) = delete;
  ProtoFile& operator=(const ProtoFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // For the fixed-width wire types 1 and 5 only number and wire are filled in, as their values are
  // stepped over.
  struct Field {
    std::uint32_t number = 0;
    std::uint32_t wire = 0;
    std::uint64_t varint = 0;  // wire type 0
    std::uint64_t offset = 0;  // wire type 2: where the bytes start
    std::uint64_t length = 0;  // wire type 2
  };

  // Calls `visit` for every field in [begin, end); false on malformed data.
  bool scan(std::uint64_t begin, std::uint64_t end, const std::function<bool(const Field&)>& visit) {
    std::uint64_t at = begin;
    while (at < end) {
      std::uint64_t key = 0;
      if (!varint(at, end, key)) return false;
      Field f;
      // The low three bits of the key are the wire type and the rest is the field number: a key of
      // 114 means field 14 with wire type 2.
      f.number = static_cast<std::uint32_t>(key >> 3);
      f.wire = static_cast<std::uint32_t>(key & 7);
      switch (f.wire) {
        case 0:
          if (!varint(at, end, f.varint)) return false;
          break;
        // A fixed-width value that runs past the end is caught by the check after the switch.
        case 1: at += 8; break;
        case 5: at += 4; break;
        case 2:
          if (!varint(at, end, f.length)) return false;
          f.offset = at;
          // Compared by subtraction because at + length could wrap round for a huge length; varint
          // never moves at beyond end, so the difference cannot go negative.
          if (f.length > end - at) return false;
          at += f.length;
          break;
        default: return false;  // groups are not used by ONNX
      }
      if (at > end) return false;
      // A visitor returns true to skip a field it does not want. Its false ends this scan too,
      // which is how a failure deep in nested scans reaches the outermost caller.
      if (!visit(f)) return false;
    }
    return true;
  }

  // The cap of 64 MiB is tested before the buffer is allocated, so a length claimed by the file
  // cannot ask for more memory than that.
  std::optional<std::string> bytes(std::uint64_t offset, std::uint64_t length) {
    if (length > (64u << 20)) return std::nullopt;
    std::string out(length, '\0');
    std::uint64_t done = 0;
    while (done < length) {
      // pread may return fewer bytes than asked, hence the loop; an error or the end of the file
      // gives none.
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return std::nullopt;
      done += static_cast<std::uint64_t>(n);
    }
    return out;
  }

 private:
  // Seven bits come from each byte, lowest first, and the high bit says that more follow: 0xAC
  // 0x02 gives 44 + 2 * 128 = 300. Ten bytes without a final one count as malformed.
  bool varint(std::uint64_t& at, std::uint64_t end, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= end) return false;
      unsigned char byte = 0;
      // Reading at an explicit offset leaves no shared file position, so an inner scan cannot
      // disturb the outer one.
      if (::pread(fd_, &byte, 1, static_cast<off_t>(at)) != 1) return false;
      ++at;
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

std::string name_of(const std::filesystem::path& file) { return file.filename().string(); }

// The whole text must be the number: "80" passes, while "80x", "0" and an empty text give none.
std::optional<std::int64_t> positive_int(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> onnx_metadata(const std::filesystem::path& file) {
  ProtoFile in(file);
  if (!in.ok()) return std::unexpected(fmt::format("{} cannot be opened", name_of(file)));
  std::map<std::string, std::string> out;
  bool parsed = in.scan(0, in.size(), [&](const ProtoFile::Field& f) {
    if (f.number != 14 || f.wire != 2) return true;  // ModelProto.metadata_props
    std::string key, value;
    bool entry_ok = in.scan(f.offset, f.offset + f.length, [&](const ProtoFile::Field& e) {
      if (e.wire != 2 || (e.number != 1 && e.number != 2)) return true;
      auto text = in.bytes(e.offset, e.length);
      if (!text) return false;
      (e.number == 1 ? key : value) = std::move(*text);
      return true;
    });
    if (!entry_ok) return false;
    // A key that occurs twice keeps its last value.
    out[key] = value;
    return true;
  });
  if (!parsed) return std::unexpected(fmt::format("{} is not a readable ONNX model", name_of(file)));
  return out;
}

std::expected<std::optional<std::int64_t>, std::string> first_output_last_dim(const std::filesystem::path& file) {
  ProtoFile in(file);
  if (!in.ok()) return std::unexpected(fmt::format("{} cannot be opened", name_of(file)));
  std::optional<std::int64_t> last;
  bool seen_output = false;
  // ModelProto.graph(7) → GraphProto.output(12) → ValueInfoProto.type(2) →
  // TypeProto.tensor_type(1) → shape(2) → dim(1) → dim_value(1) | dim_param(2).
  bool parsed = in.scan(0, in.size(), [&](const ProtoFile::Field& g) {
    if (g.number != 7 || g.wire != 2) return true;
    return in.scan(g.offset, g.offset + g.length, [&](const ProtoFile::Field& o) {
      // Only the first output is examined; later ones are stepped over.
      if (o.number != 12 || o.wire != 2 || seen_output) return true;
      seen_output = true;
      return in.scan(o.offset, o.offset + o.length, [&](const ProtoFile::Field& t) {
        if (t.number != 2 || t.wire != 2) return true;
        return in.scan(t.offset, t.offset + t.length, [&](const ProtoFile::Field& tt) {
          if (tt.number != 1 || tt.wire != 2) return true;
          return in.scan(tt.offset, tt.offset + tt.length, [&](const ProtoFile::Field& sh) {
            if (sh.number != 2 || sh.wire != 2) return true;
            return in.scan(sh.offset, sh.offset + sh.length, [&](const ProtoFile::Field& dim) {
              if (dim.number != 1 || dim.wire != 2) return true;
              // Each dimension discards the answer of the one before, so the last one decides: 1
              // then 1025 gives 1025, while 4 then a symbolic dimension gives none.
              last.reset();
              return in.scan(dim.offset, dim.offset + dim.length, [&](const ProtoFile::Field& d) {
                if (d.number == 1 && d.wire == 0) last = static_cast<std::int64_t>(d.varint);
                return true;
              });
            });
          });
        });
      });
    });
  });
  if (!parsed) return std::unexpected(fmt::format("{} is not a readable ONNX model", name_of(file)));
  return last;
}

std::expected<std::int64_t, std::string> check_tokens(const std::filesystem::path& file) {
  auto text = stored_file::read(file, kTokensLimit);
  if (!text) return std::unexpected(fmt::format("tokens.txt cannot be read: {}", text.error().text));
  std::istringstream in(std::move(*text));
  std::set<std::int64_t> ids;
  std::optional<std::int64_t> blank;
  std::string symbol, id_text;
  // Pairs are split at white space of any kind, so line breaks carry no meaning of their own.
  while (in >> symbol) {
    if (!(in >> id_text)) return std::unexpected(fmt::format("tokens.txt: symbol {} has no id", symbol));
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (ec != std::errc() || end != id_text.data() + id_text.size() || id < 0 || id > INT32_MAX)
      return std::unexpected(fmt::format("tokens.txt: {} is not a token id", id_text));
    if (!ids.insert(id).second) return std::unexpected(fmt::format("tokens.txt: id {} appears twice", id));
    if (symbol == "<blk>") blank = id;
  }
  const auto count = static_cast<std::int64_t>(ids.size());
  if (count == 0) return std::unexpected("tokens.txt holds no tokens");
  // The ids are distinct and not negative, so n of them with n-1 as the greatest must be 0 to n-1
  // without a gap. Ids 0, 1 and 3 make a count of 3 with a greatest id of 3, and fail.
  if (*ids.rbegin() != count - 1) return std::unexpected("tokens.txt: the ids are not 0 to n-1");
  if (!blank) return std::unexpected("tokens.txt has no <blk> token");
  if (*blank != count - 1) return std::unexpected("tokens.txt: <blk> is not the last token");
  return count;
}

std::expected<void, std::string> check_transducer(const std::filesystem::path& encoder,
                                                  const std::filesystem::path& joiner,
                                                  const std::filesystem::path& tokens) {
  auto meta = onnx_metadata(encoder);
  if (!meta) return std::unexpected(meta.error());
  // An absent key reads as an empty text, which the type test and positive_int both refuse.
  auto value = [&](const char* key) -> std::string {
    auto it = meta->find(key);
    return it == meta->end() ? std::string() : it->second;
  };
  const std::string type = value("model_type");
  if (type != "EncDecRNNTBPEModel" && type != "EncDecHybridRNNTCTCBPEModel")
    return std::unexpected(fmt::format("{}: model_type \"{}\" is not a NeMo transducer", name_of(encoder), type));
  std::int64_t vocab = 0;
  // All four must be positive numbers, but only vocab_size is used further on.
  for (const char* key : {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"}) {
    auto number = positive_int(value(key));
    if (!number) return std::unexpected(fmt::format("{}: metadata {} is missing or not a positive number",
                                                    name_of(encoder), key));
    if (std::string_view(key) == "vocab_size") vocab = *number;
  }
  // This key may be absent; it is refused only when present with a bad value.
  if (meta->contains("feat_dim") && !positive_int(value("feat_dim")))
    return std::unexpected(fmt::format("{}: metadata feat_dim is not a positive number", name_of(encoder)));
  const bool tdt = value("url").find("tdt") != std::string::npos;

  auto count = check_tokens(tokens);
  if (!count) return std::unexpected(count.error());
  // vocab_size leaves out the blank, so a value of 1024 calls for 1025 lines in tokens.txt.
  if (*count != vocab + 1)
    return std::unexpected(fmt::format("tokens.txt holds {} tokens, the encoder expects {}", *count, vocab + 1));

  auto width = first_output_last_dim(joiner);
  if (!width) return std::unexpected(width.error());
  if (!*width) return std::unexpected(fmt::format("{}: the output width is not fixed", name_of(joiner)));
  // With a vocab_size of 1024 the joiner must put out exactly 1025 values. A "tdt" model adds
  // duration scores after the tokens, so it needs more than 1025, for example 1030.
  if (tdt ? **width <= vocab + 1 : **width != vocab + 1)
    return std::unexpected(fmt::format("{}: output width {} does not fit {} tokens{}", name_of(joiner), **width,
                                       vocab + 1, tdt ? " and durations" : ""));
  return {};
}

}  // namespace transcribe::model_check
