#pragma once
// FNV-1a 64: a quick hash that stays the same across runs and machines, for
// names made from text and for checks of what this program wrote itself.
// It is no defence against a collision made on purpose.

#include <cstdint>
#include <string_view>

class OHash {
 public:
  static constexpr uint64_t kFnv1a64Start = 14695981039346656037ull;

  // `hash` goes on from the hash of the bytes before, for bytes read in
  // pieces.
  static constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t hash = kFnv1a64Start) {
    for (char c : bytes) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
  }
};
