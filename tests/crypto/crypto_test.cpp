#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "support/log_capture.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

std::vector<uint8_t> decrypted(const std::string& cipherHex, const std::string& keyHex, bool removePadding,
                               bool* ok = nullptr) {
  std::vector<uint8_t> cipher = fromHex(cipherHex);
  std::vector<uint8_t> key = fromHex(keyHex);
  std::vector<uint8_t> out;
  bool result = OCrypto::decrypt(cipher.data(), static_cast<unsigned>(cipher.size()), key.data(), out, removePadding);
  if (ok) {
    *ok = result;
  }
  return out;
}

// The key of the examples in FIPS-197 appendix B and SP 800-38A.
const std::string kExampleKey = "2b7e151628aed2a6abf7158809cf4f3c";

TEST(Crypto, KeyExpansionGivesTheLastRoundKeyOfFips197) {
  std::vector<uint8_t> key = fromHex(kExampleKey);
  uint8_t roundKeys[OCrypto::kRoundKeysSize];
  OCrypto::_expandKey(roundKeys, key.data());
  EXPECT_EQ(toHex({roundKeys, roundKeys + 16}), kExampleKey);
  EXPECT_EQ(toHex({roundKeys + 16, roundKeys + 32}), "a0fafe1788542cb123a339392a6c7605");
  EXPECT_EQ(toHex({roundKeys + 160, roundKeys + 176}), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

TEST(Crypto, InverseMixColumnsUndoesTheMixColumnsExample) {
  // MixColumns turns the column db 13 53 45 into 8e 4d a1 bc.
  std::vector<uint8_t> block = fromHex("8e4da1bc" "9fdc589d" "01010101" "c6c6c6c6");
  OCrypto::_inverseMixColumns(block.data());
  EXPECT_EQ(toHex(block), "db135345" "f20a225c" "01010101" "c6c6c6c6");
}

TEST(Crypto, SingleBlocksDecipherToTheFips197Plaintexts) {
  struct Case {
    const char* key;
    const char* cipher;
    const char* plain;
  } cases[] = {
      // Appendix C.1, AES-128.
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", "00112233445566778899aabbccddeeff"},
      // Appendix B, the cipher example.
      {"2b7e151628aed2a6abf7158809cf4f3c", "3925841d02dc09fbdc118597196a0b32", "3243f6a8885a308d313198a2e0370734"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(toHex(decrypted(c.cipher, c.key, false, &ok)), c.plain) << c.cipher;
    EXPECT_TRUE(ok);
  }
}

TEST(Crypto, CbcChainsEachBlockToThePreviousCiphertext) {
  // SP 800-38A F.2.2 (CBC-AES128.Decrypt) was made with the vector
  // 000102...0f; deciphered from a zero vector its first block comes out
  // XORed with that vector, and the second block is the standard one.
  EXPECT_EQ(toHex(decrypted("7649abac8119b246cee98e9b12e9197d"
                            "5086cb9b507219ee95db113a917678b2",
                            kExampleKey, false)),
            "6bc0bce12a459991e134741a7f9e1925"
            "ae2d8a571e03ac9c9eb76fac45af8e51");
  // Made by openssl enc -aes-128-cbc -nopad with a zero vector.
  std::vector<uint8_t> plain =
      decrypted("de462a6b2319bec8412ebff1ba5b35934b5c3ba17413f534cfe45c1c7425ceb5", kExampleKey, false);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "Sixteen byte blkand another one!");
}

TEST(Crypto, PaddingIsRemovedByTheValueOfTheLastByte) {
  struct Case {
    const char* cipher;
    std::string plain;
    bool logged;
  } cases[] = {
      // "abcdefghijkl" and four bytes of 4 (openssl's own padding).
      {"437f75e9e16d1f671a43483c764a2ffc", "abcdefghijkl", false},
      // Sixteen letters and a whole block of 16.
      {"61b7dd4882e7e3bfc7d4434f3cea61df28c834d0762df01d6869b7566000c3f4", "abcdefghijklmnop", false},
      // A last byte of 0 or of more than was deciphered cannot be padding.
      {"d9eaf268077dc48147e5edee5ed769ff", std::string(15, 'a') + '\0', true},
      {"7fb2fca8f4d5ee48a340adf6ac7be960", std::string(15, 'a') + '\x11', true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<uint8_t> plain = decrypted(c.cipher, kExampleKey, true);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.plain) << c.cipher;
    EXPECT_EQ(log.contains("nothing removed"), c.logged) << c.cipher;
  }
}

TEST(Crypto, PaddingNeverReachesBytesThatWereAlreadyThere) {
  // One block ending in 17 behind 16 bytes the caller had: the padding is
  // larger than what this call added, so nothing goes.
  std::vector<uint8_t> cipher = fromHex("7fb2fca8f4d5ee48a340adf6ac7be960");
  std::vector<uint8_t> key = fromHex(kExampleKey);
  std::vector<uint8_t> out(16, 'x');
  LogCapture log;
  EXPECT_TRUE(OCrypto::decrypt(cipher.data(), 16, key.data(), out, true));
  EXPECT_EQ(out.size(), 32u);
}

TEST(Crypto, AppendsBehindWhatTheOutputHeld) {
  std::vector<uint8_t> cipher = fromHex("437f75e9e16d1f671a43483c764a2ffc");
  std::vector<uint8_t> key = fromHex(kExampleKey);
  std::vector<uint8_t> out = {'>', '>'};
  EXPECT_TRUE(OCrypto::decrypt(cipher.data(), 16, key.data(), out, true));
  EXPECT_EQ(std::string(out.begin(), out.end()), ">>abcdefghijkl");
}

TEST(Crypto, SizesThatAreNoMultipleOfTheBlockFailAndChangeNothing) {
  std::vector<uint8_t> data(17, 0x41);
  for (unsigned size : {15u, 17u, 1u}) {
    LogCapture log;
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(OCrypto::decrypt(data.data(), size, nullptr, out, true)) << size;
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(log.contains("Data size should be multiple of block length!"));
  }
}

TEST(Crypto, NothingToDecipherSucceedsAndAddsNothing) {
  for (bool removePadding : {false, true}) {
    LogCapture log;
    std::vector<uint8_t> out;
    EXPECT_TRUE(OCrypto::decrypt(nullptr, 0, nullptr, out, removePadding));
    EXPECT_TRUE(out.empty());
    std::vector<uint8_t> kept = {7};
    EXPECT_TRUE(OCrypto::decrypt(nullptr, 0, nullptr, kept, removePadding));
    EXPECT_EQ(kept, std::vector<uint8_t>{7});
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(Crypto, ANullKeyIsTheDefaultKey) {
  std::vector<uint8_t> cipher = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a" "3925841d02dc09fbdc118597196a0b32");
  std::vector<uint8_t> withNull, withDefault;
  EXPECT_TRUE(OCrypto::decrypt(cipher.data(), 32, nullptr, withNull, false));
  EXPECT_TRUE(OCrypto::decrypt(cipher.data(), 32, OCrypto::defaultKey(), withDefault, false));
  EXPECT_EQ(withNull, withDefault);
}

}  // namespace
