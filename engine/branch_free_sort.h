// Merging and sorting of doubles without a branch on the data: on
// noise-like values a sort by comparisons mispredicts about every other
// step, and these keep the processor busy instead.
#pragma once

#include <cstddef>

// A sorted list for merging: n ascending values at v[0..n), with -inf at
// v[-1] and +inf at v[n] as guards.
struct sorted_list {
    const double *v;
    size_t n;
};

// Merges pairs of sorted lists (a[k], b[k]) into out[k][0..a.n + b.n), for
// k < count (1 or 2), without a branch on the data. Each merge runs from
// both ends at once, the smallest values from the front and the largest
// from the back, so that with two merges four independent chains share
// one loop: a merge step waits for the comparison of the step before, and
// alone it would leave the processor idle most of the time. Front output t
// takes a[t - j] or b[j], j being how many came from b so far; the back
// mirrors it, the guards standing in for an exhausted list.
void merge_lists(const sorted_list *a, const sorted_list *b, double *const *out, int count);

// Room that sort_run needs in each of its two scratch buffers, for len values.
size_t sort_scratch_size(size_t len);

// Sorts the finite v[0..len), len >= 1, without a branch on the data (a
// sort by comparisons mispredicts about every other step on noise-like
// residuals): groups by the network, padded with +inf, then rounds of
// pairwise merges. The order of equal values, +0 and -0 among them, is not
// kept, and is never needed: only values are read from a sorted run. a and
// b: sort_scratch_size(len) values each.
void sort_run(double *v, size_t len, double *a, double *b);
