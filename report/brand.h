// The brand glyph of every page's top bar: one inline SVG (24 x 24 view box,
// circle, trace and handle stroked in white) with no line feed inside, placed
// inside <span class="glyph">. Every page uses this one constant.
#pragma once

extern const char *const brand_glyph_svg;
