#pragma once
// The Huffman code in which HPACK may write a header string. Most clients
// use it for short strings only when it saves bytes; some use it for every
// string, and bytes it codes long (most punctuation, every byte above 0x7f)
// then take up to four times their length on the wire. A string is judged by
// what it decodes to, so the server decodes such strings itself where the
// HTTP/2 library would refuse their coded length (see HeaderGuard).
//
// The code is canonical: the codes of one length are consecutive numbers in
// the order of their symbols, each length's first code following the last of
// the length before. So the length of each symbol's code defines it.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::grpc_server::transport::hpack_huffman {

// The symbol that ends a string; no valid string holds it, and the padding
// after a string's last symbol is the start of its code.
inline constexpr unsigned EOS = 256;

struct Code {
  // The code, in the low `length` bits, most significant first on the wire.
  uint32_t bits;
  unsigned length;
};

// The code of a byte (0-255), or of EOS.
Code code_of(unsigned symbol);

// Decodes one string as its coded bytes arrive.
class Decoder {
 public:
  // Appends to `out` the bytes that `coded` completes; false once the string
  // has held EOS, which makes it invalid.
  bool feed(std::string_view coded, std::string& out);
  // Whether the string may end here: no EOS, and what follows its last
  // symbol is fewer than 8 bits, all ones.
  bool complete() const { return !failed_ && pending_bits_ < 8 && ones_only_; }

 private:
  // Where the bits since the last symbol lead in the code's tree.
  uint16_t node_ = 0;
  unsigned pending_bits_ = 0;
  bool ones_only_ = true;
  bool failed_ = false;
};

}  // namespace corvane::grpc_server::transport::hpack_huffman
