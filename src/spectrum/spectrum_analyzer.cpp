#include "spectrum/spectrum_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fftw3.h>

namespace vexolin_lib {
namespace {

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Truncation toward zero; negative or NaN gives 0, overflow saturates.
std::uint32_t saturating_bin(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// out = samples × window. The buffers never overlap, and blocks of a fixed size let the
// compiler use vector instructions without a run-time check.
void apply_window(float* __restrict out, const float* __restrict samples,
                  const float* __restrict window, std::size_t count) {
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j) out[i + j] = samples[i + j] * window[i + j];
  for (; i < count; ++i) out[i] = samples[i] * window[i];
}

// Power summed over bins [first, end). Eight running sums instead of one let the additions
// overlap; a single chain would wait on each addition in turn.
float band_power(const fftwf_complex* z, std::uint32_t first, std::uint32_t end) {
  constexpr std::uint32_t kLanes = 8;
  float lanes[kLanes] = {};
  std::uint32_t k = first;
  for (; k + kLanes <= end; k += kLanes)
    for (std::uint32_t j = 0; j < kLanes; ++j)
      lanes[j] += z[k + j][0] * z[k + j][0] + z[k + j][1] * z[k + j][1];
  float power = 0.0f;
  for (; k < end; ++k) power += z[k][0] * z[k][0] + z[k][1] * z[k][1];
  for (float lane : lanes) power += lane;
  return power;
}

}  // namespace

// The input is real, so a real-to-complex transform gives the same first half of the
// spectrum as the complex one, in about half the time.
struct SpectrumAnalyzer::FftPlan {
  float* input = nullptr;
  fftwf_complex* output = nullptr;
  fftwf_plan plan = nullptr;
  FftPlan() {
    std::lock_guard<std::mutex> held(planner_mutex());
    input = fftwf_alloc_real(kFftSize);
    output = fftwf_alloc_complex(kFftSize / 2 + 1);
    plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftSize), input, output, FFTW_ESTIMATE);
  }
  ~FftPlan() {
    std::lock_guard<std::mutex> held(planner_mutex());
    fftwf_destroy_plan(plan);
    fftwf_free(output);
    fftwf_free(input);
  }
};

BandTable compute_band_table(std::uint32_t sample_rate) {
  const float bin_width = static_cast<float>(sample_rate) * (1.0f / static_cast<float>(kFftSize));
  const float log_lo = std::log10(20.0f);
  const float log_hi = std::log10(20000.0f);
  const float span = log_hi - log_lo;
  BandTable bands{};
  for (std::size_t b = 0; b < kBandCount; ++b) {
    const float f_lo = std::pow(10.0f, (static_cast<float>(b) * span) / 12.0f + log_lo);
    const float f_hi = std::pow(10.0f, (static_cast<float>(b + 1) * span) / 12.0f + log_lo);
    const std::uint32_t lo_bin = saturating_bin(f_lo / bin_width);
    const std::uint32_t hi_bin = saturating_bin(f_hi / bin_width);
    const std::uint32_t end =
        hi_bin >= kUsableBins ? static_cast<std::uint32_t>(kUsableBins) : hi_bin + 1;
    bands[b] = {std::min(lo_bin, end), end};
  }
  return bands;
}

float band_target(float power, std::uint32_t bin_count) {
  const float rms = std::sqrt(power / static_cast<float>(bin_count));
  const float amplitude = rms / (static_cast<float>(kFftSize) * 0.5f);
  const float db = 20.0f * std::log10(std::max(amplitude, 1e-10f));
  return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

SpectrumAnalyzer::SpectrumAnalyzer(std::uint32_t sample_rate)
    : fft_(std::make_unique<FftPlan>()), bands_(compute_band_table(sample_rate)) {
  constexpr float kTwoPi = 6.2831855f;
  for (std::size_t i = 0; i < kFftSize; ++i)
    window_[i] =
        0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(kFftSize - 1)));
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::feed(std::span<const float> samples, std::uint32_t frames,
                            std::uint16_t channels) {
  if (channels == 0) return;
  const std::size_t usable_frames = std::min<std::size_t>(frames, samples.size() / channels);
  const std::span<const float> used = samples.first(usable_frames * channels);
  if (zero_samples_ >= kFftSize && at_rest() &&
      std::all_of(used.begin(), used.end(), [](float s) { return s == 0.0f; })) {
    // The ring holds only zeros and every transform would give zeros again: only the place of
    // the next sample and of the next transform move on.
    write_index_ = (write_index_ + usable_frames) % kFftSize;
    since_transform_ = (since_transform_ + usable_frames) % kHopSize;
    return;
  }
  const float divisor = static_cast<float>(channels);
  const float* frame = samples.data();
  for (std::size_t left = usable_frames; left > 0;) {
    // Up to the next transform, with no wrap of the ring inside the run.
    const std::size_t run = std::min({left, kHopSize - since_transform_, kFftSize - write_index_});
    float* out = ring_.data() + write_index_;
    if (channels == 2) {
      // Halving is exact, so this is the same division by the channel count.
      for (std::size_t i = 0; i < run; ++i) out[i] = (frame[2 * i] + frame[2 * i + 1]) * 0.5f;
    } else {
      for (std::size_t i = 0; i < run; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += frame[i * channels + c];
        out[i] = sum / divisor;
      }
    }
    std::size_t zeros = 0;  // at the end of this run
    while (zeros < run && out[run - 1 - zeros] == 0.0f) ++zeros;
    zero_samples_ = zeros == run ? zero_samples_ + run : zeros;
    frame += run * channels;
    left -= run;
    write_index_ = (write_index_ + run) % kFftSize;
    since_transform_ += run;
    if (since_transform_ == kHopSize) {
      transform();
      since_transform_ = 0;
    }
  }
}

void SpectrumAnalyzer::decay() {
  for (float& level : levels_) {
    level *= 0.95f;
    if (level < kRestLevel) level = 0.0f;
  }
}

bool SpectrumAnalyzer::at_rest() const {
  return std::all_of(levels_.begin(), levels_.end(), [](float level) { return level == 0.0f; });
}

void SpectrumAnalyzer::transform() {
  // Oldest sample first: write_index_ is the position of the oldest one. One pass windows and
  // copies, in two runs so that no index wraps.
  float* in = fft_->input;
  const std::size_t older = kFftSize - write_index_;
  apply_window(in, ring_.data() + write_index_, window_.data(), older);
  apply_window(in + older, ring_.data(), window_.data() + older, write_index_);
  fftwf_execute(fft_->plan);
  const fftwf_complex* z = fft_->output;
  for (std::size_t b = 0; b < kBandCount; ++b) {
    const std::uint32_t first = bands_[b].first;
    const std::uint32_t end = std::min<std::uint32_t>(bands_[b].end, kUsableBins);
    float target = 0.0f;
    if (first < end) {
      target = band_target(band_power(z, first, end), end - first);
    }
    float& level = levels_[b];
    level = target > level ? std::fma(level, 0.3f, target * 0.7f)
                           : std::fma(level, 0.85f, target * 0.15f);
    if (level < kRestLevel) level = 0.0f;
  }
}

}  // namespace vexolin_lib
