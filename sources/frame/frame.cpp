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

std::shared_ptr<OFrame> OFrame::crop(std::shared_ptr<OFrame> src, const ORectBase<int>& rect) {
  if (!src) {
    return {};
  }
  auto copy = src->createCompatible(rect.getWidth(), rect.getHeight(), FormatSame);
  if (!copy) {
    return {};
  }
  // The new frame's pixels start undefined, and overlay may cover only part
  // of it (a region reaching past the source) or nothing at all; clearing
  // first means no caller ever sees leftover memory.
  ORectBase<float> whole{0, 0, static_cast<float>(copy->getWidth()),
                         static_cast<float>(copy->getHeight())};
  bool cleared = copy->fillColor(0, &whole, false);
  bool copied = copy->overlay(std::move(src), nullptr, &rect, false);
  if (!cleared && !copied) {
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

std::shared_ptr<OFrame> OFrame::toCpu(std::shared_ptr<OFrame> src) {
  if (!src || src->getType() == TypeCpu) {
    return src;
  }
  std::shared_ptr<OFrame> result;
  int width = src->getWidth();
  int height = src->getHeight();
  src->readData([&](const uint8_t* data, uint32_t size) {
    result = _makeCpuFrame(width, height, data, size);
  });
  return result;
}
