/*
 * Builds the AES tables at compile time from GF(2^8) arithmetic and runs the AES-128 inverse
 * cipher over them in CBC mode. decrypt expands the key once per call and copies the ciphertext to
 * the end of the output vector. It then deciphers that copy in place, XOR-ing each block with the
 * ciphertext block before it. _decryptBlock runs the inverse rounds with the inverse S-box, the
 * inverse row shift and _inverseMixColumns. The default key comes from a build-time hexadecimal
 * string whose length is checked at compile time.
 */
#include "crypto/crypto.h"

#include <array>
#include <cstring>

#include "common/log.h"

namespace {

using Block = uint8_t[OCrypto::kBlockSize];

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, as FIPS-197 defines it.
constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Shift-and-add: for each set bit of b, the current a is XOR-ed in, and a is doubled with xtime
// each round. Example: multiply(0x57, 0x02) is xtime(0x57) = 0xAE.
constexpr uint8_t multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = xtime(a)) {
    if (b & 1) {
      product ^= a;
    }
  }
  return product;
}

// a^254, the multiplicative inverse (0 for 0).
constexpr uint8_t inverse(uint8_t a) {
  uint8_t result = 1;
  uint8_t power = a;
  // Square-and-multiply over the bits of 254. Every nonzero a has a^255 = 1, so a^254 is its
  // inverse, and 0 stays 0 because every product with 0 is 0.
  for (unsigned exponent = 254; exponent != 0; exponent >>= 1, power = multiply(power, power)) {
    if (exponent & 1) {
      result = multiply(result, power);
    }
  }
  return result;
}

// n is 1 to 4 here, so the right shift by 8 - n is always a valid shift.
constexpr uint8_t rotateLeft(uint8_t b, unsigned n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

// The S-box of FIPS-197 5.1.1 (the inverse followed by the affine
// transformation) and its inverse, built by the compiler from their
// definition rather than copied as 512 numbers.
constexpr std::array<uint8_t, 256> makeSBox() {
  std::array<uint8_t, 256> box{};
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t b = inverse(static_cast<uint8_t>(i));
    box[i] = static_cast<uint8_t>(b ^ rotateLeft(b, 1) ^ rotateLeft(b, 2) ^ rotateLeft(b, 3) ^ rotateLeft(b, 4) ^
                                  0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSBox = makeSBox();

constexpr std::array<uint8_t, 256> makeInverseSBox() {
  std::array<uint8_t, 256> box{};
  for (unsigned i = 0; i < 256; ++i) {
    // The S-box is a permutation, so each slot of the inverse is written exactly once.
    box[kSBox[i]] = static_cast<uint8_t>(i);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kInverseSBox = makeInverseSBox();

// Checks a few generated entries, so a mistake in the table arithmetic fails the build.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xed && kSBox[0xff] == 0x16);
static_assert(kInverseSBox[0x63] == 0x00 && kInverseSBox[0x00] == 0x52);

// Successive powers of x in GF(2^8): each is xtime of the one before, so 0x1b follows 0x80.
constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Ten rounds and 176 = 16 × 11 round-key bytes are the AES-128 sizes.
constexpr unsigned kRounds = 10;

void addRoundKey(Block block, const uint8_t* roundKeys, unsigned round) {
  for (unsigned i = 0; i < OCrypto::kBlockSize; ++i) {
    // Round r uses bytes 16 r to 16 r + 15 of the expanded key.
    block[i] ^= roundKeys[round * OCrypto::kBlockSize + i];
  }
}

// The state's byte in row r and column c is block[r + 4 c]; row r turns
// right by r places.
void inverseShiftRows(Block block) {
  Block shifted;
  for (unsigned row = 0; row < 4; ++row) {
    for (unsigned column = 0; column < 4; ++column) {
      // Example: in row 1 the byte in column 0 moves to column 1, and the byte in column 3 wraps
      // to column 0.
      shifted[row + 4 * ((column + row) % 4)] = block[row + 4 * column];
    }
  }
  // A separate buffer is needed because every destination byte is also the source of another byte.
  std::memcpy(block, shifted, OCrypto::kBlockSize);
}

void inverseSubBytes(Block block) {
  for (unsigned i = 0; i < OCrypto::kBlockSize; ++i) {
    block[i] = kInverseSBox[block[i]];
  }
}

constexpr uint8_t hexDigit(char c) {
  // (c | 0x20) folds 'A' to 'F' onto 'a' to 'f', so either case gives 10 to 15.
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr std::array<uint8_t, OCrypto::kBlockSize> parseKey(const char* hex) {
  std::array<uint8_t, OCrypto::kBlockSize> key{};
  for (unsigned i = 0; i < key.size(); ++i) {
    // Byte i comes from characters 2i (the high nibble) and 2i + 1 (the low nibble).
    key[i] = static_cast<uint8_t>(hexDigit(hex[2 * i]) << 4 | hexDigit(hex[2 * i + 1]));
  }
  return key;
}

// sizeof counts the literal's terminating NUL, hence the + 1.
static_assert(sizeof(QN_BUNDLE_KEY) == 2 * OCrypto::kBlockSize + 1, "QN_BUNDLE_KEY is 32 hexadecimal digits");
constexpr std::array<uint8_t, OCrypto::kBlockSize> kDefaultKey = parseKey(QN_BUNDLE_KEY);

}  // namespace

const uint8_t* OCrypto::defaultKey() { return kDefaultKey.data(); }

bool OCrypto::decrypt(const uint8_t* data, unsigned size, const uint8_t* key, std::vector<uint8_t>& out,
                      bool removePadding) {
  if (size % kBlockSize != 0) {
    OLOG_ERROR("Data size should be multiple of block length!");
    return false;
  }
  uint8_t roundKeys[kRoundKeysSize];
  _expandKey(roundKeys, key != nullptr ? key : kDefaultKey.data());

  // Existing contents of out are kept; only the appended region is deciphered and later trimmed.
  const std::size_t start = out.size();
  out.resize(start + size);
  // With no new bytes there is nothing to decipher. Returning here also keeps the padding step
  // away from out.back(), which would belong to earlier contents.
  if (size == 0) {
    return true;
  }
  std::memcpy(out.data() + start, data, size);

  // previous starts at zero, so the first block is XOR-ed with zeros.
  Block previous = {};
  for (std::size_t offset = start; offset < out.size(); offset += kBlockSize) {
    uint8_t* block = out.data() + offset;
    Block cipher;
    // The ciphertext is saved before the block is overwritten, because the next block is chained
    // to it.
    std::memcpy(cipher, block, kBlockSize);
    _decryptBlock(block, roundKeys);
    for (unsigned i = 0; i < kBlockSize; ++i) {
      block[i] ^= previous[i];
    }
    std::memcpy(previous, cipher, kBlockSize);
  }

  if (removePadding) {
    // Example: a last byte of 4 over 32 appended bytes drops 4 bytes. A last byte of 40 exceeds
    // 32, so nothing is removed.
    unsigned padding = out.back();
    // Only bytes this call appended may go, and a padding is never empty.
    if (padding == 0 || padding > size) {
      OLOG_ERROR("Padding of %u bytes does not fit %u deciphered bytes; nothing removed", padding, size);
    } else {
      out.resize(out.size() - padding);
    }
  }
  return true;
}

void OCrypto::_expandKey(uint8_t roundKeys[kRoundKeysSize], const uint8_t key[kBlockSize]) {
  std::memcpy(roundKeys, key, kBlockSize);
  // Fills words 4 to 43. Each word is the word four places back XOR-ed with a transform of the
  // word before it.
  for (unsigned word = 4; word < kRoundKeysSize / 4; ++word) {
    uint8_t temp[4];
    std::memcpy(temp, roundKeys + 4 * (word - 1), 4);
    if (word % 4 == 0) {
      // RotWord, SubWord, then the round constant.
      uint8_t first = temp[0];
      // RotWord moves each byte one place left, so temp[0] takes the S-box value of the old
      // temp[1]. The round constant touches only this first byte: word 4 uses 0x01 and word 8 uses
      // 0x02.
      temp[0] = static_cast<uint8_t>(kSBox[temp[1]] ^ kRoundConstants[word / 4 - 1]);
      temp[1] = kSBox[temp[2]];
      temp[2] = kSBox[temp[3]];
      temp[3] = kSBox[first];
    }
    for (unsigned i = 0; i < 4; ++i) {
      roundKeys[4 * word + i] = roundKeys[4 * (word - 4) + i] ^ temp[i];
    }
  }
}

void OCrypto::_decryptBlock(uint8_t block[kBlockSize], const uint8_t roundKeys[kRoundKeysSize]) {
  // Round keys are applied from the last one (10) back to the first (0).
  addRoundKey(block, roundKeys, kRounds);
  for (unsigned round = kRounds - 1; round >= 1; --round) {
    inverseShiftRows(block);
    inverseSubBytes(block);
    // In each middle round AddRoundKey comes before the inverse MixColumns, as in the plain
    // inverse cipher. The round keys therefore need no inverse MixColumns of their own.
    addRoundKey(block, roundKeys, round);
    _inverseMixColumns(block);
  }
  inverseShiftRows(block);
  inverseSubBytes(block);
  addRoundKey(block, roundKeys, 0);
}

void OCrypto::_inverseMixColumns(uint8_t block[kBlockSize]) {
  for (unsigned column = 0; column < 4; ++column) {
    uint8_t* a = block + 4 * column;
    // All four bytes are copied first because every output byte reads every input byte of its
    // column. Each row of coefficients is the row above turned one place right.
    uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    a[0] = multiply(a0, 0x0e) ^ multiply(a1, 0x0b) ^ multiply(a2, 0x0d) ^ multiply(a3, 0x09);
    a[1] = multiply(a0, 0x09) ^ multiply(a1, 0x0e) ^ multiply(a2, 0x0b) ^ multiply(a3, 0x0d);
    a[2] = multiply(a0, 0x0d) ^ multiply(a1, 0x09) ^ multiply(a2, 0x0e) ^ multiply(a3, 0x0b);
    a[3] = multiply(a0, 0x0b) ^ multiply(a1, 0x0d) ^ multiply(a2, 0x09) ^ multiply(a3, 0x0e);
  }
}
