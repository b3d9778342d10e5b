/*
 * Finds the region of uniform colour around a point, and the box where two frames differ.
 * findFocus converts the frame to a 4-byte memory image and walks an outward square spiral from
 * the centre, comparing each new pixel with the oldest one in a short shared stack. A context
 * decides what a colour change means. _expandFocus traces the border of the oldest colour's area
 * to get a box, then repeatedly runs a short RegionContext spiral around the widened box and
 * merges the smallest boxes it finds while the perimeter stays within a limit. getDiffRect bounds
 * the pixels of two frames that differ beyond a per-channel tolerance.
 */
#include "cv/finder/image_finder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace {

// Largest difference in one channel that still counts as the same colour. Only the first three
// bytes of a pixel are compared.
constexpr int kColorTolerance = 20;
// Perimeter limit on the focus box: a 100 × 100 box is exactly at it.
constexpr int kMaxFocusPerimeter = 400;
// Number of pixels kept in the compare stack. Each new pixel is compared with the oldest one kept,
// at most six pixels earlier on the walk.
constexpr std::size_t kCompareDepth = 6;

bool containsPixel(const OFrameCpu& frame, const OPointBase<int>& p) {
  return p.x >= 0 && p.y >= 0 && p.x < frame.getWidth() && p.y < frame.getHeight();
}

int perimeter(const ORectBase<int>& r) { return 2 * ((r.right - r.left) + (r.bottom - r.top)); }

ORectBase<int> unite(const ORectBase<int>& a, const ORectBase<int>& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

void include(ORectBase<int>& r, const OPointBase<int>& p) {
  r.left = std::min(r.left, p.x);
  r.top = std::min(r.top, p.y);
  r.right = std::max(r.right, p.x);
  r.bottom = std::max(r.bottom, p.y);
}

ORectBase<int> clampTo(const ORectBase<int>& r, int width, int height) {
  return {std::clamp(r.left, 0, width), std::clamp(r.top, 0, height),
          std::clamp(r.right, 0, width), std::clamp(r.bottom, 0, height)};
}

// The memory frame the finder reads: 4-byte pixels only.
OFrameCpu* cpuFrameOf(const std::shared_ptr<OFrame>& frame) {
  auto* cpuPtr = frame && frame->getType() == OFrame::TypeCpu ? static_cast<OFrameCpu*>(frame.get())
                                                              : nullptr;
  if (!OASSERT(cpuPtr)) {
    return nullptr;
  }
  // Every offset in this code assumes 4 bytes per pixel: _position divides by 4, and getDiffRect
  // compares rows of width × 4 bytes.
  if (cpuPtr->bytesPerPixel() != 4) {
    OLOG_ERROR("The image finder reads 4-byte pixels, not %d-byte ones", cpuPtr->bytesPerPixel());
    return nullptr;
  }
  return cpuPtr;
}

}  // namespace

bool OImageFinder::arePixelsDifferent(const uint8_t* a, const uint8_t* b) {
  // The uint8_t operands are promoted to int, so 10 - 40 gives -30 and abs gives 30 rather than a
  // wrapped byte.
  return std::abs(a[0] - b[0]) > kColorTolerance || std::abs(a[1] - b[1]) > kColorTolerance ||
         std::abs(a[2] - b[2]) > kColorTolerance;
}

OPointBase<int> OImageFinder::SpiralContext::_position(const uint8_t* pixel) const {
  // Example: with width 100, a pixel whose byte offset from pixel(0, 0) is 1000 has index 250,
  // which is (50, 2).
  auto index = static_cast<std::ptrdiff_t>((pixel - cf->pixel(0, 0)) / 4);
  return {static_cast<int>(index % cf->getWidth()), static_cast<int>(index / cf->getWidth())};
}

template <class Context>
bool OImageFinder::_doSpiralFramePass(const OFrameCpu* cf, const OPointBase<int>& _center,
                                      Context& context) {
  ORectBase<int> frameRect = cf->getRect();
  if (!OASSERT(frameRect.isInside(_center))) {
    return false;
  }
  // Right, down, left, up: y grows along the rows in memory.
  static constexpr OPointBase<int> kDirections[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  int longest = std::max(cf->getWidth() - 1, cf->getHeight() - 1);
  OPointBase<int> start = _center;
  for (int leg = 0;; ++leg) {
    // Leg lengths come from the context; a negative length is its signal to stop.
    int length = context._legLength(leg);
    if (length < 0 || length > longest) {
      return true;
    }
    OPointBase<int> d = kDirections[leg % 4];
    OPointBase<int> end{start.x + d.x * length, start.y + d.y * length};
    // When a leg starts or ends off the frame the stack is emptied, so pixels before a stretch off
    // the frame are never compared with pixels after it.
    if (!containsPixel(*cf, start) || !containsPixel(*cf, end)) {
      context.cmpStack.clear();
    }
    // Legs that run back (left, up) take their end and one pixel beyond.
    bool forward = d.x + d.y > 0;
    // Example: a left leg of length 3 from (5, 5) visits x = 5, 4, 3, 2, 1, while a right leg of
    // length 3 visits x = 5, 6, 7.
    int steps = forward ? length : length + 2;
    for (int i = 0; i < steps; ++i) {
      OPointBase<int> p{start.x + d.x * i, start.y + d.y * i};
      if (!containsPixel(*cf, p)) {
        continue;
      }
      const uint8_t* pixel = cf->pixel(p.x, p.y);
      context.cmpStack.push_front(pixel);
      // The pixel is pushed before the test, so the first pixel after a clear is compared with
      // itself and never differs.
      if (arePixelsDifferent(pixel, context.cmpStack.back())) {
        int result = context._onDifference();
        // 2 lets the walk go on; 1 ends the pass with success, and any other value ends it with
        // failure.
        if (result != 2) {
          return result == 1;
        }
      }
      if (context.cmpStack.size() > kCompareDepth) {
        context.cmpStack.pop_back();
      }
    }
    start = end;
  }
}

bool OImageFinder::SpiralContext::_getPixDiffRect(ORectBase<int>& reg) {
  // Called right after a difference is found, so the newest (front) and the oldest (back) pixel
  // must differ.
  if (!OASSERT(arePixelsDifferent(cmpStack.front(), cmpStack.back()))) {
    return false;
  }
  // The newest pixel still of the reference colour, and the step the walk
  // took from it into the other colour.
  std::size_t i = 1;
  // Scans from the second-newest pixel toward the oldest one. The scan ends at back() at the
  // latest, since that pixel matches itself.
  while (arePixelsDifferent(cmpStack[i], cmpStack.back())) {
    ++i;
  }
  OPointBase<int> pt = _position(cmpStack[i]);
  OPointBase<int> newer = _position(cmpStack[i - 1]);
  OPointBase<int> vecDiff{newer.x - pt.x, newer.y - pt.y};
  // A squared length of 1 means the two pixels are one horizontal or vertical step apart.
  if (!OASSERT(vecDiff.x * vecDiff.x + vecDiff.y * vecDiff.y == 1)) {
    return false;
  }
  ORectBase<int> br{pt.x, pt.y, pt.x, pt.y};
  // The trace starts on the oldest colour and faces the other colour, so it follows the edge of
  // the oldest colour's area.
  if (!OASSERT(_iterateBorder(cf, pt, vecDiff, cmpStack.back(), br))) {
    return false;
  }
  reg = br;
  return true;
}

bool OImageFinder::_iterateBorder(const OFrameCpu* _cpuPtr, OPointBase<int> _pt,
                                  OPointBase<int> vecDiff, const uint8_t* ref,
                                  ORectBase<int>& br) {
  if (!OASSERT(_cpuPtr)) {
    return false;
  }
  // A walk that has not come back after standing on every place next to
  // the frame in every direction never will.
  long long stepCap = 4LL * (_cpuPtr->getWidth() + 4) * (_cpuPtr->getHeight() + 4);
  OPointBase<int> cpos = _pt;
  OPointBase<int> tryDirection = vecDiff;
  for (long long step = 0; step < stepCap; ++step) {
    bool moved = false;
    OPointBase<int> d = tryDirection;
    // Each try turns d a quarter turn: (1, 0), right, becomes (0, 1), down, because y grows
    // downward.
    for (int turn = 0; turn < 4; ++turn, d = {-d.y, d.x}) {
      OPointBase<int> next{cpos.x + d.x, cpos.y + d.y};
      bool inside = containsPixel(*_cpuPtr, next);
      // A neighbour of another colour blocks the step. A place off the frame never blocks, so the
      // walk may leave the frame.
      if (inside && arePixelsDifferent(_cpuPtr->pixel(next.x, next.y), ref)) {
        continue;
      }
      if (inside) {
        // cpos is added only when the step lands in the frame, so cpos itself may lie just outside
        // it; findFocus clamps that away.
        include(br, cpos);
      }
      cpos = next;
      // The next search starts a quarter turn back from the direction just taken, which keeps the
      // blocking colour on the same side as the walk goes round.
      tryDirection = {d.y, -d.x};
      moved = true;
      break;
    }
    if (!moved) {
      // Every place the walk entered can be left the way it came, so only the start can have no
      // way out, as with a lone pixel.
      return OASSERT(cpos == _pt);
    }
    if (cpos == _pt) {
      return true;
    }
  }
  OLOG_ERROR("The border walk from (%d, %d) did not come back in %lld steps", _pt.x, _pt.y,
             stepCap);
  return false;
}

int OImageFinder::FocusContext::_expandFocus() {
  ORectBase<int>& reg = focus;
  if (!OASSERT(_getPixDiffRect(reg))) {
    return 0;
  }
  // A first box already over the limit is left as it is, and 2 lets the pass go on.
  if (perimeter(focus) > kMaxFocusPerimeter) {
    return 2;
  }
  int w = cf->getWidth();
  int h = cf->getHeight();
  for (;;) {
    // The search window is the focus widened by 2 on every side, cut to the frame.
    ORectBase<int> expReg{std::max(focus.left - 2, 0), std::max(focus.top - 2, 0),
                          std::min(focus.right + 2, w), std::min(focus.bottom + 2, h)};
    RegionContext rr;
    rr.cf = cf;
    rr.width = expReg.getWidth();
    rr.height = expReg.getHeight();
    // The region spiral starts at the window's top-left corner and collects one box for each area
    // whose border it crosses.
    if (!OASSERT(_doSpiralFramePass(cf, expReg.getMin(), rr))) {
      return 0;
    }
    ORectBase<int> before = focus;
    // Greedily, smallest first, while the union stays small.
    while (!rr.rects.empty()) {
      auto smallest = std::min_element(
          rr.rects.begin(), rr.rects.end(),
          [](const ORectBase<int>& a, const ORectBase<int>& b) { return perimeter(a) < perimeter(b); });
      ORectBase<int> merged = unite(focus, *smallest);
      // Stops at the first box that would push the union over the limit and leaves the rest
      // unmerged.
      if (perimeter(merged) > kMaxFocusPerimeter) {
        break;
      }
      focus = merged;
      rr.rects.erase(smallest);
    }
    // The focus only grows while its perimeter stays within the limit, so a round that adds
    // nothing ends the loop.
    if (focus == before) {
      break;
    }
  }
  // Adds a final margin of 2 on the left and top and 3 on the right and bottom, cut to the frame.
  focus = {std::max(focus.left - 2, 0), std::max(focus.top - 2, 0), std::min(focus.right + 3, w),
           std::min(focus.bottom + 3, h)};
  return 1;
}

int OImageFinder::RegionContext::_legLength(int leg) const {
  if (leg >= 12) {
    return -1;
  }
  // Example: width 10 and height 6 give legs of 10, 6, 11, 7, 12, 8 and so on, up to leg 11 of
  // length 11.
  return (leg % 2 == 0 ? width : height) + leg / 2;
}

int OImageFinder::RegionContext::_onDifference() {
  ORectBase<int> newReg;
  if (!OASSERT(_getPixDiffRect(newReg))) {
    return 0;
  }
  // Boxes one row or one column thick, including a lone pixel's, are dropped.
  bool hasArea = newReg.left < newReg.right && newReg.top < newReg.bottom;
  // A region crossed again gives the same box, and that box is kept only once.
  if (hasArea && std::find(rects.begin(), rects.end(), newReg) == rects.end()) {
    rects.push_back(newReg);
  }
  // Always 2, so the region pass walks all its legs whatever it finds.
  return 2;
}

bool OImageFinder::findFocus(std::shared_ptr<OFrame> frame, const OPointBase<int>& _center,
                             ORectBase<int>& out) {
  if (!frame) {
    return false;
  }
  // The converted frame is held in cpu for the whole call, which keeps cpuPtr valid.
  std::shared_ptr<OFrame> cpu = OFrame::toCpu(frame);
  OFrameCpu* cpuPtr = cpuFrameOf(cpu);
  if (!cpuPtr) {
    return false;
  }
  FocusContext ffr;
  ffr.cf = cpuPtr;
  if (!OASSERT(_doSpiralFramePass(cpuPtr, _center, ffr))) {
    return false;
  }
  // A border walk may stand one step off the frame; the caller gets frame
  // pixels only.
  out = clampTo(ffr.focus, cpuPtr->getWidth(), cpuPtr->getHeight());
  return true;
}

void OImageFinder::getDiffRect(std::shared_ptr<OFrame> a, std::shared_ptr<OFrame> b,
                               ORectBase<int>& rect) {
  // The rectangle starts empty at its own top-left corner. That is what the caller gets when
  // nothing differs or a frame cannot be read.
  rect.right = rect.left;
  rect.bottom = rect.top;
  if (!OASSERT(a && b)) {
    return;
  }
  std::shared_ptr<OFrame> cpuA = OFrame::toCpu(a);
  std::shared_ptr<OFrame> cpuB = OFrame::toCpu(b);
  const OFrameCpu* fa = cpuFrameOf(cpuA);
  const OFrameCpu* fb = cpuFrameOf(cpuB);
  if (!fa || !fb) {
    return;
  }
  // Only the overlap of the two frames is compared.
  int width = std::min(fa->getWidth(), fb->getWidth());
  int height = std::min(fa->getHeight(), fb->getHeight());
  if (width <= 0) {
    return;
  }
  bool found = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* rowA = fa->pixel(0, y);
    const uint8_t* rowB = fb->pixel(0, y);
    // An identical row is skipped with one memcmp. Only rows with some differing byte are tested
    // pixel by pixel against the tolerance.
    if (std::memcmp(rowA, rowB, static_cast<std::size_t>(width) * 4) == 0) {
      continue;
    }
    for (int x = 0; x < width; ++x) {
      if (!arePixelsDifferent(rowA + x * 4, rowB + x * 4)) {
        continue;
      }
      if (!found) {
        // The first differing pixel starts a 1 × 1 box, and later ones widen it through include.
        rect = {x, y, x + 1, y + 1};
        found = true;
        continue;
      }
      include(rect, {x, y});
    }
  }
}
