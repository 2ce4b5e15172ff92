#!/usr/bin/env python3
"""Writes tiny llama-architecture GGUF models for the repair helper's tests.

The models are not trained: their weights are built so that greedy decoding
follows a fixed chain of tokens whatever the prompt says. Every token of the
chain has its own one-hot "state" direction in the embedding; every other
token shares state 0. The output matrix maps each state to the token that
follows it, and the attention and feed-forward blocks only add a tiny,
deterministic perturbation, so the whole transformer still runs (and costs
what a real one of its shape costs) while the next token depends only on the
last one.

Variants:
  hello      " Hello" then the two bytes of "é", then <|im_end|>
  eos        <|im_end|> at once (an empty reply)
  endless    " la" for ever (never ends its turn)
  long       a chain of --chain distinct tokens, then <|im_end|> (benchmarks)
  notemplate like hello, without a chat template

Usage: make_tiny_gguf.py VARIANT OUTPUT [--chain N] [--layers N] [--words-from FILE]...
Standard library only.
"""

import argparse
import array
import os
import re
import struct
import sys

GGUF_MAGIC = b"GGUF"
GGUF_VERSION = 3
ALIGNMENT = 32

# Value types of the key-value section.
T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY = 4, 5, 6, 7, 8, 9
# Tensor element type.
GGML_F32 = 0
# Token kinds of tokenizer.ggml.token_type.
TOK_NORMAL, TOK_UNKNOWN, TOK_CONTROL, TOK_BYTE = 1, 2, 3, 6

CHATML = (
    "{% for message in messages %}"
    "{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n'}}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
)

SPACE = "\u2581"  # the tokenizer's word-start marker


class Rng:
    """xorshift64*: the same weights on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed or 0x9E3779B97F4A7C15

    def next_unit(self):
        x = self.state
        x ^= (x >> 12)
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= (x >> 27)
        self.state = x
        y = (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF
        return (y >> 11) / float(1 << 53) * 2.0 - 1.0  # in [-1, 1)


def words_of(paths):
    """The words (two letters or more) of the given text files, once each, in a stable order."""
    found = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            found.update(re.findall(r"[A-Za-z]{2,}", f.read()))
    return sorted(found)


def build_vocab(chain_len, words=()):
    tokens, types = [], []

    def add(text, kind):
        tokens.append(text)
        types.append(kind)
        return len(tokens) - 1

    ids = {}
    ids["unk"] = add("<unk>", TOK_UNKNOWN)
    ids["bos"] = add("<s>", TOK_CONTROL)
    ids["eos"] = add("</s>", TOK_CONTROL)
    ids["im_start"] = add("<|im_start|>", TOK_CONTROL)
    ids["im_end"] = add("<|im_end|>", TOK_CONTROL)
    byte_ids = [add("<0x%02X>" % b, TOK_BYTE) for b in range(256)]
    add(SPACE, TOK_NORMAL)
    for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789":
        add(c, TOK_NORMAL)
    ids["hello"] = add(SPACE + "Hello", TOK_NORMAL)
    ids["la"] = add(SPACE + "la", TOK_NORMAL)
    chain_ids = [add("%sw%d" % (SPACE, i), TOK_NORMAL) for i in range(chain_len)]
    # Every left part of each known word, so the tokenizer can grow a word
    # from its first letter into one token, as a real vocabulary would: a
    # prompt of those words costs a few hundred tokens, not one per letter.
    known = set(tokens)
    for word in words:
        for end in range(2, len(word) + 1):
            for piece in (SPACE + word[:end], word[:end]):
                if piece not in known:
                    known.add(piece)
                    add(piece, TOK_NORMAL)
    return tokens, types, ids, byte_ids, chain_ids


def next_token_chain(variant, ids, byte_ids, chain_ids):
    """The sequence of generated tokens; the last one repeats for ever."""
    if variant in ("hello", "notemplate"):
        return [ids["hello"], byte_ids[0xC3], byte_ids[0xA9], ids["im_end"]]
    if variant == "eos":
        return [ids["im_end"]]
    if variant == "endless":
        return [ids["la"]]
    if variant == "long":
        return chain_ids + [ids["im_end"]]
    raise SystemExit("unknown variant: " + variant)


class Writer:
    def __init__(self):
        self.kv = []
        self.tensors = []  # (name, dims (innermost first), array('f'))

    @staticmethod
    def _str(text):
        raw = text.encode("utf-8")
        return struct.pack("<Q", len(raw)) + raw

    def add_u32(self, key, value):
        self.kv.append(self._str(key) + struct.pack("<II", T_UINT32, value))

    def add_f32(self, key, value):
        self.kv.append(self._str(key) + struct.pack("<If", T_FLOAT32, value))

    def add_bool(self, key, value):
        self.kv.append(self._str(key) + struct.pack("<IB", T_BOOL, 1 if value else 0))

    def add_string(self, key, value):
        self.kv.append(self._str(key) + struct.pack("<I", T_STRING) + self._str(value))

    def add_array(self, key, elem_type, values):
        body = struct.pack("<IIQ", T_ARRAY, elem_type, len(values))
        if elem_type == T_STRING:
            body += b"".join(self._str(v) for v in values)
        elif elem_type == T_FLOAT32:
            body += struct.pack("<%df" % len(values), *values)
        elif elem_type == T_INT32:
            body += struct.pack("<%di" % len(values), *values)
        else:
            raise ValueError("array element type not supported here")
        self.kv.append(self._str(key) + body)

    def add_tensor(self, name, dims, data):
        count = 1
        for d in dims:
            count *= d
        assert len(data) == count, name
        self.tensors.append((name, dims, data))

    def write(self, path):
        def pad(n):
            return (ALIGNMENT - n % ALIGNMENT) % ALIGNMENT

        header = GGUF_MAGIC + struct.pack("<IQQ", GGUF_VERSION, len(self.tensors), len(self.kv))
        infos = b""
        offset = 0
        blobs = []
        for name, dims, data in self.tensors:
            infos += self._str(name) + struct.pack("<I", len(dims))
            infos += b"".join(struct.pack("<Q", d) for d in dims)
            infos += struct.pack("<IQ", GGML_F32, offset)
            blob = data.tobytes() if sys.byteorder == "little" else _swapped(data)
            blobs.append(blob + b"\0" * pad(len(blob)))
            offset += len(blobs[-1])
        head = header + b"".join(self.kv) + infos
        head += b"\0" * pad(len(head))
        tmp = path + ".tmp"
        with open(tmp, "wb") as out:
            out.write(head)
            for blob in blobs:
                out.write(blob)
            out.flush()
            os.fsync(out.fileno())
        os.replace(tmp, path)


def _swapped(data):
    copy = array.array("f", data)
    copy.byteswap()
    return copy.tobytes()


def noise(rng, count, scale):
    return array.array("f", (rng.next_unit() * scale for _ in range(count)))


def make_model(variant, path, chain_len, n_layer, words=()):
    tokens, types, ids, byte_ids, chain_ids = build_vocab(chain_len if variant == "long" else 0, words)
    n_vocab = len(tokens)
    chain = next_token_chain(variant, ids, byte_ids, chain_ids)
    n_state = len(chain)
    n_embd = max(32, ((n_state + 1 + 31) // 32) * 32)
    n_head = 4
    n_head_kv = 2
    head_dim = n_embd // n_head
    n_ff = 2 * n_embd
    rng = Rng(0x5EED + len(variant))

    w = Writer()
    w.add_string("general.architecture", "llama")
    w.add_string("general.name", "murrelet-tiny-" + variant)
    w.add_u32("general.alignment", ALIGNMENT)
    w.add_u32("llama.context_length", 4096)
    w.add_u32("llama.embedding_length", n_embd)
    w.add_u32("llama.block_count", n_layer)
    w.add_u32("llama.feed_forward_length", n_ff)
    w.add_u32("llama.attention.head_count", n_head)
    w.add_u32("llama.attention.head_count_kv", n_head_kv)
    w.add_u32("llama.rope.dimension_count", head_dim)
    w.add_f32("llama.rope.freq_base", 10000.0)
    w.add_f32("llama.attention.layer_norm_rms_epsilon", 1e-5)
    w.add_u32("llama.vocab_size", n_vocab)
    w.add_string("tokenizer.ggml.model", "llama")
    w.add_array("tokenizer.ggml.tokens", T_STRING, tokens)
    w.add_array("tokenizer.ggml.scores", T_FLOAT32, [0.0 if t != TOK_NORMAL else -float(i) for i, t in enumerate(types)])
    w.add_array("tokenizer.ggml.token_type", T_INT32, types)
    w.add_u32("tokenizer.ggml.unknown_token_id", ids["unk"])
    w.add_u32("tokenizer.ggml.bos_token_id", ids["bos"])
    w.add_u32("tokenizer.ggml.eos_token_id", ids["im_end"])
    w.add_bool("tokenizer.ggml.add_bos_token", False)
    if variant != "notemplate":
        w.add_string("tokenizer.chat_template", CHATML)

    # State of each token: the chain's tokens 1..n, everything else 0. The
    # chain's last token (an end of turn, or the endless loop's only token)
    # needs no state of its own when nothing follows it.
    state_of = {}
    for position, token in enumerate(chain):
        state_of.setdefault(token, position + 1)
    follows = {0: chain[0]}
    for position in range(len(chain) - 1):
        follows[state_of[chain[position]]] = chain[position + 1]
    if variant == "endless":
        follows[state_of[chain[0]]] = chain[0]

    embed = noise(rng, n_embd * n_vocab, 0.01)
    for token in range(n_vocab):
        embed[token * n_embd + state_of.get(token, 0)] += 1.0
    output = noise(rng, n_embd * n_vocab, 0.01)
    for state, token in follows.items():
        output[token * n_embd + state] += 1.0

    ones = array.array("f", [1.0] * n_embd)
    w.add_tensor("token_embd.weight", [n_embd, n_vocab], embed)
    w.add_tensor("output_norm.weight", [n_embd], ones)
    w.add_tensor("output.weight", [n_embd, n_vocab], output)
    kv_dim = head_dim * n_head_kv
    for layer in range(n_layer):
        p = "blk.%d." % layer
        w.add_tensor(p + "attn_norm.weight", [n_embd], ones)
        w.add_tensor(p + "attn_q.weight", [n_embd, n_embd], noise(rng, n_embd * n_embd, 0.2))
        w.add_tensor(p + "attn_k.weight", [n_embd, kv_dim], noise(rng, n_embd * kv_dim, 0.2))
        w.add_tensor(p + "attn_v.weight", [n_embd, kv_dim], noise(rng, n_embd * kv_dim, 0.2))
        w.add_tensor(p + "attn_output.weight", [n_embd, n_embd], noise(rng, n_embd * n_embd, 0.001))
        w.add_tensor(p + "ffn_norm.weight", [n_embd], ones)
        w.add_tensor(p + "ffn_gate.weight", [n_embd, n_ff], noise(rng, n_embd * n_ff, 0.2))
        w.add_tensor(p + "ffn_up.weight", [n_embd, n_ff], noise(rng, n_embd * n_ff, 0.2))
        w.add_tensor(p + "ffn_down.weight", [n_ff, n_embd], noise(rng, n_ff * n_embd, 0.001))
    w.write(path)


def main():
    parser = argparse.ArgumentParser(description="Write a tiny llama GGUF test model.")
    parser.add_argument("variant", choices=["hello", "eos", "endless", "long", "notemplate"])
    parser.add_argument("output")
    parser.add_argument("--chain", type=int, default=200, help="chain length of the long variant")
    parser.add_argument("--layers", type=int, default=2)
    parser.add_argument("--words-from", action="append", default=[], metavar="FILE",
                        help="give the words of FILE tokens of their own (repeatable)")
    args = parser.parse_args()
    make_model(args.variant, args.output, args.chain, args.layers, words_of(args.words_from))


if __name__ == "__main__":
    main()
