#include "engine/bit_compare.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/work_pool.h"
#include "engine/overlap.h"

namespace {

int integer_bits(uint32_t format) {
    if (format == 32) return 32;
    if (format == 24) return 24;
    return 16;
}

double step_scale(int bits) {
    if (bits == 32) return 2147483647.0;
    if (bits == 24) return 8388607.0;
    return 32767.0;
}

// The scale under which every compared DUT sample of a float DUT is
// exactly an integer code of the reference's depth: 2^(n-1) (code/32768, as
// most tools write float) or 2^(n-1) - 1 (code/32767, as this reader reads
// integers); 0 when neither holds. "Exactly": the code's value at that
// scale, stored as the DUT's float, is the sample.
double float_dut_code_scale(const wav_audio &dut, const frame_overlap &ov, uint32_t channels, int64_t offset,
                            int ref_bits) {
    const double top = std::ldexp(1.0, ref_bits - 1);
    const bool single = dut.format == WAV_FORMAT_FLOAT32;
    for (const double scale : {top, top - 1.0}) {
        bool exact = ov.length > 0;
        for (int64_t i = ov.s0; exact && i < ov.end; ++i) {
            const sample_ptr df = dut.samples + static_cast<uint64_t>(i + offset) * dut.channels;
            for (uint32_t c = 0; c < channels; ++c) {
                const double d = df[c];
                const double code = std::round(d * scale);
                if (!(code >= -top && code < top)) {
                    exact = false;
                    break;
                }
                // A float32 writer divides in double or in single precision.
                const bool same = single ? static_cast<double>(static_cast<float>(code / scale)) == d ||
                                               static_cast<double>(static_cast<float>(code) / static_cast<float>(scale)) == d
                                         : code / scale == d;
                if (!same) {
                    exact = false;
                    break;
                }
            }
        }
        if (exact) return scale;
    }
    return 0.0;
}

}  // namespace

void bit_compare(bit_compare_result *result, const wav_audio *ref, const wav_audio *dut, int64_t offset,
                 double tolerance_db) {
    if (!result) return;
    *result = bit_compare_result{};
    result->max_error_db = BIT_COMPARE_NO_ERROR_DB;

    uint64_t compared = 0;
    double largest = 0.0;
    if (ref && dut && ref->samples && dut->samples) {
        const uint32_t channels = std::min(ref->channels, dut->channels);
        const frame_overlap ov = compute_overlap(ref->frames, dut->frames, offset);
        const int ref_bits = integer_bits(ref->format);
        // A float DUT that holds nothing but the reference depth's integer
        // codes (a lossless copy to float) is compared code by code, at the
        // reference's depth, as an integer copy of that depth would be.
        const double dut_code_scale = !(ref->format & WAV_FORMAT_FLOAT) && (dut->format & WAV_FORMAT_FLOAT)
                                          ? float_dut_code_scale(*dut, ov, channels, offset, ref_bits)
                                          : 0.0;
        const bool float_mode =
            dut_code_scale == 0.0 && ((ref->format & WAV_FORMAT_FLOAT) || (dut->format & WAV_FORMAT_FLOAT));
        const int dut_bits = dut_code_scale > 0.0 ? ref_bits : integer_bits(dut->format);
        const double S = float_mode ? 8388607.0 : dut_code_scale > 0.0 ? dut_code_scale : step_scale(dut_bits);
        // Integer files compare their codes at the deeper file's depth, the
        // shallower file's code shifted up: 1/32767 and 256/8388607 are
        // unequal doubles but one code, so a lossless widening is exact
        // whichever file is the deeper. Rounding one file's value at the
        // other's scale instead would read 1/32767 as 256.0078 24-bit steps,
        // or 256/8388607 as 0.99997 16-bit steps, and call equal codes
        // different. The error is that code difference counted in the DUT's
        // steps, so a reference deeper than the DUT can differ by a fraction
        // of a step.
        const int deep_bits = std::max(ref_bits, dut_bits);
        const double ref_scale = step_scale(ref_bits);
        // Powers of two: codes below 2^32 times them stay exact in a double.
        const double ref_shift = std::ldexp(1.0, deep_bits - ref_bits);
        const double dut_shift = std::ldexp(1.0, deep_bits - dut_bits);

        // The overlap in pieces of at least PIECE_FRAMES frames, each scanned
        // into its own record on the workers, then joined in frame order:
        // counts add up, the first difference is the first piece's, and
        // only a strictly larger error replaces the worst, so every figure
        // is that of one scan from start to end.
        const auto scan = [&](int64_t from, int64_t to, bit_compare_result &out, double &out_largest) {
            with_samples(ref->samples, [&](auto rs) {
                with_samples(dut->samples, [&](auto ds) {
                    for (int64_t i = from; i < to; ++i) {
                        const auto rf = rs + static_cast<uint64_t>(i) * ref->channels;
                        const auto df = ds + static_cast<uint64_t>(i + offset) * dut->channels;
                        for (uint32_t c = 0; c < channels; ++c) {
                            const double r = rf[c];
                            const double d = df[c];
                            // Equal values never differ, full scale (1.0 at
                            // either depth) included.
                            if (r == d) continue;
                            double e;
                            if (float_mode) {
                                e = std::fabs(r - d) * S;
                                // Absurd float samples could overflow; keep the figure finite.
                                if (!(e <= DBL_MAX)) e = DBL_MAX;
                            } else {
                                const double code_gap =
                                    std::fabs(std::round(ref_scale * r) * ref_shift - std::round(S * d) * dut_shift);
                                if (code_gap == 0.0) continue;
                                e = code_gap / dut_shift;
                            }
                            if (out.samples_differing++ == 0) {
                                out.first_diff_frame = static_cast<uint64_t>(i);
                                out.first_diff_channel = c;
                                out.first_diff_ref_value = r;
                                out.first_diff_dut_value = d;
                            }
                            if (e > out_largest) {
                                out_largest = e;
                                out.worst_diff_frame = static_cast<uint64_t>(i);
                                out.worst_diff_channel = c;
                                out.worst_diff_ref_value = r;
                                out.worst_diff_dut_value = d;
                            }
                        }
                    }
                });
            });
        };
        constexpr int64_t PIECE_FRAMES = int64_t(1) << 16, PIECES_MAX = 16;
        const int64_t pieces = std::max<int64_t>(1, std::min(PIECES_MAX, ov.length / PIECE_FRAMES));
        bit_compare_result part[PIECES_MAX];
        double part_largest[PIECES_MAX] = {};
        // Half the workers: the checks beside this one have long chains of
        // their own that need the cores more.
        run_tasks(size_t(pieces), helper_share(), [&](size_t p) {
            const int64_t from = ov.s0 + ov.length * int64_t(p) / pieces;
            const int64_t to = ov.s0 + ov.length * (int64_t(p) + 1) / pieces;
            scan(from, to, part[p], part_largest[p]);
        });
        for (int64_t p = 0; p < pieces; ++p) {
            const bit_compare_result &q = part[p];
            if (q.samples_differing > 0 && result->samples_differing == 0) {
                result->first_diff_frame = q.first_diff_frame;
                result->first_diff_channel = q.first_diff_channel;
                result->first_diff_ref_value = q.first_diff_ref_value;
                result->first_diff_dut_value = q.first_diff_dut_value;
            }
            result->samples_differing += q.samples_differing;
            if (part_largest[p] > largest) {
                largest = part_largest[p];
                result->worst_diff_frame = q.worst_diff_frame;
                result->worst_diff_channel = q.worst_diff_channel;
                result->worst_diff_ref_value = q.worst_diff_ref_value;
                result->worst_diff_dut_value = q.worst_diff_dut_value;
            }
        }
        compared = static_cast<uint64_t>(ov.length) * channels;
    }
    result->samples_compared = compared;
    if (largest > 0.0) result->max_error_db = 6.0 * std::log10(largest) / 0.3010299956639812;
    if (tolerance_db == 0.0)
        result->pass = (result->samples_differing == 0 && compared > 0) ? 1 : 0;
    else
        result->pass = (compared > 0 && tolerance_db >= result->max_error_db) ? 1 : 0;
}
