#pragma once
// What the focus steps of one run keep from one step to the next, so that a
// step costs its capture and its search and little more: one screen
// capturer of the desktop (its connection and shared memory), made at the
// run's first focus step, and each picture decoded once, kept with its data
// URL; a data URL that gave no picture is kept too, so that a repeat does
// not decode it again. Released at the end of the run; the capturer also
// when the screen changes size.
//
// Threads: used by one thread at a time, under the performer's execution
// lock, like the context it belongs to.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "frame/frame.h"

class OScreenCapturerBase;

class OQNFocusResources {
 public:
  // How capturers are made and pictures decoded. The picture maker gives
  // an empty pointer, logged, for a data URL that is no image.
  struct Makers {
    std::function<std::unique_ptr<OScreenCapturerBase>()> capturer;
    std::function<std::shared_ptr<OFrame>(const std::string& dataUrl)> picture;
  };

  // Decoded pictures of a run kept at most, in bytes of pixels and data
  // URLs: a macro whose script makes a new picture at every step would
  // otherwise keep them all. The oldest go first. A picture larger than
  // this alone is kept besides, until another one is to be decoded: the
  // run holds no more than while it decodes.
  static constexpr std::size_t kPictureBytesLimit = std::size_t{64} << 20;

  // With the makers in force when it is made (see ScopedMakers).
  OQNFocusResources();
  ~OQNFocusResources();
  OQNFocusResources(const OQNFocusResources&) = delete;
  OQNFocusResources& operator=(const OQNFocusResources&) = delete;

  // The picture of `dataUrl`, decoded at its first use in the run; empty
  // when it is no image. The decoding ends, as one that failed, once `stop`
  // is set (OImageStop); a picture that a stop cut short is not kept.
  std::shared_ptr<OFrame> picture(const std::string& dataUrl, const std::atomic<bool>& stop);
  // The whole screen now; empty when it cannot be captured.
  std::shared_ptr<OFrame> captureScreen();
  // The run has ended: the capturer and the pictures go.
  void release();

  // For tests: replaces the makers of the resources made while it lives
  // (so, of the performers constructed meanwhile), and puts the real ones
  // back when it goes.
  class ScopedMakers {
   public:
    explicit ScopedMakers(Makers makers);
    ~ScopedMakers();
    ScopedMakers(const ScopedMakers&) = delete;
    ScopedMakers& operator=(const ScopedMakers&) = delete;

   private:
    Makers m_previous;
  };

 private:
  // A decoded picture, or none for a data URL that is no image.
  struct Picture {
    std::shared_ptr<OFrame> frame;
    std::size_t bytes = 0;
  };

  void _keep(const std::string& dataUrl, const std::shared_ptr<OFrame>& frame);
  void _forgetOldest();

  Makers m_makers;
  std::unique_ptr<OScreenCapturerBase> m_capturer;
  std::unordered_map<std::string, Picture> m_pictures;
  // The keys of m_pictures, oldest first.
  std::deque<const std::string*> m_pictureOrder;
  std::size_t m_pictureBytes = 0;
  // The one picture above kPictureBytesLimit that is kept, with its URL.
  std::string m_largeUrl;
  Picture m_large;
};
