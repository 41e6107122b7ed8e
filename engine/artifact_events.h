// The artifact check's event walk: runs of flagged samples become events,
// which count against the verdict or are minor, and each class keeps its
// worst event. The global spread of the residual is worked out only when an
// event needs it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/artifact_rules.h"

// The spread of the whole residual, artifact_spread of its median absolute
// deviation about its median (excluded pairs take part), computed the first
// time an event needs it: most files have no event whose global severity
// matters, and then the two passes over the audio are saved.
struct artifact_global_spread {
    const artifact_audio *audio = nullptr;  // set before the first get
    bool done = false, ok = false;
    double sigma = 0.0;

    // The spread into out; false when the heap refused (also on every later call).
    bool get(double &out);
};

// One finished run of flagged samples, or the remembered worst event of a class.
struct artifact_event {
    bool set = false;
    int64_t start = 0;    // overlap position of its first sample
    uint64_t length = 0;  // samples
    double Z = 0.0;       // largest local z-score
    double maxdev = 0.0;  // largest |e - m| among samples with z > k (0 when none)
};

// Runs of flagged samples into events. The global z-score of a sample is
// its deviation over the global spread, and dividing by a positive constant
// keeps the order of the rounded quotients, so an event's largest global
// z-score is its largest deviation divided once: the global spread is only
// needed when a verdict or the reported worst event depends on it.
struct artifact_event_walk {
    // Settings: k, and an event counts when Z > counted_z (k x min_severity),
    // when its global z-score > counted_global (min_global_severity x k), or
    // when it holds min_clip_run (>= 1) consecutive clip/dropout samples.
    // Runs shorter than min_run are no events.
    double k = 0.0, counted_z = 0.0, counted_global = 0.0;
    uint64_t min_run = 0, min_clip_run = 0;
    artifact_global_spread *global = nullptr;

    bool failed = false;  // the global spread could not be computed (memory)
    bool in_run = false;
    size_t next = 0;  // the position after the run's last sample
    artifact_event run, counted_worst, minor_worst;
    uint64_t longest_marked = 0, marked_stretch = 0;
    uint64_t event_count = 0, counted_count = 0, flagged_total = 0;

    // Flagged sample i, in increasing order; the samples since the previous
    // call were not flagged. z: its local z-score; dev = |e - m|; marked:
    // clipped or dropped out.
    void flag(size_t i, double z, double dev, bool marked) {
        if (in_run && i != next) close();
        if (!in_run) {
            in_run = true;
            run = artifact_event{};
            run.start = static_cast<int64_t>(i);
            longest_marked = marked_stretch = 0;
        }
        ++run.length;
        run.Z = std::max(run.Z, z);
        if (z > k) run.maxdev = std::max(run.maxdev, dev);
        marked_stretch = marked ? marked_stretch + 1 : 0;
        longest_marked = std::max(longest_marked, marked_stretch);
        next = i + 1;
    }

    // Closes the last run; call once after the last flag.
    void finish() {
        if (in_run) close();
    }

    // Global z-score H for a run's largest deviation: 0 without a sample
    // whose z > k. False when the global spread had no memory.
    bool global_score(double maxdev, double &H);

private:
    void close();
};
