// The brand glyph shared by every page's top bar.
#include "report/brand.h"

// A magnifier over a trace: ring, waveform inside it, handle.
const char *const brand_glyph_svg =
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">"
    "<circle cx=\"10\" cy=\"10\" r=\"6.3\" stroke=\"white\" stroke-width=\"1.7\"/>"
    "<path d=\"M4.6,10 L6.4,10 L7.8,6.5 L9.6,13.5 L11.2,7 L12.6,12 L14.4,12\" stroke=\"white\" "
    "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\" fill=\"none\"/>"
    "<line x1=\"14.46\" y1=\"14.46\" x2=\"19.6\" y2=\"19.6\" stroke=\"white\" stroke-width=\"2.2\" "
    "stroke-linecap=\"round\"/>"
    "</svg>";

// The query-point glyph is written as one constant built from adjacent string literals, the same
// way as brand_glyph_svg above. The joined text carries no line feed, so it can be dropped
// straight into the page markup. Its quotes are escaped for C++, which leaves them as plain double
// quotes in the SVG attributes.
const char *const peek_glyph_svg =
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">"
    "<path d=\"M2,13 Q4.5,8 7,13 T12,13 T17,13 T22,13\" stroke=\"white\" stroke-width=\"1.6\" "
    "stroke-linecap=\"round\" fill=\"none\"/>"
    "<line x1=\"12\" y1=\"3\" x2=\"12\" y2=\"21\" stroke=\"white\" stroke-width=\"1.2\" "
    "stroke-dasharray=\"1.8,1.8\" opacity=\"0.8\"/>"
    "<circle cx=\"12\" cy=\"13\" r=\"2.4\" fill=\"white\"/>"
    "</svg>";
