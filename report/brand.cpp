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
