#include "image/free_image.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/log.h"
#include "file/file.h"
#include "file/filesystem_base.h"
#include "frame/frame_cpu.h"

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
// header) only through this hook.
void DLL_CALLCONV logFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message) {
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

unsigned DLL_CALLCONV readMemory(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* reader = static_cast<MemoryReader*>(handle);
  if (size == 0 || reader->position >= reader->size) {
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
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tellFile(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

// Nothing here writes through a reader.
unsigned DLL_CALLCONV writeNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

// --- TGA headers, checked before FreeImage sees them -----------------------

// FreeImage's TGA loader trusts its header: an ID or colour map longer than
// the file, a colour map beyond the 256 entries it keeps, or a type it does
// not know make it allocate a negative size or write past its palette. So
// every TGA passes this check first; it asks only what any TGA reader
// needs, and no more than the header and the byte count.
constexpr std::size_t kTgaHeaderSize = 18;

unsigned tgaWord(const uint8_t* header, std::size_t at) {
  return header[at] | static_cast<unsigned>(header[at + 1]) << 8;
}

// Why the header cannot be decoded safely, or null when it can. `header`
// holds the first `available` bytes of a TGA of `totalSize` bytes.
const char* tgaHeaderFault(const uint8_t* header, std::size_t available, uint64_t totalSize) {
  if (available < kTgaHeaderSize || totalSize < kTgaHeaderSize) {
    return "it is shorter than a TGA header";
  }
  unsigned idLength = header[0];
  unsigned mapType = header[1];
  unsigned imageType = header[2];
  unsigned mapFirst = tgaWord(header, 3);
  unsigned mapLength = tgaWord(header, 5);
  unsigned mapEntryBits = header[7];
  unsigned width = tgaWord(header, 12);
  unsigned height = tgaWord(header, 14);
  unsigned depth = header[16];

  bool mapped = imageType == 1 || imageType == 9;
  bool trueColour = imageType == 2 || imageType == 10;
  bool grey = imageType == 3 || imageType == 11;
  bool runLength = imageType >= 9;
  if (!mapped && !trueColour && !grey) {
    return "its image type is none that is read";
  }
  if (mapType > 1) {
    return "its colour-map type is unknown";
  }
  if (mapped && mapType != 1) {
    return "its colour-mapped image has no colour map";
  }
  uint64_t mapBytes = 0;
  // A true-colour or grey image may name a colour map with no entries,
  // whose entry size then means nothing.
  if (mapType == 1 && (mapped || mapLength != 0)) {
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) {
      return "its colour-map entries have an unknown size";
    }
    if (mapLength == 0 || (mapped && mapFirst + mapLength > 256)) {
      return "its colour map does not fit 256 entries";
    }
    mapBytes = static_cast<uint64_t>(mapLength) * ((mapEntryBits + 7) / 8);
  }
  if ((mapped && depth != 8) || (grey && depth != 8) ||
      (trueColour && depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
    return "its pixel depth does not go with its image type";
  }
  if (width == 0 || height == 0) {
    return "it holds no pixels";
  }
  uint64_t pixelsAt = kTgaHeaderSize + idLength + mapBytes;
  if (pixelsAt > totalSize) {
    return "its ID or colour map runs past its end";
  }
  // A run-length packet (one count byte and one pixel) stands for at most
  // 128 pixels, so the bytes bound the size a header may claim.
  uint64_t pixels = static_cast<uint64_t>(width) * height;
  uint64_t pixelBytes = (depth + 7) / 8;
  uint64_t leastBytes = runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
  if (leastBytes > totalSize - pixelsAt) {
    return "it claims more pixels than its bytes can hold";
  }
  return nullptr;
}

enum class Decoded { Ok, Refused, Failed };

struct Decoding {
  Decoded status = Decoded::Failed;
  BitmapHolder bitmap;
};

bool isAbsurdSize(unsigned width, unsigned height) {
  return width > OFreeImage::kMaxSide || height > OFreeImage::kMaxSide ||
         static_cast<uint64_t>(width) * height > OFreeImage::kMaxPixels;
}

// Reads the header first, so that an image of absurd dimensions is refused
// before its pixels are allocated, then the whole image from the start.
Decoding decode(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle, const char* what) {
  if (format == FIF_TARGA) {
    uint8_t header[kTgaHeaderSize] = {};
    std::size_t available = 0;
    uint64_t size = 0;
    if (io.seek_proc(handle, 0, SEEK_END) == 0) {
      long end = io.tell_proc(handle);
      size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    if (io.seek_proc(handle, 0, SEEK_SET) == 0) {
      available = io.read_proc(header, 1, kTgaHeaderSize, handle);
    }
    if (const char* fault = tgaHeaderFault(header, available, size)) {
      OLOG_ERROR("%s is not read as a TGA image: %s", what, fault);
      return {};
    }
    if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
      OLOG_ERROR("%s cannot be read again from its start", what);
      return {};
    }
  }
  int flags = format == FIF_PNG ? PNG_IGNOREGAMMA : 0;
  BitmapHolder header(FreeImage_LoadFromHandle(format, &io, handle, flags | FIF_LOAD_NOPIXELS));
  if (!header) {
    OLOG_ERROR("%s is not a readable %s image", what, formatName(format));
    return {};
  }
  unsigned width = FreeImage_GetWidth(header.get());
  unsigned height = FreeImage_GetHeight(header.get());
  if (isAbsurdSize(width, height)) {
    OLOG_ERROR("%s: an image of %u x %u pixels is refused", what, width, height);
    return {Decoded::Refused, nullptr};
  }
  if (width == 0 || height == 0) {
    OLOG_ERROR("%s: an image of %u x %u pixels holds nothing", what, width, height);
    return {};
  }
  if (io.seek_proc(handle, 0, SEEK_SET) != 0) {
    OLOG_ERROR("%s cannot be read again from its start", what);
    return {};
  }
  BitmapHolder bitmap(FreeImage_LoadFromHandle(format, &io, handle, flags));
  if (!bitmap || !FreeImage_HasPixels(bitmap.get())) {
    OLOG_ERROR("%s does not decode as a %s image", what, formatName(format));
    return {};
  }
  return {Decoded::Ok, std::move(bitmap)};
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
  return _bitmapToFrame(decoded.bitmap.get());
}
