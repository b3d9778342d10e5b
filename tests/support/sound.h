#pragma once
// The sound output that speech tests see, whatever the machine has: the
// audio libraries are pointed at a configuration in the private home, so a
// developer's own sound server or card is never used. Call before the first
// utterance of the test program, with PrivateHome registered.

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

// ALSA reads ~/.asoundrc; PulseAudio is sent to a socket that does not exist
// and must not start a server of its own.
inline void useSoundConfiguration(const std::string& asoundrc) {
  writeFile(PrivateHome::home() + "/.asoundrc", asoundrc);
  writeFile(PrivateHome::home() + "/pulse-client.conf", "autospawn = no\n");
  setenv("PULSE_CLIENTCONFIG", (PrivateHome::home() + "/pulse-client.conf").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + PrivateHome::home() + "/no-pulse-server").c_str(), 1);
}

// No sound device at all: the default card does not exist.
inline void useNoSoundDevice() { useSoundConfiguration("pcm.!default { type hw card \"QuennelNoCard\" }\n"); }

// A device that takes every sample and plays none, as fast as it comes.
inline void useSilentSoundDevice() { useSoundConfiguration("pcm.!default { type null }\n"); }
