#include "engine/time_domain.h"

#include <cfloat>
#include <cmath>

#include "engine/overlap.h"

double time_domain_deviation_pct(double r, double d) {
    const double diff = std::fabs(d - r);
    if (diff == 0.0) return 0.0;
    const double dev = diff * 100.0 / std::fabs(r);
    if (std::isfinite(dev)) return dev;
    // The product or the difference overflowed (values near the largest
    // double) or r is 0 (a floor of -inf dB substitutes nothing). The ratio
    // form keeps the first case exact enough; the rest saturates so that the
    // sample still fails every finite tolerance.
    const double rel = std::fabs(d / r - 1.0) * 100.0;
    if (std::isfinite(rel)) return rel;
    return DBL_MAX;
}

namespace {

template <class R, class D>
void scan_channel(time_domain_channel *ch, R rp, uint64_t rs, D dp, uint64_t ds, uint32_t c,
                  const frame_overlap &ov, int64_t offset, double floor, double peak, double low,
                  double peak_tol, double low_tol, double signal_tol) {
    double worst = -1.0;
    for (int64_t i = ov.s0; i < ov.end; ++i) {
        const double r = rp[static_cast<uint64_t>(i) * rs + c];
        const double d = dp[static_cast<uint64_t>(i + offset) * ds + c];
        const double ar = std::fabs(r), ad = std::fabs(d);
        if (ar <= floor && ad <= floor) {
            ++ch->samples_excluded;
            continue;
        }
        double tol;
        int tier;  // 0 low-level, 1 signal, 2 peak
        if (ar <= low && ad <= low) {
            tol = low_tol;
            tier = 0;
        } else if (ar > peak || ad > peak) {
            tol = peak_tol;
            tier = 2;
        } else {
            tol = signal_tol;
            tier = 1;
        }
        // A value below the floor counts as the floor, signed like its partner
        // (a zero counts as positive), so silence against signal gives a
        // finite percentage.
        double r2 = r, d2 = d;
        if (ar < floor) {
            r2 = d < 0.0 ? -floor : floor;
        } else if (ad < floor) {
            d2 = r < 0.0 ? -floor : floor;
        }
        const double dev = time_domain_deviation_pct(r2, d2);
        ++ch->samples_included;
        if (!(dev > tol)) continue;
        ++ch->total_fails;
        if (tier == 0)
            ++ch->fails_low_level_signal_tier;
        else if (tier == 1)
            ++ch->fails_signal_tier;
        else
            ++ch->fails_peak_tier;
        if (dev > worst) {
            worst = dev;
            ch->worst_sample = i;
            ch->worst_diff_pct = dev;
            ch->worst_ref_amp = r;
            ch->worst_dut_amp = d;
            ch->worst_tolerance_pct = tol;
        }
    }
}

void analyze_channel(time_domain_channel *ch, const wav_audio &ref, const wav_audio &dut, uint32_t c,
                     const frame_overlap &ov, int64_t offset, double floor, double peak, double low,
                     double peak_tol, double low_tol, double signal_tol) {
    with_samples(ref.samples, [&](auto rp) {
        with_samples(dut.samples, [&](auto dp) {
            scan_channel(ch, rp, ref.channels, dp, dut.channels, c, ov, offset, floor, peak, low, peak_tol, low_tol,
                         signal_tol);
        });
    });
    ch->has_worst = ch->total_fails > 0 ? 1 : 0;
    ch->pass = ch->total_fails == 0 ? 1 : 0;
}

}  // namespace

void time_domain_analyze(time_domain_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                         const time_domain_params &params) {
    if (result == nullptr) return;
    *result = time_domain_result();
    result->pass = 1;
    if (ref == nullptr || dut == nullptr) return;
    result->channel_count = ref->channels;

    const double floor = std::pow(10.0, params.noise_floor_db / 20.0);
    const double peak = std::pow(10.0, params.peak_threshold_db / 20.0);
    const double low = std::pow(10.0, params.low_level_signal_threshold_db / 20.0);
    const frame_overlap ov = compute_overlap(ref->frames, dut->frames, offset);

    for (uint32_t c = 0; c < ref->channels && c < 2; ++c) {
        time_domain_channel *ch = &result->channels[c];
        if (ov.length == 0) {
            ch->pass = 1;
            continue;
        }
        // The DUT lacks this channel: nothing can be compared, and a channel
        // that was never looked at must not read as passed.
        if (c >= dut->channels || ref->samples == nullptr || dut->samples == nullptr) {
            ch->pass = 0;
            result->pass = 0;
            continue;
        }
        analyze_channel(ch, *ref, *dut, c, ov, offset, floor, peak, low, params.peak_tolerance_pct,
                        params.low_level_signal_tolerance_pct, params.signal_tolerance_pct);
        if (!ch->pass) result->pass = 0;
    }
}
