// The zoom and pan script of every chart. It expects, per chart:
//   <div class="scope"> scope head (write_scope_head)
//     <div class="zoom-frame" data-zoom-kind="spectral|waveform" id="...">
//       <svg ...>static chart</svg>
//       <script type="application/json">chart data</script>
//       <div class="zoom-box" hidden></div>
//     </div> optional legend row
//   </div>
// and redraws each chart from its data; a chart whose data is missing or
// malformed keeps its static SVG. The script must come after every chart frame
// (pages put it at the end of <body>, after the theme script).
#pragma once

#include "core/text_buffer.h"

// Appends the script, wrapped in <script>; false when the buffer could not grow.
bool write_zoom_script(text_buffer *out);
