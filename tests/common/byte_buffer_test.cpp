/*
 * Tests OByteBuffer, OByteWriter and OByteReader together. Each buffer starts with 24 bytes kept
 * inline; a write that does not fit moves it to the heap with a capacity of bytes used plus the
 * larger of bytes used and bytes asked for. A writer appends from a start offset and counts what
 * it wrote. A reader, bounded by that count, takes back fixed-size values and strings stored as a
 * four-byte little-endian length and their bytes. Short or overlong input makes a read fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"

namespace {

// Only the bytes the writer counts: the buffer's capacity can run past them.
std::vector<uint8_t> bytesOf(const OByteBuffer& buffer, const OByteWriter& writer) {
  return {buffer.data(), buffer.data() + writer.size()};
}

// Bytes 1, 2, 3 and on (the 256th wraps to 0), so a byte copied to the wrong place shows.
std::vector<uint8_t> counting(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i + 1);
  }
  return bytes;
}

// Trace of {10, 20}: 10 bytes fit inline, then 30 do not fit in 24, so the buffer moves to the
// heap with 10 + max(10, 20) = 30. A write of 0 leaves it inline at 24.
TEST(ByteBuffer, InlineUntilItOutgrowsItsBytes) {
  struct Case {
    std::vector<unsigned> writes;
    bool inlineAfter;
    std::size_t capacity;
  } cases[] = {
      {{24}, true, 24},
      {{24, 1}, false, 48},  // 24 used + max(24, 1)
      {{100}, false, 100},   // 0 used + max(0, 100)
      {{10, 20}, false, 30},  // 10 used + max(10, 20)
      {{20, 20}, false, 40},
      {{25, 1}, false, 50},  // 25 used + max(25, 1)
      {{0}, true, 24},
  };
  for (const auto& c : cases) {
    OByteBuffer buffer;
    OByteWriter writer(buffer);
    std::vector<uint8_t> expected;
    for (unsigned size : c.writes) {
      auto bytes = counting(size);
      EXPECT_TRUE(writer.write(bytes.data(), size));
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(buffer.isInline(), c.inlineAfter) << c.writes.size();
    EXPECT_EQ(buffer.capacity(), c.capacity) << c.writes[0];
    EXPECT_EQ(bytesOf(buffer, writer), expected);
  }
}

// A writer made after the bytes an earlier one wrote appends to them, also
// when that moves them to the heap.
TEST(ByteBuffer, AWriterCanGoOnAfterEarlierBytes) {
  OByteBuffer buffer;
  auto first = counting(20);
  // A writer that is only a temporary still leaves its 20 bytes in the buffer.
  OByteWriter(buffer).write(first.data(), 20);
  // Starts at offset 20: 20 + 10 = 30 exceeds the 24 inline bytes, so the buffer moves out.
  OByteWriter more(buffer, 20);
  auto second = counting(10);
  more.write(second.data(), 10);
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.capacity(), 40u);  // 20 used + max(20, 10)
  EXPECT_EQ(more.size(), 30u);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(bytesOf(buffer, more), first);
}

TEST(ByteBuffer, ManySmallWritesKeepEveryByte) {
  OByteBuffer buffer;
  OByteWriter writer(buffer);
  // 1000 four-byte values, 4000 bytes in all, force several growths, each of which must carry the
  // earlier bytes along.
  for (uint32_t i = 0; i < 1000; ++i) {
    writer.write(&i, sizeof(i));
  }
  // Bounded by the writer's position, not by the capacity, so the reader ends exactly after the
  // last value.
  OByteReader reader(buffer.data(), writer.pos());
  for (uint32_t i = 0; i < 1000; ++i) {
    uint32_t value = 0;
    ASSERT_TRUE(reader.readValue(value));
    ASSERT_EQ(value, i);
  }
  EXPECT_EQ(reader.left(), 0u);
}

TEST(ByteBuffer, StringsAreALittleEndianLengthAndTheirBytes) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"abc", {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"", {0, 0, 0, 0}},
      {std::string("a\0b", 3), {3, 0, 0, 0, 'a', 0, 'b'}},
  };
  for (const auto& c : cases) {
    OByteBuffer buffer;
    OByteWriter writer(buffer);
    EXPECT_TRUE(writer.writeString(c.text));
    EXPECT_EQ(bytesOf(buffer, writer), c.bytes);
    bool ok = false;
    OByteReader reader(buffer.data(), writer.pos());
    EXPECT_EQ(reader.readString(&ok), c.text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(reader.left(), 0u);
  }
  OByteBuffer buffer;
  OByteWriter writer(buffer);
  // The length argument cuts the text: only "xyz" is written, and its length is 3.
  EXPECT_TRUE(writer.writeString("xyz!", 3));
  EXPECT_EQ(bytesOf(buffer, writer), (std::vector<uint8_t>{3, 0, 0, 0, 'x', 'y', 'z'}));
}

TEST(ByteBuffer, MixedValuesReadBackInOrder) {
  OByteBuffer buffer;
  OByteWriter writer(buffer);
  int64_t big = -1234567890123;
  double real = 2.5;
  bool flag = true;
  uint8_t tag = 7;
  writer.write(&tag, 1);
  writer.write(&big, sizeof(big));
  writer.writeString(std::string(40, 'q'));
  writer.write(&real, sizeof(real));
  writer.write(&flag, sizeof(flag));
  // 62 bytes: bools and doubles take their own size and no padding, and the string adds its 4-byte
  // length.
  EXPECT_EQ(writer.size(), 1u + 8 + 4 + 40 + 8 + 1);

  OByteReader reader(buffer.data(), writer.pos());
  uint8_t tagOut = 0;
  int64_t bigOut = 0;
  double realOut = 0;
  bool flagOut = false;
  std::string text;
  EXPECT_TRUE(reader.readValue(tagOut));
  EXPECT_TRUE(reader.readValue(bigOut));
  EXPECT_TRUE(reader.appendString(text));
  EXPECT_TRUE(reader.readValue(realOut));
  EXPECT_TRUE(reader.readValue(flagOut));
  EXPECT_EQ(tagOut, 7);
  EXPECT_EQ(bigOut, big);
  EXPECT_EQ(text, std::string(40, 'q'));
  EXPECT_EQ(realOut, 2.5);
  EXPECT_TRUE(flagOut);
  // Every byte was read, so one more value fails.
  EXPECT_FALSE(reader.readValue(tagOut));
}

TEST(ByteBuffer, ShortReadsFailWithoutReadingPastTheEnd) {
  const uint8_t abc[] = {3, 0, 0, 0, 'a', 'b', 'c'};
  struct Case {
    std::size_t available;
    bool ok;
    std::string text;
  } cases[] = {
      {7, true, "abc"},
      {5, false, ""},  // length 3 declared, one byte present
      {4, false, ""},
      {3, false, ""},  // not even a whole length
      {0, false, ""},
  };
  // With 5 bytes the length says 3 but one byte follows: readString gives "" and false, and
  // nothing is left to read afterwards. appendString fails and leaves the text it was given as it
  // was.
  for (const auto& c : cases) {
    OByteReader reader(abc, abc + c.available);
    // Starts opposite to the expected result, so the check proves readString set it.
    bool ok = !c.ok;
    EXPECT_EQ(reader.readString(&ok), c.text) << c.available;
    EXPECT_EQ(ok, c.ok) << c.available;
    EXPECT_EQ(reader.left(), 0u) << c.available;

    OByteReader appender(abc, abc + c.available);
    std::string out = "keep";
    EXPECT_EQ(appender.appendString(out), c.ok) << c.available;
    EXPECT_EQ(out, "keep" + c.text) << c.available;
  }
}

// A length of 0xFFFFFFFF with one byte behind it fails instead of reading on. The second call,
// which passes no flag, also gives "".
TEST(ByteBuffer, AHugeDeclaredLengthIsNotTrusted) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x'};
  OByteReader reader(bytes, bytes + sizeof(bytes));
  bool ok = true;
  EXPECT_EQ(reader.readString(&ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(reader.readString(), "");
}

// 7 bytes cannot hold an int64: the value and the cursor stay. The next read of 4 bytes then
// starts at the first byte, little-endian.
TEST(ByteBuffer, ShortFixedValueReadLeavesTheCursor) {
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  OByteReader reader(seven, seven + 7);
  int64_t value = 99;
  EXPECT_FALSE(reader.readValue(value));
  EXPECT_EQ(value, 99);
  EXPECT_EQ(reader.left(), 7u);
  EXPECT_EQ(reader.begin(), seven);
  uint32_t four = 0;
  EXPECT_TRUE(reader.readValue(four));
  EXPECT_EQ(four, 0x04030201u);
}

// Whatever the byte, the bool read back holds exactly 0 or 1.
TEST(ByteBuffer, ABoolIsTrueForAnyByteButZero) {
  // Bytes from outside hold any value; only 0 and 1 are written.
  const uint8_t bytes[] = {0, 1, 2, 0x80, 0xFF};
  const bool expected[] = {false, true, true, true, true};
  OByteReader reader(bytes, bytes + sizeof(bytes));
  for (std::size_t i = 0; i < sizeof(bytes); ++i) {
    bool flag = !expected[i];
    ASSERT_TRUE(reader.readValue(flag)) << i;
    // Compared as a byte: a bool that holds another value than 0 or 1 would
    // still compare equal to true.
    uint8_t stored = 0xAA;
    std::memcpy(&stored, &flag, 1);
    EXPECT_EQ(stored, expected[i] ? 1 : 0) << "byte " << int(bytes[i]);
  }
  EXPECT_EQ(reader.left(), 0u);
  bool flag = true;
  // At the end the read fails and leaves the bool untouched.
  EXPECT_FALSE(reader.readValue(flag));
  EXPECT_TRUE(flag);
}

TEST(ByteBuffer, CopiesAndMovesOwnTheirBytes) {
  // 10 bytes stay inline and 60 go to the heap, so copying and moving are tried on both kinds of
  // storage.
  for (unsigned size : {10u, 60u}) {
    OByteBuffer original;
    OByteWriter writer(original);
    auto bytes = counting(size);
    writer.write(bytes.data(), size);

    OByteBuffer copy(original);
    EXPECT_EQ(copy.isInline(), original.isInline());
    // Even an inline copy has storage of its own, so writing to it leaves the original as it was.
    EXPECT_NE(copy.data(), original.data());
    EXPECT_EQ(std::vector<uint8_t>(copy.data(), copy.data() + size), bytes);
    copy.data()[0] = 200;
    EXPECT_EQ(original.data()[0], 1);

    OByteBuffer assigned;
    assigned = original;
    OByteBuffer& itself = assigned;  // a self-assignment the compiler cannot see through
    assigned = itself;
    EXPECT_EQ(std::vector<uint8_t>(assigned.data(), assigned.data() + size), bytes);

    // The moved-from buffer is left empty and inline.
    OByteBuffer moved(std::move(copy));
    EXPECT_EQ(moved.data()[0], 200);
    EXPECT_TRUE(copy.isInline());  // NOLINT(bugprone-use-after-move): left empty on purpose

    // Filling and resizing the vector copies and moves its elements when it reallocates. many[3],
    // the moved-in buffer, must keep its bytes through that.
    std::vector<OByteBuffer> many(3, original);
    many.emplace_back(std::move(assigned));
    many.resize(20);
    EXPECT_EQ(std::vector<uint8_t>(many[3].data(), many[3].data() + size), bytes);
  }
}

}  // namespace
