#include "frame/frame.h"

#include <utility>

void OFrame::setData(const void*, int, int) {}

int64_t OFrame::getDataHandle() { return 0; }

bool OFrame::drawRect(const OBrush*, const ORectBase<int>*) { return false; }

bool OFrame::fillCircle(uint32_t, const OPointBase<float>&, float) { return false; }

bool OFrame::drawCircle(const OBrush*, const OPointBase<float>&, float) { return false; }

bool OFrame::overlay(std::shared_ptr<OFrame>, const ORectBase<int>*, const ORectBase<int>*, bool) {
  return false;
}

int OFrame::getType() { return TypeUnknown; }

std::shared_ptr<OFrame> OFrame::createCompatible(int, int, int) { return {}; }

bool OFrame::readData(DataCallback) { return false; }

bool OFrame::fillColor(uint32_t, const ORectBase<float>*, bool) { return false; }

bool OFrame::setOpacity(uint8_t) { return false; }

bool OFrame::fillPolygon(uint32_t, const std::vector<OPointBase<float>>&) { return false; }

bool OFrame::drawBezier(float, const OPointBase<float>*, int, uint32_t) { return false; }

bool OFrame::drawPolygon(std::shared_ptr<OFrame>, const std::vector<OPointBase<float>>&,
                         const OPointBase<int>&) {
  return false;
}

std::shared_ptr<OFrame> OFrame::applyScript(std::vector<std::shared_ptr<OFrame>>, const char*,
                                            const OPointBase<int>&) {
  return {};
}

namespace {

// Whether overlaying `rect` of src onto the whole copy writes every pixel.
bool coversCopy(const OFrame& src, const ORectBase<int>& rect, const OFrame& copy) {
  bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= src.getWidth() &&
                rect.bottom <= src.getHeight();
  return inside && rect.getWidth() == copy.getWidth() && rect.getHeight() == copy.getHeight();
}

// No rectangle means the whole frame; a memory frame takes no other.
bool clear(OFrame& frame) { return frame.fillColor(0, nullptr, false); }

}  // namespace

std::shared_ptr<OFrame> OFrame::crop(std::shared_ptr<OFrame> src, const ORectBase<int>& rect) {
  if (!src) {
    return {};
  }
  auto copy = src->createCompatible(rect.getWidth(), rect.getHeight(), FormatSame);
  if (!copy) {
    return {};
  }
  // The new frame's pixels start undefined. A region inside the source
  // covers all of them; any other (one reaching past the source, or one of
  // zero extent, for which the copy takes the source's) is cleared first,
  // and so is a copy that overlay did not fill.
  bool covered = coversCopy(*src, rect, *copy);
  if (!covered && !clear(*copy)) {
    return {};
  }
  bool copied = copy->overlay(std::move(src), nullptr, &rect, false);
  if (!copied && covered && !clear(*copy)) {
    return {};
  }
  return copy;
}

std::shared_ptr<OFrame> OFrame::clone(std::shared_ptr<OFrame> src) {
  if (!src) {
    return {};
  }
  ORectBase<int> whole = src->getRect();
  return crop(std::move(src), whole);
}

std::shared_ptr<OFrame> OFrame::toCpu(std::shared_ptr<OFrame> src) { return _copyAs(std::move(src), TypeCpu, _makeCpuFrame); }

std::shared_ptr<OFrame> OFrame::_copyAs(std::shared_ptr<OFrame> src, int type, FrameMaker make) {
  if (!src || src->getType() == type) {
    return src;
  }
  std::shared_ptr<OFrame> result;
  int width = src->getWidth();
  int height = src->getHeight();
  src->readData([&](const uint8_t* data, uint32_t size) { result = make(width, height, data, size); });
  return result;
}
