/*
 * Copies and moves buffers with their inline bytes and any heap block, grows a writer's buffer
 * onto the heap, and reads strings only after checking their declared length against the bytes
 * left.
 */
#include "common/byte_buffer.h"

#include <algorithm>
#include <utility>

OByteBuffer::OByteBuffer(const OByteBuffer& other) { *this = other; }

OByteBuffer& OByteBuffer::operator=(const OByteBuffer& other) {
  if (this == &other) {
    return *this;
  }
  std::memcpy(m_inline, other.m_inline, kInlineSize);
  m_heap.reset();
  m_heapSize = 0;
  if (!other.isInline()) {
    m_heap = std::make_unique_for_overwrite<uint8_t[]>(other.m_heapSize);
    m_heapSize = other.m_heapSize;
    std::memcpy(m_heap.get(), other.m_heap.get(), m_heapSize);
  }
  return *this;
}

OByteBuffer::OByteBuffer(OByteBuffer&& other) noexcept { *this = std::move(other); }

OByteBuffer& OByteBuffer::operator=(OByteBuffer&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  std::memcpy(m_inline, other.m_inline, kInlineSize);
  m_heap = std::move(other.m_heap);
  // The moved-from heap pointer is now null, so with a size of 0 the source counts as inline.
  m_heapSize = std::exchange(other.m_heapSize, 0);
  return *this;
}

void OByteBuffer::_moveToHeap(std::size_t used, std::size_t capacity) {
  // Value-initialised, so a copy of the whole block never reads bytes that
  // were not written.
  auto block = std::make_unique<uint8_t[]>(capacity);
  std::memcpy(block.get(), data(), used);
  m_heap = std::move(block);
  m_heapSize = capacity;
}

void OByteWriter::_grow(unsigned size) {
  std::size_t used = this->size();
  // The new capacity is used plus the larger of used and size: with 24 bytes used, a 4-byte write
  // gives 48 and a 100-byte write gives 124, so the room left always covers size.
  m_buffer->_moveToHeap(used, used + std::max<std::size_t>(used, size));
  // Both pointers are reset because data() now points into the new block.
  m_pos = m_buffer->data() + used;
  m_end = m_buffer->data() + m_buffer->capacity();
}

bool OByteReader::_readLength(uint32_t& length) {
  if (!readValue(length)) {
    // Jumps to the end, so every later read fails too.
    m_begin = m_end;
    return false;
  }
  if (length > left()) {
    m_begin = m_end;
    return false;
  }
  return true;
}

std::string OByteReader::readString(bool* ok) {
  std::string text;
  bool complete = appendString(text);
  if (ok) {
    *ok = complete;
  }
  return text;
}

bool OByteReader::appendString(std::string& out) {
  uint32_t length = 0;
  if (!_readLength(length)) {
    return false;
  }
  out.append(reinterpret_cast<const char*>(m_begin), length);
  m_begin += length;
  return true;
}
