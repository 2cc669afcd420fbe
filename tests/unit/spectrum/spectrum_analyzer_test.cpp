/*
 * Checks the spectrum meter's arithmetic: which bins feed each of the twelve bands, how a band's
 * power becomes a target from 0 to 1, and how the levels chase those targets. Sound goes in
 * through feed as interleaved packets, a 2048-frame window is transformed every 512 frames, and
 * the tests read the smoothed result from levels. An analyzer carries its window, hop count and
 * levels from one feed to the next, so the order of calls within a test matters. The last test
 * runs one signal through a second, plainer computation and compares the two after each packet.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "spectrum/spectrum_analyzer.hpp"

namespace {

using vexolin_lib::BandRange;
using vexolin_lib::BandTable;
using vexolin_lib::SpectrumAnalyzer;

// A range is its first bin and its end, the end not included. Neighbours share one bin: at 48000
// Hz {26, 48} and {47, 86} both hold bin 47.
TEST(BandTable, MatchesTheReferenceRates) {
  const std::pair<std::uint32_t, BandTable> cases[] = {
      {48000,
       {{{0, 2},
         {1, 3},
         {2, 5},
         {4, 9},
         {8, 16},
         {15, 27},
         {26, 48},
         {47, 86},
         {85, 152},
         {151, 270},
         {269, 480},
         {479, 854}}}},
      {44100,
       {{{0, 2},
         {1, 3},
         {2, 6},
         {5, 10},
         {9, 17},
         {16, 30},
         {29, 53},
         {52, 93},
         {92, 166},
         {165, 294},
         {293, 523},
         {522, 929}}}},
  };
  for (const auto& [rate, expected] : cases)
    EXPECT_EQ(vexolin_lib::compute_band_table(rate), expected) << rate;

  const auto high = vexolin_lib::compute_band_table(96000);
  EXPECT_EQ(high[0], (BandRange{0, 1}));
  EXPECT_EQ(high[1], (BandRange{0, 2}));
  EXPECT_EQ(high[2], (BandRange{1, 3}));
  EXPECT_EQ(high[11], (BandRange{239, 427}));
  // At 8000 Hz the 1024 bins end at 4000 Hz. Band 9 is cut off there, and the bands above it
  // become empty ranges with first equal to end.
  const auto low = vexolin_lib::compute_band_table(8000);
  EXPECT_EQ(low[9], (BandRange{910, 1024}));
  EXPECT_EQ(low[10], (BandRange{1024, 1024}));
  EXPECT_EQ(low[11], (BandRange{1024, 1024}));
}

TEST(BandTarget, LinearInDecibelsBetweenMinusSixtyAndZero) {
  // All bins of a band at magnitude m: power = bins × m².
  auto target_for = [](float magnitude) {
    return vexolin_lib::band_target(4 * magnitude * magnitude, 4);
  };
  // Magnitude 1024 is the 0 dB reference and 1.024, a thousandth of it, is -60 dB. In between the
  // target is (dB + 60) / 60, so -30 dB gives 0.5.
  EXPECT_FLOAT_EQ(target_for(1024.0f), 1.0f);
  EXPECT_NEAR(target_for(1.024f), 0.0f, 1e-6f);
  EXPECT_EQ(target_for(0.0f), 0.0f);
  EXPECT_NEAR(target_for(1024.0f * 0.031622777f), 0.5f, 1e-5f) << "-30 dB";
  EXPECT_FLOAT_EQ(target_for(4096.0f), 1.0f) << "clamped";
}

// Repeats each sample on every channel, so a mix-down gives back the same tone. The result holds
// frames × channels values.
std::vector<float> sine(float frequency, std::uint32_t rate, std::size_t frames,
                        std::uint16_t channels, float amplitude = 1.0f) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(amplitude * std::sin(2.0f * 3.14159265f * frequency * i / rate));
  return samples;
}

TEST(SpectrumAnalyzer, FirstTransformAfterExactly512Frames) {
  SpectrumAnalyzer analyzer(48000);
  const auto samples = sine(1000.0f, 48000, 512, 2);
  // One frame short of a hop leaves the levels untouched, and the single frame fed next completes
  // it.
  analyzer.feed({samples.data(), 511 * 2}, 511, 2);
  EXPECT_EQ(analyzer.levels()[6], 0.0f);
  analyzer.feed({samples.data() + 511 * 2, 2}, 1, 2);
  EXPECT_GT(analyzer.levels()[6], 0.0f) << "1 kHz lies in band 6 (632 Hz to 1.12 kHz)";
}

TEST(SpectrumAnalyzer, SineRaisesItsOwnBandAndNotTheFarOnes) {
  SpectrumAnalyzer analyzer(48000);
  const auto samples = sine(1000.0f, 48000, 4800, 2);
  // Packets of odd sizes: the hop runs across packet boundaries.
  for (std::size_t at = 0; at < 4800;) {
    const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::size_t>(333, 4800 - at));
    analyzer.feed({samples.data() + at * 2, frames * 2u}, frames, 2);
    at += frames;
  }
  const auto& levels = analyzer.levels();
  // The windowed sine's power, about 1.5 × 512², averaged over the 22 bins of band 6 gives a
  // magnitude near 134, or -17.7 dB against 1024. That makes a target of about 0.7.
  EXPECT_GT(levels[6], 0.6f) << "a full-scale sine sits about 18 dB below the reference";
  for (int far : {0, 1, 2, 10, 11}) EXPECT_LT(levels[far], levels[6] * 0.6f) << far;
}

TEST(SpectrumAnalyzer, MixDownAveragesChannels) {
  // Opposite channels cancel: silence, whatever the loudness of each.
  SpectrumAnalyzer analyzer(48000);
  std::vector<float> samples;
  for (float s : sine(1000.0f, 48000, 2048, 1)) {
    samples.push_back(s);
    samples.push_back(-s);
  }
  analyzer.feed(samples, 2048, 2);
  for (float level : analyzer.levels()) EXPECT_EQ(level, 0.0f);
}

TEST(SpectrumAnalyzer, AttackAndReleaseFollowTheSmoothingSequences) {
  // A large DC offset drives band 0 to target 1 from the very first (partly filled) window.
  SpectrumAnalyzer analyzer(48000);
  const std::vector<float> loud(512, 1000.0f), quiet(512, 0.0f);
  // With target 1 each hop gives 0.3 × old + 0.7: first 0.7, then 0.21 + 0.7 = 0.91, then 0.273 +
  // 0.7 = 0.973.
  const float rise[] = {0.7f, 0.91f, 0.973f};
  for (float expected : rise) {
    analyzer.feed(loud, 512, 1);
    EXPECT_NEAR(analyzer.levels()[0], expected, 1e-6f);
  }
  for (int i = 0; i < 4; ++i) analyzer.feed(loud, 512, 1);
  // Four hops of silence empty the window; from then on the target is 0.
  for (int i = 0; i < 4; ++i) analyzer.feed(quiet, 512, 1);
  const float settled = analyzer.levels()[0];
  analyzer.feed(quiet, 512, 1);
  // A fall toward 0 keeps 0.85 of the level per hop, so two hops leave 0.85² = 0.7225.
  EXPECT_NEAR(analyzer.levels()[0], settled * 0.85f, 1e-6f);
  analyzer.feed(quiet, 512, 1);
  EXPECT_NEAR(analyzer.levels()[0], settled * 0.7225f, 1e-6f);
}

// Levels too small to show come to rest at exactly zero, both falling through the transform
// and decaying, so that a meter in silence can stop.
TEST(SpectrumAnalyzer, SilenceBringsTheLevelsToRestAtZero) {
  SpectrumAnalyzer fed(48000), decayed(48000);
  const auto tone = sine(1000.0f, 48000, 4096, 1);
  fed.feed(tone, 4096, 1);
  decayed.feed(tone, 4096, 1);
  ASSERT_FALSE(fed.at_rest());
  const std::vector<float> quiet(512, 0.0f);
  int hops = 0;
  // The limit of 1000 ends the loop even if the meter fails to come to rest, so the test fails
  // instead of hanging.
  while (!fed.at_rest() && hops < 1000) {
    fed.feed(quiet, 512, 1);
    ++hops;
  }
  EXPECT_LT(hops, 100) << "0.85 a hop from 1 passes a thousandth within 43 hops";
  int decays = 0;
  while (!decayed.at_rest() && decays < 1000) {
    decayed.decay();
    ++decays;
  }
  EXPECT_LT(decays, 150) << "0.95 a poll from 1 passes a thousandth within 135 polls";
  for (float level : decayed.levels()) EXPECT_EQ(level, 0.0f);
}

// Digital silence fed to a meter at rest skips the transforms, yet what follows is analysed as
// if every sample had gone through: the same levels, to the bit, as one packet of both.
TEST(SpectrumAnalyzer, SilenceSkippedAtRestLeavesLaterLevelsAsTheyWouldBe) {
  const auto tone = sine(700.0f, 48000, 3000, 2);
  // The lengths are part of a hop, a full window plus 77 frames, and nine hops plus 392. The
  // leftover must count toward the next hop: after 300 zeros the first transform is due 212 frames
  // into the tone.
  for (std::size_t zeros : {std::size_t{300}, std::size_t{2048 + 77}, std::size_t{5000}}) {
    SpectrumAnalyzer in_parts(48000), in_one(48000);
    const std::vector<float> silence(zeros * 2, 0.0f);
    in_parts.feed(silence, static_cast<std::uint32_t>(zeros), 2);
    in_parts.feed(tone, 3000, 2);
    std::vector<float> both = silence;
    both.insert(both.end(), tone.begin(), tone.end());
    in_one.feed(both, static_cast<std::uint32_t>(zeros + 3000), 2);
    EXPECT_EQ(in_parts.levels(), in_one.levels()) << zeros << " zeros";
    EXPECT_FALSE(in_parts.at_rest());
  }
}

TEST(SpectrumAnalyzer, BandsAboveHalfTheRateStayAtZero) {
  SpectrumAnalyzer analyzer(8000);
  // At 8000 Hz a tone near 3.9 kHz lands in band 9; bands 10 and 11 are empty.
  const auto samples = sine(3900.0f, 8000, 4096, 1);
  analyzer.feed(samples, 4096, 1);
  EXPECT_GT(analyzer.levels()[9], 0.5f);
  EXPECT_EQ(analyzer.levels()[10], 0.0f);
  EXPECT_EQ(analyzer.levels()[11], 0.0f);
}

TEST(SpectrumAnalyzer, DecayShrinksByFivePercentPerCall) {
  SpectrumAnalyzer analyzer(48000);
  const auto samples = sine(1000.0f, 48000, 4096, 1);
  analyzer.feed(samples, 4096, 1);
  const float start = analyzer.levels()[6];
  for (int i = 0; i < 10; ++i) analyzer.decay();
  // 0.95 to the tenth power is 0.5987. Dividing by the starting level makes the check independent
  // of how loud the tone came out.
  EXPECT_NEAR(analyzer.levels()[6] / start, 0.5987f, 1e-3f);
}

// The analysis as first written: a complex transform of the windowed ring, oldest sample
// first, its band powers summed over the first half of the spectrum.
class ComplexReference {
 public:
  explicit ComplexReference(std::uint32_t rate) : bands_(vexolin_lib::compute_band_table(rate)) {
    // One buffer is both input and output, so each run overwrites it and transform() has to refill
    // the real and imaginary parts first.
    buffer_ = fftwf_alloc_complex(2048);
    plan_ = fftwf_plan_dft_1d(2048, buffer_, buffer_, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  ~ComplexReference() {
    fftwf_destroy_plan(plan_);
    fftwf_free(buffer_);
  }
  // A copy would hold the same plan and buffer, and both destructors would release them.
  ComplexReference(const ComplexReference&) = delete;
  void feed(const std::vector<float>& stereo) {
    for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
      ring_[write_] = (stereo[2 * f] + stereo[2 * f + 1]) / 2.0f;
      // After this step write_ points at the oldest sample, which is where transform() starts
      // reading.
      write_ = (write_ + 1) % 2048;
      if (++since_ == 512) {
        since_ = 0;
        transform();
      }
    }
  }
  std::array<float, 12> levels{};

 private:
  void transform() {
    for (std::size_t i = 0; i < 2048; ++i) {
      const float w = 0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(i) / 2047.0f));
      buffer_[i][0] = ring_[(write_ + i) % 2048] * w;
      buffer_[i][1] = 0.0f;
    }
    fftwf_execute(plan_);
    for (std::size_t b = 0; b < 12; ++b) {
      const std::uint32_t first = bands_[b].first;
      const std::uint32_t end = std::min<std::uint32_t>(bands_[b].end, 1024);
      float target = 0.0f;
      // An empty band keeps target 0 and is not averaged over zero bins.
      if (first < end) {
        float power = 0.0f;
        for (std::uint32_t k = first; k < end; ++k)
          power += buffer_[k][0] * buffer_[k][0] + buffer_[k][1] * buffer_[k][1];
        target = vexolin_lib::band_target(power, end - first);
      }
      // A rise covers 70% of the distance, a fall 15%: from 0.5, target 1 gives 0.85 and target 0
      // gives 0.425.
      levels[b] = target > levels[b] ? std::fma(levels[b], 0.3f, target * 0.7f)
                                     : std::fma(levels[b], 0.85f, target * 0.15f);
      if (levels[b] < vexolin_lib::kRestLevel) levels[b] = 0.0f;
    }
  }
  vexolin_lib::BandTable bands_;
  fftwf_complex* buffer_;
  fftwf_plan plan_;
  std::array<float, 2048> ring_{};
  std::size_t write_ = 0, since_ = 0;
};

TEST(SpectrumAnalyzer, LevelsMatchTheComplexTransformOfTheSameSound) {
  // A sweep over the whole range with noise, fed in packets of uneven sizes, at two rates.
  for (std::uint32_t rate : {48000u, 44100u}) {
    SpectrumAnalyzer analyzer(rate);
    ComplexReference reference(rate);
    std::uint32_t seed = 12345;
    double phase = 0.0;
    for (int packet = 0; packet < 300; ++packet) {
      const std::size_t frames = 160 + static_cast<std::size_t>(packet * 37 % 700);
      std::vector<float> stereo;
      for (std::size_t f = 0; f < frames; ++f) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed fit a float exactly and land in the range from -0.5 up to,
        // but not including, 0.5.
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        // The phase carries over between packets, so the tone climbs from 50 Hz to 17990 Hz
        // without a jump in the waveform.
        phase += 2.0 * std::numbers::pi * (50.0 + 60.0 * packet) / rate;
        const float tone = static_cast<float>(0.4 * std::sin(phase));
        stereo.push_back(tone + 0.05f * noise);
        // The right channel differs from the left and falls silent for 25 of every 50 packets, so
        // reading one channel instead of the average would show up.
        stereo.push_back((packet % 50 < 25 ? 0.3f : 0.0f) * noise);
      }
      analyzer.feed(stereo, static_cast<std::uint32_t>(frames), 2);
      reference.feed(stereo);
      for (std::size_t b = 0; b < 12; ++b)
        ASSERT_NEAR(analyzer.levels()[b], reference.levels[b], 1e-6)
            << "rate " << rate << ", packet " << packet << ", band " << b;
    }
  }
}

}  // namespace
