#pragma once
// Reduction of the mono mix of a stream to twelve smoothed band levels on a logarithmic scale
// from 20 Hz to 20 kHz: a 2048-point FFT every 512 mono samples over a Hann window.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vexolin_lib {

inline constexpr std::size_t kBandCount = 12;
inline constexpr std::size_t kFftSize = 2048;
inline constexpr std::size_t kHopSize = 512;
inline constexpr std::size_t kUsableBins = kFftSize / 2;

struct BandRange {
  std::uint32_t first = 0;  // first FFT bin of the band
  std::uint32_t end = 0;    // one past its last bin
  bool operator==(const BandRange&) const = default;
};

using BandTable = std::array<BandRange, kBandCount>;
using BandLevels = std::array<float, kBandCount>;

BandTable compute_band_table(std::uint32_t sample_rate);

// Target level of a band from its summed power over `bin_count` bins: linear in dB from -60 dB
// (0) to 0 dB (1) relative to half the FFT size.
float band_target(float power, std::uint32_t bin_count);

// Below this a level shows as nothing anywhere (a thousandth of the bar's height): it is
// brought to zero, so that a meter in silence comes to rest.
inline constexpr float kRestLevel = 1e-3f;

class SpectrumAnalyzer {
 public:
  explicit SpectrumAnalyzer(std::uint32_t sample_rate);
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  // Interleaved frames; every frame becomes one mono sample (mean of its channels). Digital
  // silence fed to a meter at rest costs no transform: it could change nothing.
  void feed(std::span<const float> samples, std::uint32_t frames, std::uint16_t channels);
  void decay();
  const BandLevels& levels() const { return levels_; }
  // Every level is zero.
  bool at_rest() const;
  const BandTable& bands() const { return bands_; }

 private:
  void transform();

  struct FftPlan;
  std::unique_ptr<FftPlan> fft_;
  std::array<float, kFftSize> window_{};
  BandTable bands_{};
  std::array<float, kFftSize> ring_{};
  std::size_t write_index_ = 0;
  std::size_t since_transform_ = 0;
  std::size_t zero_samples_ = kFftSize;  // how many of the newest samples are zero
  BandLevels levels_{};
};

}  // namespace vexolin_lib
