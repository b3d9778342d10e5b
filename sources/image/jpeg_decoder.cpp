#include "image/jpeg_decoder.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "common/log.h"
#include "frame/frame_cpu.h"
#include "image/image_stop.h"

// libjpeg reports errors through a callback that must not return; it jumps
// back to the phase that called libjpeg (readHeader, readPixels). Those
// functions hold nothing with a destructor, so the jump skips none.

namespace {

using Status = OJpegDecoder::Status;

constexpr std::size_t kInputChunk = 16384;

// Everything libjpeg's callbacks reach, its decompressor first so that
// they find the rest from the pointer they are given.
struct Decoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  bool created = false;
  std::jmp_buf failed;
  Status failure = Status::Failed;
  char why[JMSG_LENGTH_MAX + 64];

  OImageBytes* bytes = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  JOCTET buffer[kInputChunk];

  uint64_t pixels = 0;
  OJpegDecoder::Bounds bounds;
};

Decoder& decoderOf(j_common_ptr info) { return *reinterpret_cast<Decoder*>(info); }
Decoder& decoderOf(j_decompress_ptr info) { return *reinterpret_cast<Decoder*>(info); }

// Frees libjpeg's memory however the decoding ended.
struct DecoderHolder {
  std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>();
  ~DecoderHolder() {
    if (decoder->created) {
      jpeg_destroy_decompress(&decoder->info);
    }
  }
};

[[noreturn]] void fail(Decoder& d, Status status, const char* why) {
  d.failure = status;
  std::snprintf(d.why, sizeof d.why, "%s", why);
  std::longjmp(d.failed, 1);
}

void onError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  fail(decoderOf(info), Status::Failed, message);
}

// libjpeg says only the first warning of a picture (corrupt data, a
// premature end), on standard error unless told otherwise.
void onMessage(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  OLOG_ERROR("libjpeg: %s", message);
}

// Called for every row of blocks that libjpeg reads and every row it
// writes: where a stop and the scans' bounds are looked at.
void watchProgress(j_common_ptr info) {
  Decoder& d = decoderOf(info);
  if (OImageStop::isSet()) {
    fail(d, Status::Stopped, "its decoding was stopped");
  }
  auto scans = static_cast<uint64_t>(std::max(d.info.input_scan_number, 0));
  char why[96];
  if (scans > d.bounds.maxScans) {
    std::snprintf(why, sizeof why, "it has more than %u scans", d.bounds.maxScans);
    fail(d, Status::Refused, why);
  }
  if (scans * d.pixels > d.bounds.maxScanPixels) {
    std::snprintf(why, sizeof why, "its scans pass over more than %llu pixels",
                  static_cast<unsigned long long>(d.bounds.maxScanPixels));
    fail(d, Status::Refused, why);
  }
}

void startInput(j_decompress_ptr) {}
void endInput(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info) {
  Decoder& d = decoderOf(info);
  if (OImageStop::isSet()) {
    fail(d, Status::Stopped, "its decoding was stopped");
  }
  std::size_t count = 0;
  if (d.position < d.size) {
    count = d.bytes->read(d.position, d.buffer,
                          static_cast<std::size_t>(std::min<uint64_t>(kInputChunk, d.size - d.position)));
  }
  if (count == 0) {
    // An end marker at the end, as libjpeg's own sources put there: the
    // decoder then ends what it reads.
    WARNMS(info, JWRN_JPEG_EOF);
    d.buffer[0] = 0xFF;
    d.buffer[1] = JPEG_EOI;
    count = 2;
  }
  d.position += count;
  info->src->next_input_byte = d.buffer;
  info->src->bytes_in_buffer = count;
  return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) {
    return;
  }
  jpeg_source_mgr& source = *info->src;
  auto wanted = static_cast<uint64_t>(count);
  if (wanted <= source.bytes_in_buffer) {
    source.next_input_byte += wanted;
    source.bytes_in_buffer -= static_cast<std::size_t>(wanted);
    return;
  }
  Decoder& d = decoderOf(info);
  wanted -= source.bytes_in_buffer;
  d.position = d.position > d.size - std::min(d.size, wanted) ? d.size : d.position + wanted;
  source.bytes_in_buffer = 0;
}

bool readHeader(Decoder& d) {
  if (setjmp(d.failed) != 0) {
    return false;
  }
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.info.mem->max_memory_to_use = static_cast<long>(d.bounds.maxDecoderBytes);
  d.info.src = &d.source;
  d.info.progress = &d.progress;
  jpeg_read_header(&d.info, TRUE);
  return true;
}

// CMYK as Adobe writes it (inverted), as FreeImage turns it into colour.
void convertCmykRow(const uint8_t* cmyk, uint8_t* bgra, unsigned width) {
  for (unsigned x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
    unsigned k = cmyk[3];
    bgra[0] = static_cast<uint8_t>(k * cmyk[2] / 255);
    bgra[1] = static_cast<uint8_t>(k * cmyk[1] / 255);
    bgra[2] = static_cast<uint8_t>(k * cmyk[0] / 255);
    bgra[3] = 255;
  }
}

// Rows go straight into the frame, the first (top) one to its last row;
// CMYK rows go through `cmykRow` (null otherwise).
bool readPixels(Decoder& d, OFrameCpu& frame, uint8_t* cmykRow) {
  if (setjmp(d.failed) != 0) {
    return false;
  }
  jpeg_start_decompress(&d.info);
  if (d.info.output_width != d.info.image_width || d.info.output_height != d.info.image_height) {
    fail(d, Status::Failed, "its output size is not its size");
  }
  while (d.info.output_scanline < d.info.output_height) {
    uint8_t* row = frame.pixel(0, static_cast<int>(d.info.output_height - 1 - d.info.output_scanline));
    JSAMPROW target = cmykRow != nullptr ? cmykRow : row;
    if (jpeg_read_scanlines(&d.info, &target, 1) != 1) {
      fail(d, Status::Failed, "it gave no row");
    }
    if (cmykRow != nullptr) {
      convertCmykRow(cmykRow, row, d.info.output_width);
    }
  }
  return true;
}

OJpegDecoder::Result failed(const Decoder& d) { return {d.failure, nullptr, d.why}; }

}  // namespace

OJpegDecoder::Result OJpegDecoder::decode(OImageBytes& bytes, const OImageClaim& claim, const Bounds& bounds) {
  DecoderHolder holder;
  Decoder& d = *holder.decoder;
  d.info.err = jpeg_std_error(&d.errors);
  d.errors.error_exit = &onError;
  d.errors.output_message = &onMessage;
  d.source.init_source = &startInput;
  d.source.fill_input_buffer = &fillInput;
  d.source.skip_input_data = &skipInput;
  d.source.resync_to_restart = &jpeg_resync_to_restart;
  d.source.term_source = &endInput;
  d.source.next_input_byte = nullptr;
  d.source.bytes_in_buffer = 0;
  d.progress.progress_monitor = &watchProgress;
  d.bytes = &bytes;
  d.size = bytes.size();
  d.pixels = claim.pixels();
  d.bounds = bounds;
  if (!readHeader(d)) {
    return failed(d);
  }
  // The claim was judged; the picture that libjpeg would decode must be
  // that one.
  if (d.info.image_width != claim.width || d.info.image_height != claim.height) {
    char why[96];
    std::snprintf(why, sizeof why, "its decoder reads %u x %u", d.info.image_width, d.info.image_height);
    return {Status::Refused, nullptr, why};
  }
  bool cmyk = false;
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      d.info.out_color_space = JCS_EXT_BGRA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      return {Status::Failed, nullptr, "its colour space is none that is read"};
  }
  auto width = static_cast<int>(claim.width);
  auto height = static_cast<int>(claim.height);
  auto frame = std::make_shared<OFrameCpu>(width, height);
  if (frame->getWidth() != width || frame->getHeight() != height) {
    return {Status::Failed, nullptr, "no frame for its pixels"};
  }
  std::vector<uint8_t> cmykRow(cmyk ? static_cast<std::size_t>(width) * 4 : 0);
  if (!readPixels(d, *frame, cmyk ? cmykRow.data() : nullptr)) {
    return failed(d);
  }
  return {Status::Ok, std::move(frame), {}};
}
