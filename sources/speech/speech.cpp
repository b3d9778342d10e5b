#include "speech/speech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/event.h"
#include "common/log.h"
#include "common/str_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPollMs = 10;
// espeak-ng synthesises in blocks of some 50 ms whatever it is asked for; a
// sink gets each in slices this long.
constexpr int kSinkBlockMs = 20;
constexpr std::size_t kSinkSliceMs = 5;
// espeak-ng reports the end of an utterance on its event thread, which may
// come a little after the synthesis thread has gone idle. An utterance
// whose end report never comes counts as done this long after going idle.
constexpr auto kEndReportGrace = std::chrono::milliseconds(500);

std::string statusText(espeak_ng_STATUS status) {
  char text[256] = {};
  espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
  return text;
}

// The one synthesiser of the process. Every call into espeak-ng is made
// under m_mutex; espeak-ng's own threads reach this object only through
// onSynth, which takes no lock but m_sinkMutex, so that a stop may wait for
// them while holding m_mutex.
class SpeechEngine {
 public:
  enum class State { Playing, Idle, Finished, Replaced };

  // Never destroyed: espeak-ng's threads may still report an event while
  // the process ends, after static objects have gone.
  static SpeechEngine& get() {
    static SpeechEngine* const engine = new SpeechEngine;
    return *engine;
  }

  // Starts an utterance; its number, 0 when it cannot start (logged).
  unsigned start(const std::string& text);
  State state(unsigned utterance);
  // Stops the utterance when it is still the one being spoken.
  void stop(unsigned utterance);
  bool setSink(OSpeech::SampleSink sink);
  int sampleRate() const { return m_rate.load(); }

 private:
  enum class Output { None, Device, Sink };

  static int onSynth(short* samples, int count, espeak_EVENT* events);
  // A cancel may deliver the end reports of earlier utterances late, so
  // only the highest number counts.
  void _noteEnded(unsigned id) {
    unsigned last = m_lastEnded.load();
    while (id > last && !m_lastEnded.compare_exchange_weak(last, id)) {
    }
  }
  bool _ready();
  bool _initialise();
  bool _findDevice();
  void _purge();

  std::mutex m_mutex;
  // Guarded by m_mutex.
  bool m_libraryReady = false;
  Output m_output = Output::None;
  bool m_deviceFound = false;
  unsigned m_current = 0;     // our number of the last utterance started
  unsigned m_currentId = 0;   // espeak-ng's number of it
  bool m_wantSink = false;

  std::mutex m_sinkMutex;
  OSpeech::SampleSink m_sink;  // guarded by m_sinkMutex

  std::atomic<bool> m_stopping{false};
  std::atomic<unsigned> m_lastEnded{0};  // espeak-ng's highest number of an utterance that ended
  std::atomic<int> m_rate{0};
};

int SpeechEngine::onSynth(short* samples, int count, espeak_EVENT* events) {
  SpeechEngine& engine = get();
  for (espeak_EVENT* event = events; event && event->type != espeakEVENT_LIST_TERMINATED; ++event) {
    if (event->type == espeakEVENT_MSG_TERMINATED) {
      engine._noteEnded(event->unique_identifier);
    }
  }
  if (engine.m_stopping.load()) {
    return 1;
  }
  if (!samples || count <= 0) {
    return 0;
  }
  // A sink may take the samples at the pace of playing them; handed over in
  // short slices, a stop is noticed within one slice.
  std::size_t slice = std::max<std::size_t>(1, static_cast<std::size_t>(engine.m_rate.load()) * kSinkSliceMs / 1000);
  std::lock_guard lock(engine.m_sinkMutex);
  for (std::size_t done = 0; done < static_cast<std::size_t>(count); done += slice) {
    if (engine.m_stopping.load()) {
      return 1;
    }
    std::size_t size = std::min(slice, static_cast<std::size_t>(count) - done);
    if (engine.m_sink && !engine.m_sink(samples + done, size)) {
      return 1;
    }
  }
  return engine.m_stopping.load() ? 1 : 0;
}

// The library, its output and its voice are set up once and kept; a part
// that failed is tried again at the next utterance. The output cannot be
// changed afterwards: espeak-ng starts a thread of its own for it.
bool SpeechEngine::_initialise() {
  if (!m_libraryReady) {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK) {
      OLOG_ERROR("espeak_ng_Initialize failed: %s", statusText(status).c_str());
      return false;
    }
    m_libraryReady = true;
  }
  if (m_output == Output::None) {
    Output output = m_wantSink ? Output::Sink : Output::Device;
    espeak_ng_STATUS status = output == Output::Sink
                                  ? espeak_ng_InitializeOutput(static_cast<espeak_ng_OUTPUT_MODE>(0), kSinkBlockMs, nullptr)
                                  : espeak_ng_InitializeOutput(ENOUTPUT_MODE_SPEAK_AUDIO, 0, nullptr);
    if (status != ENS_OK) {
      OLOG_ERROR("espeak_ng_InitializeOutput failed: %s", statusText(status).c_str());
      return false;
    }
    espeak_SetSynthCallback(&SpeechEngine::onSynth);
    m_output = output;
  }
  if (m_rate.load() == 0) {
    espeak_ng_STATUS status = espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
    if (status != ENS_OK) {
      OLOG_ERROR("espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE) failed: %s", statusText(status).c_str());
      return false;
    }
    m_rate.store(espeak_ng_GetSampleRate());
  }
  return true;
}

// espeak-ng opens its sound device only when it first plays, and without
// one it drops the speech with a line on stderr and no error. So the device
// is opened here once beforehand, with the audio library espeak-ng plays
// through and the device it would pick; once found, espeak-ng holds it.
bool SpeechEngine::_findDevice() {
  if (m_deviceFound) {
    return true;
  }
  audio_object* device = create_audio_device_object(nullptr, "Quennel", "Speech");
  if (!device) {
    OLOG_ERROR("No sound device for speech");
    return false;
  }
  int error = audio_object_open(device, AUDIO_OBJECT_FORMAT_S16LE, static_cast<uint32_t>(m_rate.load()), 1);
  if (error != 0) {
    OLOG_ERROR("No sound device for speech: %s", audio_object_strerror(device, error));
  } else {
    audio_object_close(device);
    m_deviceFound = true;
  }
  audio_object_destroy(device);
  return m_deviceFound;
}

bool SpeechEngine::_ready() {
  if (!_initialise()) {
    return false;
  }
  return m_output == Output::Sink || _findDevice();
}

// Drops what an earlier utterance still has to say.
void SpeechEngine::_purge() {
  if (m_current == 0 || m_lastEnded.load() >= m_currentId) {
    return;
  }
  m_stopping.store(true);
  espeak_ng_Cancel();
  m_stopping.store(false);
}

unsigned SpeechEngine::start(const std::string& text) {
  std::lock_guard lock(m_mutex);
  if (!_ready()) {
    return 0;
  }
  _purge();
  // Read literally: no markup flag, no phoneme flag.
  std::string valid = OStrUtils::toValidUtf8(text);
  unsigned id = 0;
  espeak_ng_STATUS status =
      espeak_ng_Synthesize(valid.c_str(), valid.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, &id, nullptr);
  if (status != ENS_OK) {
    OLOG_ERROR("espeak_ng_Synthesize failed: %s", statusText(status).c_str());
    return 0;
  }
  m_currentId = id;
  return ++m_current;
}

SpeechEngine::State SpeechEngine::state(unsigned utterance) {
  std::lock_guard lock(m_mutex);
  if (utterance != m_current) {
    return State::Replaced;
  }
  if (m_lastEnded.load() >= m_currentId) {
    return State::Finished;
  }
  // Idle may also mean that the synthesis thread has not taken the
  // utterance up yet.
  return espeak_IsPlaying() ? State::Playing : State::Idle;
}

void SpeechEngine::stop(unsigned utterance) {
  std::lock_guard lock(m_mutex);
  if (utterance == m_current) {
    _purge();
  }
}

bool SpeechEngine::setSink(OSpeech::SampleSink sink) {
  std::lock_guard lock(m_mutex);
  if (m_output == Output::Device && sink) {
    OLOG_ERROR("Speech already goes to the sound device");
    return false;
  }
  _purge();
  m_wantSink = static_cast<bool>(sink);
  std::lock_guard sinkLock(m_sinkMutex);
  m_sink = std::move(sink);
  return true;
}

}  // namespace

OSpeech::~OSpeech() {
  if (m_utterance != 0) {
    SpeechEngine::get().stop(m_utterance);
  }
}

bool OSpeech::speak(const std::string& text) {
  if (text.empty()) {
    return true;
  }
  SpeechEngine& engine = SpeechEngine::get();
  if (m_utterance != 0) {
    engine.stop(m_utterance);
  }
  m_utterance = engine.start(text);
  return m_utterance != 0;
}

// Sleeps one poll; true when `cancel` was set.
static bool waitOrCancelled(OEvent* cancel) {
  if (cancel) {
    return cancel->wait(kPollMs);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  return false;
}

bool OSpeech::waitUntilDone(OEvent* cancel) {
  if (m_utterance == 0) {
    return true;
  }
  SpeechEngine& engine = SpeechEngine::get();
  std::optional<Clock::time_point> idleSince;
  for (;;) {
    switch (engine.state(m_utterance)) {
      case SpeechEngine::State::Finished: return true;
      case SpeechEngine::State::Replaced: return false;
      case SpeechEngine::State::Playing: idleSince.reset(); break;
      case SpeechEngine::State::Idle:
        if (!idleSince) {
          idleSince = Clock::now();
        } else if (Clock::now() - *idleSince > kEndReportGrace) {
          return true;
        }
        break;
    }
    if (waitOrCancelled(cancel)) {
      engine.stop(m_utterance);
      return false;
    }
  }
}

bool OSpeech::setSampleSink(SampleSink sink) { return SpeechEngine::get().setSink(std::move(sink)); }

int OSpeech::sampleRate() { return SpeechEngine::get().sampleRate(); }
