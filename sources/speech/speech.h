#pragma once
// Speaks a text aloud with espeak-ng and its default voice. One object serves
// one utterance: `speak` starts it and returns at once, `waitUntilDone` waits
// for its end or for a cancel event, and destroying the object stops an
// utterance that is still going.
//
// espeak-ng keeps one synthesiser per process, so every OSpeech shares it:
// starting an utterance drops whatever is still being spoken, and the calls
// into the library are serialised by a process-wide lock. The synthesis runs
// on espeak-ng's own thread; the caller's thread only starts, polls and
// stops it, so any thread may use an OSpeech, one thread per object.
//
// The program plays through espeak-ng's own audio output. A sample sink, set
// before speaking, takes the synthesised samples instead of the sound device
// (tests have no sound device).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class OEvent;

class OSpeech {
 public:
  // Called on espeak-ng's thread with each block of 16-bit mono samples at
  // sampleRate(); false stops the synthesis.
  using SampleSink = std::function<bool(const int16_t* samples, std::size_t count)>;

  OSpeech() = default;
  ~OSpeech();
  OSpeech(const OSpeech&) = delete;
  OSpeech& operator=(const OSpeech&) = delete;

  // Starts speaking `text` as written (no markup, no phoneme codes) and
  // returns at once. True when the speech has started, or the text is empty
  // (then nothing else happens). False, logged, when the synthesiser, its
  // voice or the sound device cannot be had.
  bool speak(const std::string& text);

  // Waits until the speech has ended, or until `cancel` (may be null) is
  // set, which stops it. True when it was spoken to its end (an empty text
  // included); false when it was cancelled or cut off by another utterance.
  bool waitUntilDone(OEvent* cancel);

  // Any thread. Sends the speech of later utterances to `sink` instead of
  // the sound device; an utterance still going is stopped. espeak-ng's
  // output is chosen once per process, at the first utterance: false
  // (logged) when that went to the sound device. An empty sink after a sink
  // drops the samples.
  static bool setSampleSink(SampleSink sink);
  // The sample rate of the voice, 0 before the synthesiser has started.
  static int sampleRate();

 private:
  // espeak-ng's number of the utterance this object started; 0 for none.
  unsigned m_utterance = 0;
};
