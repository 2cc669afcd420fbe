#pragma once
// For Windows test programs under Wine: runs a shell command of the machine Wine runs on.

#include <string>

namespace vexolin_test {

// Runs the command with /bin/sh and waits for it to end (at most 30 s). Wine starts such a
// program without a handle to wait on, so the command leaves a file behind when it is done.
bool run_on_host(const std::string& command);

// Plays a 1 kHz sine at half scale (float, 48 kHz, stereo) on a PulseAudio sink of the host for
// up to a minute, in the background, until stop_tone_on_host().
bool play_tone_on_host(const std::string& sink);
void stop_tone_on_host();

}  // namespace vexolin_test
