// The brand glyph of every page's top bar: one inline SVG (24 x 24 view box,
// circle, trace and handle stroked in white) with no line feed inside, placed
// inside <span class="glyph">. Every page uses this one constant.
#pragma once

extern const char *const brand_glyph_svg;

// corvpeek's glyph, in the same place on its page: a wave, the query point
// as a dashed upright line through it, and a dot where they meet. One inline
// SVG (24 x 24 view box) with no line feed inside.
extern const char *const peek_glyph_svg;
