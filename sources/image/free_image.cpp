#include "image/free_image.h"

#include <FreeImage.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "common/log.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "frame/frame_cpu.h"
#include "image/image_header.h"
#include "image/image_stop.h"
#include "image/jpeg_decoder.h"

namespace {

struct BitmapUnloader {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapHolder = std::unique_ptr<FIBITMAP, BitmapUnloader>;

struct MemoryCloser {
  void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using MemoryHolder = std::unique_ptr<FIMEMORY, MemoryCloser>;

const char* formatName(FREE_IMAGE_FORMAT format) {
  const char* name = format != FIF_UNKNOWN ? FreeImage_GetFormatFromFIF(format) : nullptr;
  return name != nullptr ? name : "unknown";
}

// FreeImage tells why a file did not decode (a truncated stream, a bad
// header) only through this hook, on the decoding thread. A stopped
// decoding found no bytes to read: what FreeImage says of them is no fault
// of the picture.
void DLL_CALLCONV logFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message) {
  if (OImageStop::isSet()) {
    return;
  }
  OLOG_ERROR("FreeImage (%s): %s", formatName(format), message != nullptr ? message : "");
}

void initialiseFreeImage() {
  static const bool initialised = [] {
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(&logFreeImageMessage);
    std::atexit([] { FreeImage_DeInitialise(); });
    return true;
  }();
  (void)initialised;
}

// --- Reading from memory and from files, through one decoder -------------

struct MemoryReader {
  const uint8_t* data;
  std::size_t size;
  std::size_t position;
};

// A stopped decoding finds no more bytes: the decoders that read as they
// decode then end as for a picture cut short.
unsigned DLL_CALLCONV readMemory(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* reader = static_cast<MemoryReader*>(handle);
  if (size == 0 || reader->position >= reader->size || OImageStop::isSet()) {
    return 0;
  }
  std::size_t items = std::min<std::size_t>(count, (reader->size - reader->position) / size);
  std::memcpy(buffer, reader->data + reader->position, items * size);
  reader->position += items * size;
  return static_cast<unsigned>(items);
}

int DLL_CALLCONV seekMemory(fi_handle handle, long offset, int origin) {
  auto* reader = static_cast<MemoryReader*>(handle);
  long long base = origin == SEEK_SET   ? 0
                   : origin == SEEK_CUR ? static_cast<long long>(reader->position)
                                        : static_cast<long long>(reader->size);
  if ((origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) || base + offset < 0) {
    return -1;
  }
  reader->position = static_cast<std::size_t>(base + offset);
  return 0;
}

long DLL_CALLCONV tellMemory(fi_handle handle) {
  return static_cast<long>(static_cast<MemoryReader*>(handle)->position);
}

unsigned DLL_CALLCONV readFile(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (OImageStop::isSet()) {
    return 0;
  }
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tellFile(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

// Nothing here writes through a reader.
unsigned DLL_CALLCONV writeNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

// --- Headers, read before FreeImage sees them -----------------------------

class IoBytes : public OImageBytes {
 public:
  IoBytes(FreeImageIO& io, fi_handle handle) : _io(io), _handle(handle) {}

  uint64_t size() override {
    if (_io.seek_proc(_handle, 0, SEEK_END) != 0) {
      return 0;
    }
    long end = _io.tell_proc(_handle);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
  }

  std::size_t read(uint64_t at, void* to, std::size_t count) override {
    if (at > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
        _io.seek_proc(_handle, static_cast<long>(at), SEEK_SET) != 0) {
      return 0;
    }
    return _io.read_proc(to, 1, static_cast<unsigned>(count), _handle);
  }

 private:
  FreeImageIO& _io;
  fi_handle _handle;
};

OImageHeader::Format headerFormat(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_BMP:
      return OImageHeader::Format::Bmp;
    case FIF_PNG:
      return OImageHeader::Format::Png;
    case FIF_JPEG:
      return OImageHeader::Format::Jpeg;
    case FIF_WEBP:
      return OImageHeader::Format::WebP;
    default:
      return OImageHeader::Format::Tga;
  }
}

enum class Decoded { Ok, Refused, Failed };

struct Decoding {
  Decoded status = Decoded::Failed;
  BitmapHolder bitmap;
  // A JPEG picture comes as a frame, without a bitmap.
  std::shared_ptr<OFrame> frame;
};

// The decoder's memory and the frame of four bytes a pixel (a saturated
// count stays saturated).
uint64_t decodingBytes(const OImageClaim& claim) {
  uint64_t frameBytes = 4 * claim.pixels();
  return claim.decoderBytes > std::numeric_limits<uint64_t>::max() - frameBytes
             ? std::numeric_limits<uint64_t>::max()
             : claim.decoderBytes + frameBytes;
}

// Why a picture of this claim is not decoded, into `why`; false when it is.
bool isRefused(const OImageClaim& claim, char* why, std::size_t size) {
  if (claim.width > OFreeImage::kMaxSide || claim.height > OFreeImage::kMaxSide ||
      claim.pixels() > OFreeImage::kMaxPixels) {
    std::snprintf(why, size, "a picture to find has at most %llu pixels, %u on a side",
                  static_cast<unsigned long long>(OFreeImage::kMaxPixels), OFreeImage::kMaxSide);
    return true;
  }
  if (claim.scans > OFreeImage::kMaxScans) {
    std::snprintf(why, size, "it has %u scans, more than %u", claim.scans, OFreeImage::kMaxScans);
    return true;
  }
  if (claim.pixels() * claim.scans > OFreeImage::kMaxScanPixels) {
    std::snprintf(why, size, "its %u scans would pass over %llu pixels, more than %llu", claim.scans,
                  static_cast<unsigned long long>(claim.pixels() * claim.scans),
                  static_cast<unsigned long long>(OFreeImage::kMaxScanPixels));
    return true;
  }
  if (claim.leastBytes > claim.presentBytes) {
    std::snprintf(why, size, "its %llu bytes of image data cannot hold them (at least %llu needed)",
                  static_cast<unsigned long long>(claim.presentBytes),
                  static_cast<unsigned long long>(claim.leastBytes));
    return true;
  }
  uint64_t memory = decodingBytes(claim);
  if (memory > OFreeImage::kMaxDecodingBytes) {
    std::snprintf(why, size, "decoding it would take %llu MiB, more than %llu",
                  static_cast<unsigned long long>(memory >> 20),
                  static_cast<unsigned long long>(OFreeImage::kMaxDecodingBytes >> 20));
    return true;
  }
  return false;
}

Decoding decodeJpeg(OImageBytes& bytes, const OImageClaim& claim, const char* what) {
  OJpegDecoder::Result result = OJpegDecoder::decode(
      bytes, claim, {OFreeImage::kMaxScans, OFreeImage::kMaxScanPixels, OFreeImage::kMaxDecodingBytes});
  switch (result.status) {
    case OJpegDecoder::Status::Ok:
      return {Decoded::Ok, nullptr, std::move(result.frame)};
    case OJpegDecoder::Status::Refused:
      OLOG_ERROR("%s: a %s image of %u x %u pixels is refused: %s", what, claim.format, claim.width,
                 claim.height, result.why.c_str());
      return {Decoded::Refused, nullptr, nullptr};
    case OJpegDecoder::Status::Failed:
      OLOG_ERROR("%s does not decode as a %s image: %s", what, claim.format, result.why.c_str());
      return {};
    case OJpegDecoder::Status::Stopped:
      break;
  }
  return {};
}

// --- PNG in small pieces ----------------------------------------------------

// libpng inflates all that one read gave it before it reads again, and a
// few KB of deflated zeros make megabytes of rows: fed one large IDAT, a
// decoding would look at the stop (in its reads) only when it is done.
// Fed IDATs of this size, it reads again after at most some 1032 times as
// many bytes of rows, a few milliseconds of work.
constexpr uint32_t kPngPiece = 4096;

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// The PNG of `bytes` as libpng is fed it: every IDAT longer than kPngPiece
// cut into IDATs of at most that many bytes, each with a CRC of its own,
// the other chunks as they stand; from a chunk cut short on, the bytes as
// they are, for the decoder to judge. It is made as it is read, one chunk
// or piece at a time: reading a picture holds a piece beside what the
// decoder takes, whatever the file holds besides (libpng reads through a
// chunk it does not keep in small steps, and refuses one it would keep
// that is larger than its limit).
//
// The CRCs are libpng's to check, as for any file: those of the chunks
// that stand are its own, and the one stored for a cut IDAT is checked as
// its pieces go out. A wrong one makes the last piece's CRC wrong too, so
// that libpng refuses the picture as it refuses the whole chunk ("IDAT:
// CRC error") rather than decoding a picture whose data the file's own
// check says are damaged.
class PngPieces {
 public:
  explicit PngPieces(OImageBytes& bytes) : _bytes(bytes), _size(bytes.size()) {}

  // Up to `count` bytes of the cut PNG from `at`; fewer at its end, or when
  // the file cannot be read (a stopped decoding).
  std::size_t read(uint64_t at, uint8_t* to, std::size_t count) {
    if (at < _unitStart) {
      _restart();
    }
    std::size_t got = 0;
    while (got < count) {
      uint64_t position = at + got;
      while (position >= _unitStart + _unitLength) {
        if (!_next()) {
          return got;
        }
      }
      uint64_t offset = position - _unitStart;
      auto part = static_cast<std::size_t>(std::min<uint64_t>(count - got, _unitLength - offset));
      if (_isPiece) {
        std::memcpy(to + got, _piece.data() + offset, part);
        got += part;
        continue;
      }
      std::size_t read = _bytes.read(_copyFrom + offset, to + got, part);
      got += read;
      if (read < part) {
        return got;
      }
    }
    return got;
  }

 private:
  static constexpr uint64_t kSignature = 8;
  static constexpr uint64_t kChunkFrame = 12;  // length, type, CRC

  void _restart() {
    _unitStart = _unitLength = 0;
    _at = 0;
    _signatureDone = _inIdat = false;
  }

  // The next unit of the file: bytes as they stand, or a piece made here.
  // False at the end, or when the file cannot be read.
  bool _next() {
    _unitStart += _unitLength;
    _unitLength = 0;
    if (_inIdat) {
      return _nextPiece();
    }
    if (!_signatureDone) {
      _signatureDone = true;
      _at = std::min(kSignature, _size);
      return _copy(0, _at);
    }
    if (_at >= _size) {
      return false;
    }
    uint8_t header[8];
    if (_size - _at < kChunkFrame || _bytes.read(_at, header, sizeof header) != sizeof header) {
      return _copyTheRest();
    }
    uint64_t length = bigEndian32(header);
    if (length + kChunkFrame > _size - _at) {
      return _copyTheRest();
    }
    if (!std::equal(header + 4, header + 8, "IDAT") || length <= kPngPiece) {
      _at += length + kChunkFrame;
      return _copy(_at - length - kChunkFrame, length + kChunkFrame);
    }
    uint8_t stored[4];
    if (_bytes.read(_at + 8 + length, stored, sizeof stored) != sizeof stored) {
      return false;
    }
    _inIdat = true;
    _idatLength = length;
    _idatDone = 0;
    _storedCrc = bigEndian32(stored);
    _idatCrc = static_cast<uint32_t>(crc32(0, header + 4, 4));
    return _nextPiece();
  }

  bool _copy(uint64_t from, uint64_t length) {
    _isPiece = false;
    _copyFrom = from;
    _unitLength = length;
    return length > 0;
  }

  bool _copyTheRest() {
    uint64_t from = _at;
    _at = _size;
    return _copy(from, _size - from);
  }

  bool _nextPiece() {
    auto length = static_cast<uint32_t>(std::min<uint64_t>(kPngPiece, _idatLength - _idatDone));
    _piece.clear();
    appendBigEndian32(_piece, length);
    _piece.insert(_piece.end(), {'I', 'D', 'A', 'T'});
    _piece.resize(8 + length);
    if (_bytes.read(_at + 8 + _idatDone, _piece.data() + 8, length) != length) {
      return false;
    }
    _idatCrc = static_cast<uint32_t>(crc32(_idatCrc, _piece.data() + 8, length));
    auto own = static_cast<uint32_t>(crc32(0, _piece.data() + 4, length + 4));
    _idatDone += length;
    if (_idatDone == _idatLength) {
      _inIdat = false;
      _at += _idatLength + kChunkFrame;
      if (_idatCrc != _storedCrc) {
        own = ~own;
      }
    }
    appendBigEndian32(_piece, own);
    _isPiece = true;
    _unitLength = _piece.size();
    return true;
  }

  OImageBytes& _bytes;
  uint64_t _size;
  // The unit that holds the cut file's bytes from _unitStart on: read from
  // the file at _copyFrom, or the piece made in _piece.
  uint64_t _unitStart = 0;
  uint64_t _unitLength = 0;
  bool _isPiece = false;
  uint64_t _copyFrom = 0;
  std::vector<uint8_t> _piece;
  // Where the next unit comes from: the chunk at _at in the file, and while
  // an IDAT is being cut, how much of it is out and the CRC of that much.
  bool _signatureDone = false;
  uint64_t _at = 0;
  bool _inIdat = false;
  uint64_t _idatLength = 0;
  uint64_t _idatDone = 0;
  uint32_t _idatCrc = 0;
  uint32_t _storedCrc = 0;
};

// The cut PNG as FreeImage reads a file. Its end is not known without a
// walk through the file, which nothing here asks for.
struct PngPiecesReader {
  PngPieces pieces;
  uint64_t position = 0;
};

unsigned DLL_CALLCONV readPngPieces(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* reader = static_cast<PngPiecesReader*>(handle);
  if (size == 0 || OImageStop::isSet()) {
    return 0;
  }
  std::size_t wanted = static_cast<std::size_t>(size) * count;
  std::size_t got = reader->pieces.read(reader->position, static_cast<uint8_t*>(buffer), wanted);
  // Whole items only, as fread counts them; the position follows them.
  std::size_t items = got / size;
  reader->position += items * size;
  return static_cast<unsigned>(items);
}

int DLL_CALLCONV seekPngPieces(fi_handle handle, long offset, int origin) {
  auto* reader = static_cast<PngPiecesReader*>(handle);
  long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long long>(reader->position) : -1;
  if (base < 0 || base + offset < 0) {
    return -1;
  }
  reader->position = static_cast<uint64_t>(base + offset);
  return 0;
}

long DLL_CALLCONV tellPngPieces(fi_handle handle) {
  return static_cast<long>(static_cast<PngPiecesReader*>(handle)->position);
}

// --- WebP aside -----------------------------------------------------------

// libwebp decodes a picture in one call that looks at nothing, and a
// lossless stream may make every pixel of the largest picture from a few
// bytes (codes of no bits). So its decoding runs on a thread of its own,
// which the caller waits for while it watches the stop; a stopped caller
// leaves it to end on its own, and its frame is dropped. It touches no
// FreeImage state, so that it may outlive the program's static objects.
struct WebPAside {
  std::vector<uint8_t> bytes;
  // Set when the caller has gone: nothing waits for the frame.
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;                    // guarded by mutex
  std::shared_ptr<OFrameCpu> frame;     // guarded by mutex; null when it did not decode
};

// How often a caller that waits for a decoding aside looks at its stop.
constexpr auto kStopLook = std::chrono::milliseconds(5);

// The one decoding aside that a stopped caller left, if it still runs: a
// new one first waits for it, so that at most one such picture's memory is
// held beside the one being decoded.
std::mutex g_leftBehindMutex;
std::shared_ptr<WebPAside> g_leftBehind;  // guarded by g_leftBehindMutex

// The first frame's bitstream, as FreeImage takes it: a still picture's
// image (with its alpha), or an animation's first frame.
bool webpFirstFrame(const std::vector<uint8_t>& bytes, WebPData& frame) {
  WebPData whole{bytes.data(), bytes.size()};
  WebPDemuxer* demuxer = WebPDemux(&whole);
  if (demuxer == nullptr) {
    return false;
  }
  WebPIterator iterator;
  bool found = WebPDemuxGetFrame(demuxer, 1, &iterator) != 0;
  if (found) {
    frame = iterator.fragment;  // points into `bytes`
    WebPDemuxReleaseIterator(&iterator);
  }
  WebPDemuxDelete(demuxer);
  return found;
}

// On the aside thread: B, G, R, A rows, bottom row first, straight into the
// frame; an opaque picture's alpha is 255.
std::shared_ptr<OFrameCpu> decodeWebPFrame(const WebPData& data, int width, int height) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  if (frame->getWidth() != width || frame->getHeight() != height) {
    return nullptr;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return nullptr;
  }
  config.options.flip = 1;
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = frame->pixel(0, 0);
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = frame->byteSize();
  VP8StatusCode status = WebPDecode(data.bytes, data.size, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK ? frame : nullptr;
}

void runWebPAside(const std::shared_ptr<WebPAside>& aside, WebPData data, int width, int height) {
  std::shared_ptr<OFrameCpu> frame = decodeWebPFrame(data, width, height);
  std::lock_guard lock(aside->mutex);
  aside->done = true;
  if (!aside->abandoned) {
    aside->frame = std::move(frame);
  }
  aside->finished.notify_all();
}

// Waits for the aside decoding to finish, looking at the stop; false when
// the stop came first (the decoding is then left behind).
bool waitForAside(const std::shared_ptr<WebPAside>& aside) {
  std::unique_lock lock(aside->mutex);
  while (!aside->done) {
    if (OImageStop::isSet()) {
      aside->abandoned = true;
      return false;
    }
    aside->finished.wait_for(lock, kStopLook);
  }
  return true;
}

Decoding decodeWebP(OImageBytes& bytes, const OImageClaim& claim, const char* what) {
  std::shared_ptr<WebPAside> previous;
  {
    std::lock_guard lock(g_leftBehindMutex);
    previous = std::move(g_leftBehind);
  }
  if (previous && !waitForAside(previous)) {
    std::lock_guard lock(g_leftBehindMutex);
    g_leftBehind = std::move(previous);
    return {};
  }
  // libwebp reads the picture from memory: the file counts with what its
  // decoding takes, so that a small picture with a huge chunk beside it
  // costs no more than a large picture may.
  uint64_t size = bytes.size();
  if (uint64_t decoding = decodingBytes(claim); size > OFreeImage::kMaxDecodingBytes - decoding) {
    OLOG_ERROR("%s: a %s image of %u x %u pixels is refused: its file of %llu MiB and its decoding would take more "
               "than %llu MiB",
               what, claim.format, claim.width, claim.height, static_cast<unsigned long long>(size >> 20),
               static_cast<unsigned long long>(OFreeImage::kMaxDecodingBytes >> 20));
    return {Decoded::Refused, nullptr, nullptr};
  }
  auto aside = std::make_shared<WebPAside>();
  aside->bytes.resize(static_cast<std::size_t>(size));
  if (bytes.read(0, aside->bytes.data(), aside->bytes.size()) != size) {
    if (!OImageStop::isSet()) {
      OLOG_ERROR("%s cannot be read again from its start", what);
    }
    return {};
  }
  WebPData frame{};
  WebPBitstreamFeatures features;
  if (!webpFirstFrame(aside->bytes, frame) || WebPGetFeatures(frame.bytes, frame.size, &features) != VP8_STATUS_OK) {
    OLOG_ERROR("%s is not a readable %s image", what, claim.format);
    return {};
  }
  auto width = static_cast<unsigned>(features.width);
  auto height = static_cast<unsigned>(features.height);
  if (width != claim.width || height != claim.height) {
    OLOG_ERROR("%s: a %s image of %u x %u pixels is refused: its decoder reads %u x %u", what, claim.format,
               claim.width, claim.height, width, height);
    return {Decoded::Refused, nullptr, nullptr};
  }
  try {
    std::thread(runWebPAside, aside, frame, features.width, features.height).detach();
  } catch (const std::system_error&) {
    runWebPAside(aside, frame, features.width, features.height);
  }
  if (!waitForAside(aside)) {
    std::lock_guard lock(g_leftBehindMutex);
    g_leftBehind = std::move(aside);
    return {};
  }
  if (!aside->frame) {
    OLOG_ERROR("%s does not decode as a %s image", what, claim.format);
    return {};
  }
  return {Decoded::Ok, nullptr, std::move(aside->frame)};
}

// --- Every format ------------------------------------------------------------

// FreeImage's own reading of the header must agree before it allocates for
// the pixels; then the whole picture from the start.
Decoding decodeBitmap(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle, const OImageClaim& claim,
                      const char* what) {
  int flags = format == FIF_PNG ? PNG_IGNOREGAMMA : 0;
  if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
    OLOG_ERROR("%s cannot be read again from its start", what);
    return {};
  }
  BitmapHolder header(FreeImage_LoadFromHandle(format, &io, handle, flags | FIF_LOAD_NOPIXELS));
  if (OImageStop::isSet()) {
    return {};
  }
  if (!header) {
    OLOG_ERROR("%s is not a readable %s image", what, claim.format);
    return {};
  }
  unsigned width = FreeImage_GetWidth(header.get());
  unsigned height = FreeImage_GetHeight(header.get());
  if (width != claim.width || height != claim.height) {
    OLOG_ERROR("%s: a %s image of %u x %u pixels is refused: its decoder reads %u x %u", what,
               claim.format, claim.width, claim.height, width, height);
    return {Decoded::Refused, nullptr, nullptr};
  }
  if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
    OLOG_ERROR("%s cannot be read again from its start", what);
    return {};
  }
  BitmapHolder bitmap(FreeImage_LoadFromHandle(format, &io, handle, flags));
  if (OImageStop::isSet()) {
    return {};
  }
  if (!bitmap || !FreeImage_HasPixels(bitmap.get())) {
    OLOG_ERROR("%s does not decode as a %s image", what, claim.format);
    return {};
  }
  if (FreeImage_GetWidth(bitmap.get()) != claim.width ||
      FreeImage_GetHeight(bitmap.get()) != claim.height) {
    OLOG_ERROR("%s: a %s image of %u x %u pixels decodes as %u x %u", what, claim.format,
               claim.width, claim.height, FreeImage_GetWidth(bitmap.get()),
               FreeImage_GetHeight(bitmap.get()));
    return {};
  }
  return {Decoded::Ok, std::move(bitmap), nullptr};
}

// Reads the header first, so that a picture is refused before a decoder
// allocates for its pixels, then the whole picture. A stopped decoding
// gives no line: the stop has said why. Its reads found no bytes, so
// whatever FreeImage made of them (an error, or a bitmap that lacks the
// rows it did not read) is no picture.
Decoding decodeWithinLimits(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle, const char* what) {
  if (OImageStop::isSet()) {
    return {};
  }
  IoBytes bytes(io, handle);
  OImageClaim claim = OImageHeader::read(headerFormat(format), bytes);
  if (OImageStop::isSet()) {
    return {};
  }
  if (claim.fault != nullptr) {
    OLOG_ERROR("%s is not read as a %s image: %s", what, claim.format, claim.fault);
    return {};
  }
  char why[160];
  if (isRefused(claim, why, sizeof why)) {
    OLOG_ERROR("%s: a %s image of %u x %u pixels is refused: %s", what, claim.format, claim.width,
               claim.height, why);
    return {Decoded::Refused, nullptr, nullptr};
  }
  switch (format) {
    case FIF_JPEG:
      return decodeJpeg(bytes, claim, what);
    case FIF_WEBP:
      return decodeWebP(bytes, claim, what);
    case FIF_PNG:
      break;
    default:
      return decodeBitmap(format, io, handle, claim, what);
  }
  PngPiecesReader reader{PngPieces(bytes)};
  FreeImageIO piecesIo{&readPngPieces, &writeNothing, &seekPngPieces, &tellPngPieces};
  return decodeBitmap(format, piecesIo, &reader, claim, what);
}

// The limits keep a decoding within what a run may hold, but the memory may
// be short even so (a machine that has less, a process limit): that is a
// picture that does not decode, not the end of the program.
Decoding decode(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle, const char* what) {
  try {
    return decodeWithinLimits(format, io, handle, what);
  } catch (const std::bad_alloc&) {
    OLOG_ERROR("%s does not decode: there is not enough memory for it", what);
    return {};
  }
}

bool isTableFormat(FREE_IMAGE_FORMAT format) {
  return format == FIF_BMP || format == FIF_PNG || format == FIF_JPEG || format == FIF_WEBP ||
         format == FIF_TARGA;
}

// --- Rows of every depth as B, G, R, A -------------------------------------

// Samples of 16 bits keep their high byte.
uint8_t high(WORD sample) { return static_cast<uint8_t>(sample >> 8); }

void convertLineGrey16(uint8_t* target, const BYTE* source, unsigned width) {
  const auto* samples = reinterpret_cast<const WORD*>(source);
  for (unsigned x = 0; x < width; ++x, target += 4) {
    uint8_t grey = high(samples[x]);
    target[0] = target[1] = target[2] = grey;
    target[3] = 255;
  }
}

void convertLineRgb16(uint8_t* target, const BYTE* source, unsigned width) {
  const auto* pixels = reinterpret_cast<const FIRGB16*>(source);
  for (unsigned x = 0; x < width; ++x, target += 4) {
    target[0] = high(pixels[x].blue);
    target[1] = high(pixels[x].green);
    target[2] = high(pixels[x].red);
    target[3] = 255;
  }
}

void convertLineRgba16(uint8_t* target, const BYTE* source, unsigned width) {
  const auto* pixels = reinterpret_cast<const FIRGBA16*>(source);
  for (unsigned x = 0; x < width; ++x, target += 4) {
    target[0] = high(pixels[x].blue);
    target[1] = high(pixels[x].green);
    target[2] = high(pixels[x].red);
    target[3] = high(pixels[x].alpha);
  }
}

// A line of 1, 4 or 8-bit palette indices; entries of the transparency
// table give their alpha.
void convertPaletteLine(unsigned bpp, uint8_t* target, BYTE* source, int width, RGBQUAD* palette,
                        BYTE* table, int transparent) {
  if (transparent > 0) {
    switch (bpp) {
      case 8:
        return FreeImage_ConvertLine8To32MapTransparency(target, source, width, palette, table,
                                                         transparent);
      case 4:
        return FreeImage_ConvertLine4To32MapTransparency(target, source, width, palette, table,
                                                         transparent);
      default:
        return FreeImage_ConvertLine1To32MapTransparency(target, source, width, palette, table,
                                                         transparent);
    }
  }
  switch (bpp) {
    case 8:
      return FreeImage_ConvertLine8To32(target, source, width, palette);
    case 4:
      return FreeImage_ConvertLine4To32(target, source, width, palette);
    default:
      return FreeImage_ConvertLine1To32(target, source, width, palette);
  }
}

// Fills `frame` row by row from `bitmap`, bottom row first; false for a
// depth that neither FreeImage's line converters nor ours handle.
bool convertRows(FIBITMAP* bitmap, OFrameCpu& frame) {
  unsigned width = FreeImage_GetWidth(bitmap);
  unsigned height = FreeImage_GetHeight(bitmap);
  unsigned bpp = FreeImage_GetBPP(bitmap);
  FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  BYTE* table = FreeImage_GetTransparencyTable(bitmap);
  int transparent = FreeImage_IsTransparent(bitmap) && table != nullptr
                        ? static_cast<int>(FreeImage_GetTransparencyCount(bitmap))
                        : 0;
  bool isPalette = type == FIT_BITMAP && (bpp == 1 || bpp == 4 || bpp == 8) && palette != nullptr;
  bool known = isPalette || (type == FIT_BITMAP && (bpp == 24 || bpp == 32)) ||
               type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16;
  if (!known) {
    return false;
  }
  for (unsigned row = 0; row < height; ++row) {
    // The largest picture takes a while to convert: a stop ends it too
    // (the caller then drops the frame).
    if (OImageStop::isSet()) {
      return true;
    }
    BYTE* source = FreeImage_GetScanLine(bitmap, static_cast<int>(row));
    uint8_t* target = frame.pixel(0, static_cast<int>(row));
    if (isPalette) {
      convertPaletteLine(bpp, target, source, static_cast<int>(width), palette, table, transparent);
    } else if (type == FIT_UINT16) {
      convertLineGrey16(target, source, width);
    } else if (type == FIT_RGB16) {
      convertLineRgb16(target, source, width);
    } else if (type == FIT_RGBA16) {
      convertLineRgba16(target, source, width);
    } else if (bpp == 24) {
      FreeImage_ConvertLine24To32(target, source, static_cast<int>(width));
    } else {
      std::memcpy(target, source, static_cast<std::size_t>(width) * 4);
    }
  }
  return true;
}

}  // namespace

OFreeImage::OFreeImage() { initialiseFreeImage(); }

int OFreeImage::_formatFromExtension(const char* extension) {
  static const std::map<std::string, FREE_IMAGE_FORMAT> table = {
      {".bmp", FIF_BMP},   {".png", FIF_PNG},   {".jpg", FIF_JPEG},
      {".jpeg", FIF_JPEG}, {".webp", FIF_WEBP}, {".tga", FIF_TARGA},
  };
  if (extension == nullptr) {
    return FIF_UNKNOWN;
  }
  auto found = table.find(extension);
  return found == table.end() ? FIF_UNKNOWN : found->second;
}

FIBITMAP* OFreeImage::_frameToBitmap(const std::shared_ptr<OFrame>& frame) {
  std::shared_ptr<OFrame> cpu = OFrame::toCpu(frame);
  if (!cpu) {
    OLOG_ERROR("The frame to encode has no pixels in memory");
    return nullptr;
  }
  int width = cpu->getWidth();
  int height = cpu->getHeight();
  if (width <= 0 || height <= 0) {
    OLOG_ERROR("An empty frame (%d x %d) cannot be encoded", width, height);
    return nullptr;
  }
  int bpp = cpu->getFormat() == OFrame::FormatGray8 ? 8 : 32;
  BitmapHolder bitmap(FreeImage_Allocate(width, height, bpp, 0xFF000000, 0x00FF0000, 0x0000FF00));
  if (!bitmap) {
    OLOG_ERROR("No bitmap of %d x %d pixels for encoding", width, height);
    return nullptr;
  }
  std::size_t rowBytes = static_cast<std::size_t>(width) * OFrame::bytesPerPixel(cpu->getFormat());
  bool copied = false;
  cpu->readData([&](const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < rowBytes * static_cast<std::size_t>(height)) {
      return;
    }
    for (int row = 0; row < height; ++row) {
      std::memcpy(FreeImage_GetScanLine(bitmap.get(), row), data + row * rowBytes, rowBytes);
    }
    copied = true;
  });
  if (!copied) {
    OLOG_ERROR("The frame to encode gave no pixels");
    return nullptr;
  }
  return bitmap.release();
}

std::shared_ptr<OFrame> OFreeImage::_bitmapToFrame(FIBITMAP* bitmap) {
  if (bitmap == nullptr) {
    return std::make_shared<OFrameCpu>(0, 0);
  }
  int width = static_cast<int>(FreeImage_GetWidth(bitmap));
  int height = static_cast<int>(FreeImage_GetHeight(bitmap));
  auto frame = std::make_shared<OFrameCpu>(width, height);
  if (frame->getWidth() != width || frame->getHeight() != height) {
    return {};
  }
  if (!FreeImage_HasPixels(bitmap)) {
    OLOG_ERROR("The decoded image holds no pixels");
    return {};
  }
  if (!convertRows(bitmap, *frame)) {
    OLOG_ERROR("Images of type %d with %u bits a pixel are not converted",
               FreeImage_GetImageType(bitmap), FreeImage_GetBPP(bitmap));
    return {};
  }
  // A stopped conversion left rows out.
  if (OImageStop::isSet()) {
    return {};
  }
  return frame;
}

bool OFreeImage::_encode(const std::shared_ptr<OFrame>& frame, int format,
                         std::vector<uint8_t>& out) {
  out.clear();
  BitmapHolder bitmap(_frameToBitmap(frame));
  if (!bitmap) {
    return false;
  }
  auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
  // JPEG keeps no alpha and WebP no one-byte pixels: those go as 24-bit
  // colour rather than not at all.
  unsigned bpp = FreeImage_GetBPP(bitmap.get());
  if ((fif == FIF_JPEG && bpp == 32) ||
      !FreeImage_FIFSupportsExportBPP(fif, static_cast<int>(bpp))) {
    bitmap.reset(FreeImage_ConvertTo24Bits(bitmap.get()));
    if (!bitmap) {
      OLOG_ERROR("The frame cannot be made 24-bit for %s", formatName(fif));
      return false;
    }
  }
  MemoryHolder memory(FreeImage_OpenMemory());
  if (!memory || !FreeImage_SaveToMemory(fif, bitmap.get(), memory.get(), 0)) {
    OLOG_ERROR("The frame does not encode as %s", formatName(fif));
    return false;
  }
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(memory.get(), &data, &size)) {
    OLOG_ERROR("The encoded %s image cannot be read back", formatName(fif));
    return false;
  }
  out.assign(data, data + size);
  return true;
}

bool OFreeImage::save(std::shared_ptr<OFrame> frame, const char* path) {
  if (path == nullptr || *path == '\0') {
    OLOG_ERROR("No path to save the image to");
    return false;
  }
  int format = _formatFromExtension(OFilesystemBase::getExtension(path));
  if (format == FIF_UNKNOWN) {
    OLOG_ERROR("No image format for the name %s", path);
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!_encode(frame, format, bytes)) {
    return false;
  }
  // A failed save says which file and why.
  return OFile::save(path, bytes.data(), bytes.size());
}

std::shared_ptr<OFrame> OFreeImage::load(const char* path) {
  if (path == nullptr) {
    return {};
  }
  auto format = static_cast<FREE_IMAGE_FORMAT>(
      _formatFromExtension(OFilesystemBase::getExtension(path)));
  if (format == FIF_UNKNOWN) {
    OLOG_ERROR("No image format for the name %s", path);
    return {};
  }
  OFile file;
  if (!file.open(path, "rb")) {
    return {};
  }
  FreeImageIO io{&readFile, &writeNothing, &seekFile, &tellFile};
  Decoding decoded = decode(format, io, file.get(), path);
  if (decoded.status != Decoded::Ok) {
    return {};
  }
  if (decoded.frame) {
    return decoded.frame;
  }
  return _bitmapToFrame(decoded.bitmap.get());
}

bool OFreeImage::saveToMemory(std::shared_ptr<OFrame> frame, const char* extension,
                              std::vector<uint8_t>& out) {
  out.clear();
  if (extension == nullptr || *extension == '\0') {
    OLOG_ERROR("No image format to encode to");
    return false;
  }
  int format = _formatFromExtension(extension);
  if (format == FIF_UNKNOWN) {
    // Callers look at the size of what they get.
    OLOG_ERROR("No image format for the extension %s", extension);
    return BitmapHolder(_frameToBitmap(frame)) != nullptr;
  }
  return _encode(frame, format, out);
}

std::shared_ptr<OFrame> OFreeImage::loadFromMemory(const std::vector<uint8_t>& data,
                                                   const char* extension) {
  MemoryReader reader{data.data(), data.size(), 0};
  FreeImageIO io{&readMemory, &writeNothing, &seekMemory, &tellMemory};
  FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
  if (extension != nullptr) {
    format = static_cast<FREE_IMAGE_FORMAT>(_formatFromExtension(extension));
  } else {
    format = FreeImage_GetFileTypeFromHandle(&io, &reader, 0);
    reader.position = 0;
    // Only the formats of the table are decoded, whatever else the bytes are.
    if (!isTableFormat(format)) {
      format = FIF_UNKNOWN;
    }
  }
  if (format == FIF_UNKNOWN) {
    OLOG_ERROR("%zu bytes are no image of a known format", data.size());
    return {};
  }
  Decoding decoded = decode(format, io, &reader, "The image in memory");
  switch (decoded.status) {
    case Decoded::Refused:
      return {};
    case Decoded::Failed:
      return std::make_shared<OFrameCpu>(0, 0);
    case Decoded::Ok:
      break;
  }
  if (decoded.frame) {
    return decoded.frame;
  }
  std::shared_ptr<OFrame> frame = _bitmapToFrame(decoded.bitmap.get());
  // Stopped while its rows were converted: as a stopped decoding.
  if (!frame && OImageStop::isSet()) {
    return std::make_shared<OFrameCpu>(0, 0);
  }
  return frame;
}
