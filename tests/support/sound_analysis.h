#pragma once
// The analysis of captured samples at 16000 per second: the strength of a
// frequency, the strongest one in a range, the loudness envelope and the
// correlation of two envelopes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace qv::test {

// Magnitude of one frequency in `samples` (at 16000 per second).
inline double magnitudeAt(const std::vector<float> &samples, double frequency) {
  double re = 0.0, im = 0.0;
  const double step = 2.0 * std::numbers::pi * frequency / 16000.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(step * static_cast<double>(i));
    im -= samples[i] * std::sin(step * static_cast<double>(i));
  }
  return std::hypot(re, im);
}

// The strongest frequency between `from` and `to`, in steps of 0.5 Hz.
inline double dominantFrequency(const std::vector<float> &samples, double from, double to) {
  double best = from, bestMagnitude = -1.0;
  for (double f = from; f <= to; f += 0.5) {
    double m = magnitudeAt(samples, f);
    if (m > bestMagnitude) {
      bestMagnitude = m;
      best = f;
    }
  }
  return best;
}

// Root mean square of each 10 ms frame.
inline std::vector<double> envelopeOf(const std::vector<float> &samples) {
  constexpr std::size_t frame = 160;
  std::vector<double> envelope;
  for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + frame; ++i)
      sum += static_cast<double>(samples[i]) * samples[i];
    envelope.push_back(std::sqrt(sum / frame));
  }
  return envelope;
}

inline double correlation(const std::vector<double> &a, const std::vector<double> &b,
                          std::size_t offset) {
  const std::size_t n = std::min(a.size(), b.size() - std::min(b.size(), offset));
  if (n < 2)
    return 0.0;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i + offset];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i + offset] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i + offset] - mb) * (b[i + offset] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The best correlation of `source` with `captured` shifted by up to `maxOffset` frames.
inline double bestCorrelation(const std::vector<double> &source,
                              const std::vector<double> &captured, std::size_t maxOffset) {
  double best = -1.0;
  for (std::size_t offset = 0; offset <= maxOffset; ++offset)
    best = std::max(best, correlation(source, captured, offset));
  return best;
}

} // namespace qv::test
