#pragma once
// Packed values written one after another and read back in the same order.
// Fixed-size values are stored as their bytes in memory (little-endian
// integers, IEEE doubles, a bool as one byte); a string is a uint32
// little-endian length followed by that many bytes, without a NUL.
//
// The buffer does not know how many of its bytes are used: its writer's
// position does.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

// Values are copied as their bytes in memory, which is the byte format
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

class OByteBuffer {
 public:
  static constexpr std::size_t kInlineSize = 24;

  OByteBuffer() = default;
  // A copy gets its own heap block, so two buffers never free one block.
  OByteBuffer(const OByteBuffer& other);
  OByteBuffer& operator=(const OByteBuffer& other);
  OByteBuffer(OByteBuffer&& other) noexcept;
  OByteBuffer& operator=(OByteBuffer&& other) noexcept;

  // The heap block when there is one, else the inline bytes.
  uint8_t* data() { return m_heap ? m_heap.get() : m_inline; }
  const uint8_t* data() const { return m_heap ? m_heap.get() : m_inline; }
  std::size_t capacity() const { return m_heap ? m_heapSize : kInlineSize; }
  bool isInline() const { return !m_heap; }

 private:
  friend class OByteWriter;

  // Moves the first `used` bytes into a new heap block of `capacity` bytes.
  void _moveToHeap(std::size_t used, std::size_t capacity);

  uint8_t m_inline[kInlineSize] = {};
  std::unique_ptr<uint8_t[]> m_heap;
  std::size_t m_heapSize = 0;
};

class OByteWriter {
 public:
  explicit OByteWriter(OByteBuffer& buffer)
      : m_buffer(&buffer), m_pos(buffer.data()), m_end(buffer.data() + buffer.capacity()) {}
  // Appends after the first `used` bytes, which a writer wrote before
  // (`used` is at most the buffer's capacity).
  OByteWriter(OByteBuffer& buffer, std::size_t used) : OByteWriter(buffer) { m_pos += used; }

  // Appends, growing the buffer so that its capacity at least doubles and a
  // single large write gets exactly the room it needs on top. Always true.
  bool write(const void* bytes, unsigned size) {
    if (size > static_cast<std::size_t>(m_end - m_pos)) {
      _grow(size);
    }
    if (size > 0) {
      std::memcpy(m_pos, bytes, size);
    }
    m_pos += size;
    return true;
  }
  bool writeString(const char* text, uint32_t size) {
    return write(&size, sizeof(size)) && write(text, size);
  }
  bool writeString(const std::string& text) {
    return writeString(text.data(), static_cast<uint32_t>(text.size()));
  }

  // Bytes written so far.
  std::size_t size() const { return static_cast<std::size_t>(m_pos - m_buffer->data()); }
  uint8_t* pos() const { return m_pos; }

 private:
  void _grow(unsigned size);

  OByteBuffer* m_buffer;
  uint8_t* m_pos;
  uint8_t* m_end;
};

class OByteReader {
 public:
  OByteReader(const uint8_t* begin, const uint8_t* end) : m_begin(begin), m_end(end) {}

  // Copies sizeof(T) bytes into `out` when that many are left; otherwise
  // reads nothing and returns false. A bool is any byte, true when not 0:
  // bytes from outside may hold any value, and a bool holding another value
  // than 0 or 1 is undefined.
  template <typename T>
  bool readValue(T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (left() < sizeof(T)) {
      return false;
    }
    if constexpr (std::is_same_v<T, bool>) {
      out = *m_begin != 0;
    } else {
      std::memcpy(&out, m_begin, sizeof(T));
    }
    m_begin += sizeof(T);
    return true;
  }

  // A length and that many bytes. When fewer bytes are left than the length
  // declares, the rest is consumed and the result is empty with *ok false:
  // a declared length is never trusted with an allocation.
  std::string readString(bool* ok = nullptr);
  // The same, appending to `out`, which stays unchanged on failure.
  bool appendString(std::string& out);

  std::size_t left() const { return static_cast<std::size_t>(m_end - m_begin); }
  const uint8_t* begin() const { return m_begin; }

 private:
  // Reads the length and checks that its bytes are all there.
  bool _readLength(uint32_t& length);

  const uint8_t* m_begin;
  const uint8_t* m_end;
};
