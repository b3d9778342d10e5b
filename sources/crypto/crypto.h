#pragma once
// AES-128 decryption (the inverse cipher of FIPS-197) in CBC mode with an
// all-zero initialisation vector. The program only ever deciphers; its
// bundles are enciphered by a standard tool (scripts/make-bundle).
//
// Stateless: the round keys live on the stack of each call, so any thread
// may decipher at any time.

#include <cstdint>
#include <vector>

class OCrypto {
 public:
  static constexpr unsigned kBlockSize = 16;
  static constexpr unsigned kRoundKeysSize = 176;

  // Appends the plaintext of `size` bytes of ciphertext to `out`. A null key
  // selects defaultKey(). With removePadding the PKCS#7 padding at the end
  // is dropped: as many bytes as the last byte says (not checked further).
  // A padding value that cannot be one (0, or more than this call appended)
  // is logged and removes nothing. False, with `out` unchanged, when `size`
  // is not a multiple of 16.
  [[nodiscard]] static bool decrypt(const uint8_t* data, unsigned size, const uint8_t* key,
                                    std::vector<uint8_t>& out, bool removePadding);

  // The 16 bytes of the build setting QN_BUNDLE_KEY.
  static const uint8_t* defaultKey();

  static void _expandKey(uint8_t roundKeys[kRoundKeysSize], const uint8_t key[kBlockSize]);
  static void _decryptBlock(uint8_t block[kBlockSize], const uint8_t roundKeys[kRoundKeysSize]);
  static void _inverseMixColumns(uint8_t block[kBlockSize]);
};
