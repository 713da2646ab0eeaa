/*
 * Builds, on first use, the canonical code of each symbol from its length and a binary tree to
 * decode by, then decodes a string bit by bit by walking that tree. code_of reads the built codes.
 * Decoder::feed resumes from the node where its last call stopped, so a string may arrive in any
 * number of pieces. A byte is appended at each leaf, and the walk returns to the root. The bits
 * since the last symbol, and whether they were all ones, are kept for complete() to judge the
 * padding.
 */
#include "grpc/transport/hpack_huffman.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace corvane::grpc_server::transport::hpack_huffman {
namespace {

// The 256 byte values plus EOS.
constexpr unsigned SYMBOLS = 257;

// The length of each symbol's code, bytes 0 to 255, then EOS.
constexpr std::array<uint8_t, SYMBOLS> CODE_LENGTHS = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28,  // 0-15
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28,  // 16-31
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,   // 32-47
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10,  // 48-63
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,   // 64-79
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,   // 80-95
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,   // 96-111
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28,  // 112-127
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,  // 128-143
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24,  // 144-159
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23,  // 160-175
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,  // 176-191
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25,  // 192-207
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27,  // 208-223
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,  // 224-239
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,  // 240-255
    30,                                                              // EOS
};

struct Table {
  std::array<Code, SYMBOLS> codes{};
  // The code's tree: for each inner node, where a 0 and a 1 lead; an entry
  // at or above LEAF is the symbol (entry - LEAF) whose code ends there.
  static constexpr uint16_t LEAF = 0x8000;
  // Index 0 is the root; an entry of 0 marks a branch not yet made, since the root is never a
  // child.
  std::array<std::array<uint16_t, 2>, SYMBOLS - 1> tree{};

  Table() {
    std::array<uint16_t, SYMBOLS> order{};
    std::iota(order.begin(), order.end(), uint16_t{0});
    // A stable sort keeps symbols of equal length in symbol order, which a canonical code needs
    // for consecutive codes of one length.
    std::stable_sort(order.begin(), order.end(),
                     [](uint16_t a, uint16_t b) { return CODE_LENGTHS[a] < CODE_LENGTHS[b]; });
    uint32_t next = 0;
    // Starting at the shortest length makes the first shift zero, so the first code is all zeros.
    unsigned length = CODE_LENGTHS[order[0]];
    for (const uint16_t symbol : order) {
      // A longer length appends zeros: if the last 5-bit code was 00111, next is 01000, and at 6
      // bits it becomes 010000.
      next <<= CODE_LENGTHS[symbol] - length;
      length = CODE_LENGTHS[symbol];
      codes[symbol] = {next++, length};
    }
    uint16_t nodes = 1;
    for (uint16_t symbol = 0; symbol < SYMBOLS; ++symbol) {
      uint16_t node = 0;
      // Bits run from the most significant, as on the wire, from length-1 down to 0.
      for (unsigned bit = codes[symbol].length; bit-- > 0;) {
        uint16_t& child = tree[node][(codes[symbol].bits >> bit) & 1];
        if (bit == 0) {
          child = static_cast<uint16_t>(LEAF + symbol);
        } else {
          // Inner nodes are numbered in the order they are first needed.
          if (child == 0) child = nodes++;
          node = child;
        }
      }
    }
  }
};

const Table& table() {
  // A function-local static, built once on the first call even across threads.
  static const Table built;
  return built;
}

}  // namespace

// Any symbol above EOS is given EOS's code.
Code code_of(unsigned symbol) { return table().codes[std::min(symbol, EOS)]; }

bool Decoder::feed(std::string_view coded, std::string& out) {
  // Once a string has held EOS, every later call refuses it.
  if (failed_) return false;
  const auto& tree = table().tree;
  for (const char c : coded) {
    const auto byte = static_cast<uint8_t>(c);
    for (int shift = 7; shift >= 0; --shift) {
      const unsigned bit = (byte >> shift) & 1;
      const uint16_t next = tree[node_][bit];
      // Still inside a code: the bits are counted, and tracked for being all ones, for complete().
      if (next < Table::LEAF) {
        node_ = next;
        ++pending_bits_;
        ones_only_ = ones_only_ && bit == 1;
        continue;
      }
      const unsigned symbol = next - Table::LEAF;
      if (symbol == EOS) {
        failed_ = true;
        return false;
      }
      out += static_cast<char>(symbol);
      // Back at the root for the next symbol.
      node_ = 0;
      pending_bits_ = 0;
      ones_only_ = true;
    }
  }
  return true;
}

}  // namespace corvane::grpc_server::transport::hpack_huffman
