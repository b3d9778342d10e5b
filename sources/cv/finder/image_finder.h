#pragma once
// The system's own image analysis on memory frames of 4 bytes per pixel
// (B, G, R, A): the object on the screen around a point, the rectangle in
// which two frames differ, and where a pattern with transparency lies on
// the screen. Colours are compared on their first three bytes only.
//
// Coordinates are frame coordinates: x to the right, y along the rows in
// memory order (for screen captures, from the bottom of the screen up).
//
// Threads: stateless; everything a call needs lives in the call, and the
// frames are only read (the caller keeps them alive).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "frame/frame.h"
#include "frame/frame_cpu.h"
#include "frame/geometry.h"

class OImageFinder {
 public:
  // Whether any of the colour bytes differs by more than 20.
  static bool arePixelsDifferent(const uint8_t* a, const uint8_t* b);

  // The rectangle of the object around `center` (which may lie on the far
  // edges of the frame): a small region that differs from the colour at
  // the centre, merged with its close neighbours, plus a margin. A region
  // whose border is longer than 400 pixels is passed over. True with
  // (0, 0, 0, 0) on a frame without differences; false (logged) for a
  // centre off the frame, a frame without 4-byte memory pixels, or a walk
  // that goes wrong. The rectangle never reaches beyond the frame.
  static bool findFocus(std::shared_ptr<OFrame> frame, const OPointBase<int>& center,
                        ORectBase<int>& out);

  // The rectangle spanned by the pixels that differ between a and b over
  // the area both cover: the first difference (x, y) gives (x, y, x + 1,
  // y + 1), later ones move the edges to their own x or y. When nothing
  // differs (or the frames cannot be compared, logged), the rectangle is
  // collapsed to its top-left corner, and so empty.
  static void getDiffRect(std::shared_ptr<OFrame> a, std::shared_ptr<OFrame> b,
                          ORectBase<int>& rect);

  // The first position, in row order, of the pattern's first pixel where
  // all of the pattern matches the screen (frame coordinates, as below);
  // empty when it is nowhere. Both frames hold 4-byte memory pixels, and the
  // pattern is no wider and no higher than the screen.
  static std::vector<OPointBase<int>> findPattern(OFrame& screen, OFrame& pattern);

  // A place where a pattern matches: the position of its first pixel and
  // the mean difference of the colour bytes of its opaque pixels from the
  // screen's there (0 for an exact copy).
  struct PatternMatch {
    OPointBase<int> at;
    double difference = 0;
  };
  // Every position, in row order, where all of the pattern matches the
  // screen, up to `limit` of them (a blank pattern matches almost
  // everywhere). Empty for an empty pattern or one larger than the screen.
  static std::vector<PatternMatch> findPatternEverywhere(OFrame& screen, OFrame& pattern, std::size_t limit);

  // The places among the matches of a pattern of the given size: the best
  // match first, then every match that overlaps none listed before it and
  // whose difference exceeds the best one's by at most `slack`. A pattern
  // that leads back to one place alone gives one.
  static std::vector<PatternMatch> distinctPlaces(const std::vector<PatternMatch>& matches, int width, int height,
                                                  double slack);

  // Whether the pattern, cut from the screen at `place` (frame
  // coordinates), leads a search back there alone: every match lies within
  // two pixels of it, and there is one there unless it may be gone.
  enum class Place { MustShow, MayBeGone };
  static bool leadsBackAlone(OFrame& screen, OFrame& pattern, OPointBase<int> place, Place shows);

  // Appends to `out` the first position, in row order, at which the pattern
  // matches the screen. The screen's rows are `screenStride` bytes apart,
  // its width is screenStride / pixelSize, and pixelSize must be 4; the
  // rows tried are those starting before the byte offset `rowStartBound`
  // (the screen's size less pattern height - 1 rows). The pattern is
  // `patternSize` bytes of rows `patternStride` apart, `patternWidth`
  // pixels wide. A pattern pixel of alpha 20 or less matches anything, any
  // other one a screen pixel whose colour bytes differ by at most
  // 275 - alpha. An empty pattern matches at the first position.
  static void _matchPatternCpu(const uint8_t* screen, int screenStride, int pixelSize,
                               std::ptrdiff_t rowStartBound, const uint8_t* pattern,
                               std::size_t patternSize, int patternStride, int patternWidth,
                               std::vector<OPointBase<int>>& out);

  // Whether pattern pixel b would refuse a screen pixel of a's colour.
  static bool _isPatternPixelDifferent(const uint8_t* a, const uint8_t* b);

  // The walk's memory shared by both spiral passes: the pixels visited
  // last, newest at the front, at most 7 while a pixel is tested and 6
  // between pixels, so a difference is seen against the colour six steps
  // back.
  struct SpiralContext {
    const OFrameCpu* cf = nullptr;
    std::deque<const uint8_t*> cmpStack;

    // The region of the reference (oldest) colour that the walk just left,
    // traced along its border; rectangles from border walks are inclusive.
    bool _getPixDiffRect(ORectBase<int>& reg);
    OPointBase<int> _position(const uint8_t* pixel) const;
  };

  // The focus pass: legs of 1, 1, 4, 4, 9, 9, ... pixels from the centre.
  struct FocusContext : SpiralContext {
    ORectBase<int> focus;

    int _legLength(int leg) const { return (leg / 2 + 1) * (leg / 2 + 1); }
    // 0 failure, 1 found (the pass ends), 2 go on.
    int _expandFocus();
    int _onDifference() { return _expandFocus(); }
  };

  // A region pass: twelve legs circling a rectangle three times at a
  // growing distance, collecting the distinct regions met.
  struct RegionContext : SpiralContext {
    std::vector<ORectBase<int>> rects;
    int width = 0;
    int height = 0;

    int _legLength(int leg) const;
    int _onDifference();
  };

  template <class Context>
  static bool _doSpiralFramePass(const OFrameCpu* cf, const OPointBase<int>& _center,
                                 Context& context);

  // Walks around the region of pixels similar to `ref` that holds pt,
  // keeping the differing pixels on one side, from pt with its first try
  // towards vecDiff; br grows by every place it stands on before stepping
  // onto a frame pixel. Off the frame counts as open ground.
  static bool _iterateBorder(const OFrameCpu* _cpuPtr, OPointBase<int> _pt,
                             OPointBase<int> vecDiff, const uint8_t* ref, ORectBase<int>& br);
};
