/* Zoom and pan for every chart frame of the page. Each .zoom-frame holds the
   static SVG that the program drew and, beside it, the chart's data as JSON;
   the chart is redrawn from that data at once and after every change of view.
   Wheel zooms about the cursor, a drag pans, a Shift drag zooms to a box, the
   Reset button or a double click shows the full range again, and the trace
   toggle of the scope head shows or hides the reference and DUT traces.
   A frame whose data is missing, not JSON, or not of the expected shape keeps
   its static SVG. Runs once, after every chart frame. */
(function () {
  'use strict';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var VIEW_WIDTH_PX = 1000;
  var MIN_SPAN_FRAC = 0.002;
  var AMP_MAX = 1.2;

  /* ---- small helpers ---------------------------------------------------- */

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function isNumArray(a) {
    if (!Array.isArray(a)) return false;
    for (var i = 0; i < a.length; i++) if (!isNum(a[i])) return false;
    return true;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function f2(v) {
    return v.toFixed(2);
  }

  // v rounded to the given decimals, without trailing zeros (2.50 -> 2.5, 3.00 -> 3).
  function trimmed(v, decimals) {
    var s = v.toFixed(decimals);
    if (s.indexOf('.') >= 0) s = s.replace(/0+$/, '').replace(/\.$/, '');
    if (s === '-0') s = '0';
    return s;
  }

  function text(v) {
    return typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v);
  }

  // A colour given as a custom property name; anything else falls back.
  function propColor(name, fallback) {
    return typeof name === 'string' && /^--[A-Za-z0-9_-]+$/.test(name) ? 'var(' + name + ')' : 'var(' + fallback + ')';
  }

  function make(svg, name, attrs, content) {
    var node = document.createElementNS(SVG_NS, name);
    for (var key in attrs) {
      if (Object.prototype.hasOwnProperty.call(attrs, key)) node.setAttribute(key, String(attrs[key]));
    }
    if (content !== undefined) node.textContent = content;
    svg.appendChild(node);
    return node;
  }

  function line(svg, x1, y1, x2, y2, attrs) {
    var a = { x1: f2(x1), y1: f2(y1), x2: f2(x2), y2: f2(y2) };
    for (var key in attrs) if (Object.prototype.hasOwnProperty.call(attrs, key)) a[key] = attrs[key];
    return make(svg, 'line', a);
  }

  function label(svg, x, y, content, attrs) {
    var a = { x: f2(x), y: f2(y) };
    for (var key in attrs) if (Object.prototype.hasOwnProperty.call(attrs, key)) a[key] = attrs[key];
    return make(svg, 'text', a, content);
  }

  // A tick label centred under its tick. One too near the right edge of
  // the drawing would run past it and be cut, so it ends at the edge
  // instead. Chart text is set in a monospace face (theme.css), whose
  // characters are 0.6 em wide, so the width is known from the length
  // without measuring, which would lay the page out again for every label.
  function tickLabel(svg, x, y, content) {
    var node = label(svg, x, y, content, { 'font-size': '9.5', 'text-anchor': 'middle', fill: 'var(--muted)' });
    var edge = VIEW_WIDTH_PX - 1;
    if (x + content.length * 9.5 * 0.62 / 2 > edge) {
      node.setAttribute('text-anchor', 'end');
      node.setAttribute('x', f2(edge));
    }
    return node;
  }

  function emptySvg(svg) {
    while (svg.firstChild) svg.removeChild(svg.firstChild);
  }

  /* ---- ticks -------------------------------------------------------------- */

  function niceNum(x, rounded) {
    if (!(x > 0)) return 1;
    var e = Math.floor(Math.log10(x));
    var p = Math.pow(10, e);
    var f = x / p;
    var n;
    if (rounded) n = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
    else n = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
    return n * p;
  }

  function niceTicks(lo, hi, count) {
    if (!(hi > lo)) return [lo];
    var range = niceNum(hi - lo, false);
    var step = niceNum(range / (count - 1), true);
    var ticks = [];
    var limit = hi + step * 1e-9;
    for (var k = Math.ceil(lo / step); k * step <= limit && ticks.length < 1000; k++) ticks.push(k * step);
    ticks.step = step;
    return ticks;
  }

  /* ---- view --------------------------------------------------------------- */

  // Keeps a unit view at least minSpan wide and inside 0..1, keeping its centre
  // where it can.
  function clampView(lo, hi, minSpan) {
    var span = Math.max(hi - lo, minSpan);
    var centre = (lo + hi) / 2;
    lo = centre - span / 2;
    hi = centre + span / 2;
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    }
    if (hi > 1) {
      lo -= hi - 1;
      hi = 1;
    }
    return { lo: Math.max(0, lo), hi: Math.min(1, hi) };
  }

  /* ---- chart data checks ---------------------------------------------------- */

  function validFrame(d) {
    return (
      d !== null && typeof d === 'object' &&
      isNum(d.chartLeft) && isNum(d.chartRight) && isNum(d.chartTop) && isNum(d.chartBottom) &&
      d.chartRight > d.chartLeft && d.chartBottom > d.chartTop &&
      isNum(d.dbMin) && isNum(d.dbMax) && d.dbMax > d.dbMin
    );
  }

  function optionalNum(v) {
    return v === null || v === undefined || isNum(v);
  }

  function listOf(v, check) {
    if (v === null || v === undefined) return [];
    if (!Array.isArray(v)) return null;
    for (var i = 0; i < v.length; i++) if (!check(v[i])) return null;
    return v;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // Returns the chart data in the shape the spectrum redraw relies on, or null.
  function spectralData(d) {
    if (!validFrame(d)) return null;
    if (!isNum(d.binHz) || !(d.binHz > 0) || !isNum(d.nyquistHz) || !(d.nyquistHz > 0)) return null;
    var log = d.freqScale !== 'linear';
    if (log && (!isNum(d.freqMinHz) || !(d.freqMinHz > 0) || !(d.freqMinHz < d.nyquistHz))) return null;
    if (!optionalNum(d.tierNoiseFloorDb) || !optionalNum(d.tierNonPeakDb) || !optionalNum(d.tierPeakDb)) return null;
    if (!isNumArray(d.ref)) return null;
    if (d.dut !== null && d.dut !== undefined && !isNumArray(d.dut)) return null;
    var markers = listOf(d.markers, function (m) {
      return isObject(m) && isNum(m.db);
    });
    var peaks = listOf(d.peaks, function (p) {
      return isObject(p) && isNum(p.freqHz) && isNum(p.levelDb);
    });
    if (!markers || !peaks) return null;
    var fail = d.failMarker;
    if (fail !== null && fail !== undefined && !(isObject(fail) && isNum(fail.freqHz) && isNum(fail.diffDb))) return null;
    return {
      left: d.chartLeft, right: d.chartRight, top: d.chartTop, bottom: d.chartBottom,
      dbMin: d.dbMin, dbMax: d.dbMax,
      binHz: d.binHz, nyquistHz: d.nyquistHz, freqMinHz: log ? d.freqMinHz : 0, log: log,
      tierNoiseFloorDb: isNum(d.tierNoiseFloorDb) ? d.tierNoiseFloorDb : null,
      tierNonPeakDb: isNum(d.tierNonPeakDb) ? d.tierNonPeakDb : null,
      tierPeakDb: isNum(d.tierPeakDb) ? d.tierPeakDb : null,
      ref: d.ref, dut: Array.isArray(d.dut) ? d.dut : null,
      markers: markers, peaks: peaks, failMarker: isObject(fail) ? fail : null
    };
  }

  function envelope(e) {
    if (!isObject(e) || !isNumArray(e.min) || !isNumArray(e.max) || !Array.isArray(e.valid)) return null;
    if (e.min.length !== e.max.length || e.min.length !== e.valid.length) return null;
    return e;
  }

  // Returns the chart data in the shape the waveform redraw relies on, or null.
  function waveformData(d) {
    if (!validFrame(d)) return null;
    if (!isNum(d.sampleRate) || !(d.sampleRate > 0) || !isNum(d.totalFrames) || d.totalFrames < 0) return null;
    var ref = envelope(d.ref);
    if (!ref) return null;
    var dut = null;
    if (d.dut !== null && d.dut !== undefined) {
      dut = envelope(d.dut);
      if (!dut) return null;
    }
    var markers = listOf(d.markers, function (m) {
      return isObject(m) && isNum(m.frac);
    });
    if (!markers) return null;
    return {
      left: d.chartLeft, right: d.chartRight, top: d.chartTop, bottom: d.chartBottom,
      dbMin: d.dbMin, dbMax: d.dbMax,
      totalSeconds: d.totalFrames / d.sampleRate, db: d.yScale === 'db',
      ref: ref, dut: dut, markers: markers
    };
  }

  /* ---- shared drawing ------------------------------------------------------- */

  function yOfDb(d, db) {
    var v = clamp(db, d.dbMin, d.dbMax);
    return d.bottom - (v - d.dbMin) / (d.dbMax - d.dbMin) * (d.bottom - d.top);
  }

  function drawAxes(svg, d) {
    var stroke = { stroke: 'var(--ink-soft)', 'stroke-width': '1.4' };
    line(svg, d.left, d.top, d.left, d.bottom, stroke);
    line(svg, d.left, d.bottom, d.right, d.bottom, stroke);
  }

  function drawLevelGrid(svg, d) {
    for (var db = d.dbMax, i = 0; db >= d.dbMin - 1e-9 && i < 200; i++, db = d.dbMax - 20 * i) {
      var y = yOfDb(d, db);
      line(svg, d.left, y, d.right, y, { stroke: 'var(--ink-soft)', 'stroke-width': '1', opacity: '0.55' });
      label(svg, d.left - 6, y + 3, trimmed(db, 1), { 'font-size': '9.5', 'text-anchor': 'end', fill: 'var(--muted)' });
    }
  }

  function drawAxisTitles(svg, d, xTitle, yTitle) {
    var midX = (d.left + d.right) / 2;
    var midY = (d.top + d.bottom) / 2;
    label(svg, midX, d.bottom + 28, xTitle, { 'font-size': '10.5', 'text-anchor': 'middle', fill: 'var(--ink-soft)' });
    label(svg, 14, midY, yTitle, {
      'font-size': '10.5', 'text-anchor': 'middle', fill: 'var(--ink-soft)',
      transform: 'rotate(-90 14 ' + f2(midY) + ')'
    });
  }

  /* ---- spectrum ------------------------------------------------------------- */

  function freqLabel(f) {
    return f >= 1000 ? trimmed(f / 1000, 2) + 'k' : trimmed(f, 2);
  }

  function decadeTicks(lo, hi, mantissas) {
    var out = [];
    for (var e = -2; e <= 6; e++) {
      for (var i = 0; i < mantissas.length; i++) {
        var f = mantissas[i] * Math.pow(10, e);
        if (f >= lo - 1e-9 && f <= hi + 1e-9) out.push(f);
      }
    }
    return out;
  }

  function drawSpectrum(svg, d, lo, hi) {
    var width = d.right - d.left;
    var logLo = Math.log10(Math.max(lo, 1e-300));
    var logHi = Math.log10(Math.max(hi, 1e-300));
    var decade = d.log && logHi - logLo >= 1;
    function x(f) {
      var c = clamp(f, lo, hi);
      if (d.log) return d.left + (Math.log10(c) - logLo) / (logHi - logLo) * width;
      return d.left + (c - lo) / (hi - lo) * width;
    }
    function y(db) {
      return yOfDb(d, db);
    }
    var fullHeight = function (xx, attrs) {
      line(svg, xx, d.top, xx, d.bottom, attrs);
    };

    emptySvg(svg);

    // Minor level lines.
    for (var m = d.dbMax - 10; m > d.dbMin; m -= 20) {
      line(svg, d.left, y(m), d.right, y(m), { stroke: 'var(--line-strong)', 'stroke-width': '1', opacity: '0.6' });
    }
    // Minor frequency lines, where a decade or more shows.
    if (decade) {
      var minors = decadeTicks(lo, hi, [3, 4, 6, 7, 8, 9]);
      for (var i = 0; i < minors.length; i++) {
        fullHeight(x(minors[i]), { stroke: 'var(--line-strong)', 'stroke-width': '1', opacity: '0.55' });
      }
    }
    drawAxes(svg, d);
    drawLevelGrid(svg, d);

    // Major frequency ticks.
    var ticks = decade ? decadeTicks(lo, hi, [1, 2, 5]) : niceTicks(lo, hi, 6);
    for (var t = 0; t < ticks.length; t++) {
      var tx = x(ticks[t]);
      fullHeight(tx, { stroke: 'var(--ink-soft)', 'stroke-width': '1', opacity: '0.55' });
      tickLabel(svg, tx, d.bottom + 14, freqLabel(ticks[t]));
    }
    // The top of the axis, when no tick is near it.
    if (d.log && hi === d.nyquistHz && ticks.length > 0 && x(ticks[ticks.length - 1]) < d.right - 40) {
      fullHeight(d.right, { stroke: 'var(--ink-soft)', 'stroke-width': '1', opacity: '0.55' });
      label(svg, d.right, d.bottom + 14, (hi / 1000).toFixed(1) + 'k',
            { 'font-size': '9.5', 'text-anchor': 'end', fill: 'var(--muted)' });
    }

    // Tier bands.
    var band = { fill: 'var(--accent)', opacity: '0.05' };
    function bandRect(fromDb, toDb) {
      var y0 = y(fromDb);
      var y1 = y(toDb);
      make(svg, 'rect', {
        x: f2(d.left), y: f2(Math.min(y0, y1)), width: f2(width), height: f2(Math.abs(y1 - y0)),
        fill: band.fill, opacity: band.opacity
      });
    }
    if (d.tierNoiseFloorDb !== null) {
      bandRect(d.tierNoiseFloorDb, d.dbMin);
      if (d.tierPeakDb !== null) {
        bandRect(d.tierPeakDb, d.tierNonPeakDb !== null ? d.tierNonPeakDb : d.tierNoiseFloorDb);
      }
    }

    // Threshold markers.
    for (var k = 0; k < d.markers.length; k++) {
      var mk = d.markers[k];
      var my = y(mk.db);
      var color = propColor(mk.color, '--gate');
      var attrs = { stroke: color, 'stroke-width': '1' };
      if (text(mk.dash) !== '') attrs['stroke-dasharray'] = text(mk.dash);
      line(svg, d.left, my, d.right, my, attrs);
      var right = mk.align === 'right';
      label(svg, right ? d.right - 6 : d.left + 6, my - 3, text(mk.text), {
        'font-size': '10', fill: color, 'text-anchor': right ? 'end' : 'start'
      });
    }

    // Traces.
    function trace(values, prop, name) {
      var pts = [];
      var first = Math.max(0, Math.ceil(lo / d.binHz - 1e-9));
      for (var b = first; b < values.length; b++) {
        var f = b * d.binHz;
        if (f > hi) break;
        if (f < lo) continue;
        pts.push(f2(x(f)) + ',' + f2(y(values[b])));
      }
      make(svg, 'polyline', {
        fill: 'none', stroke: 'var(' + prop + ')', 'stroke-width': '1.5', 'data-trace': name, points: pts.join(' ')
      });
    }
    trace(d.ref, '--ref-trace', 'ref');
    if (d.dut) trace(d.dut, '--dut-trace', 'dut');

    // Fail marker.
    if (d.failMarker && d.dut && d.ref.length > 0 && d.dut.length > 0) {
      var fm = d.failMarker;
      var bin = clamp(Math.round(fm.freqHz / d.binHz), 0, Math.min(d.ref.length, d.dut.length) - 1);
      var level = Math.max(d.ref[bin], d.dut[bin]);
      var fx = x(fm.freqHz);
      var fy = y(level) - 10;
      var failText = 'Fail ' + (fm.diffDb >= 0 ? '+' : '') + fm.diffDb.toFixed(1) + 'dB';
      var w = 5.6 * failText.length + 12;
      make(svg, 'path', {
        d: 'M' + f2(fx) + ',' + f2(fy + 20) + ' l-5,-9 l10,0 Z',
        fill: 'var(--fail)', stroke: 'var(--fail-line)', 'stroke-width': '1'
      });
      make(svg, 'rect', {
        x: f2(fx - w / 2), y: f2(fy - 22), width: f2(w), height: '16', rx: '4',
        fill: 'var(--fail-soft)', stroke: 'var(--fail-line)', 'stroke-width': '1'
      });
      label(svg, fx, fy - 10.5, failText, {
        'font-size': '10', 'font-weight': '700', 'text-anchor': 'middle', fill: 'var(--fail)'
      });
    }

    // Peaks.
    for (var p = 0; p < d.peaks.length; p++) {
      var pk = d.peaks[p];
      if (pk.freqHz < lo || pk.freqHz > hi) continue;
      var px = x(pk.freqHz);
      var py = y(pk.levelDb);
      var end = py - (pk.tier === 1 ? 40 : 20);
      var levelY = end - 3;
      var freqY = levelY - 11;
      if (freqY < d.top + 8) {
        var down = d.top + 8 - freqY;
        end += down;
        levelY += down;
        freqY += down;
      }
      make(svg, 'circle', { cx: f2(px), cy: f2(py), r: '2.6', fill: 'var(--accent)' });
      line(svg, px, py - 8, px, end, { stroke: 'var(--accent)', 'stroke-width': '1', opacity: '0.7' });
      label(svg, px, freqY,
            pk.freqHz >= 1000 ? (pk.freqHz / 1000).toFixed(2) + 'k' : Math.round(pk.freqHz).toFixed(0),
            { 'font-size': '9.5', 'font-weight': '700', 'text-anchor': 'middle', fill: 'var(--ink)' });
      label(svg, px, levelY, pk.levelDb.toFixed(1) + 'dB',
            { 'font-size': '8.5', 'text-anchor': 'middle', fill: 'var(--muted)' });
    }

    drawAxisTitles(svg, d, 'Frequency (Hz)', 'Amplitude (dB)');
  }

  /* ---- waveform ------------------------------------------------------------- */

  // Whole seconds (as minutes and seconds from a minute up) or tenths; once
  // the ticks are closer than that, as many decimals as their step needs, so
  // that neighbouring ticks never carry the same label.
  function timeLabel(t, total, step) {
    if (total >= 60) {
      if (!(step < 1)) {
        var whole = Math.round(t);
        var s = whole % 60;
        return Math.floor(whole / 60) + ':' + (s < 10 ? '0' : '') + s;
      }
      var dm = Math.min(6, Math.ceil(-Math.log10(step) - 1e-9));
      var rounded = Number(t.toFixed(dm));
      var minutes = Math.floor(rounded / 60);
      var secs = (rounded - minutes * 60).toFixed(dm);
      return minutes + ':' + (secs.indexOf('.') === 1 ? '0' : '') + secs;
    }
    var decimals = step < 0.1 ? Math.min(6, Math.ceil(-Math.log10(step) - 1e-9)) : 1;
    return trimmed(t, decimals) + 's';
  }

  function drawWaveform(svg, d, lo, hi) {
    var width = d.right - d.left;
    // Points outside the view (the ends of a column that is only partly in
    // view) are held at the plot's edges, so nothing spills over the axes.
    function x(p) {
      return d.left + (clamp(p, lo, hi) - lo) / (hi - lo) * width;
    }
    function y(v) {
      if (d.db) return yOfDb(d, v);
      var a = clamp(v, -AMP_MAX, AMP_MAX);
      return (d.top + d.bottom) / 2 - a / AMP_MAX * (d.bottom - d.top) / 2;
    }

    emptySvg(svg);
    drawAxes(svg, d);

    // Level grid.
    if (d.db) {
      drawLevelGrid(svg, d);
    } else {
      var v = AMP_MAX;
      for (var i = 0; i < 13; i++, v -= 0.2) {
        var gy = y(v);
        line(svg, d.left, gy, d.right, gy, {
          stroke: 'var(--ink-soft)', 'stroke-width': '1', opacity: Math.abs(v) < 1e-9 ? '0.9' : '0.55'
        });
        label(svg, d.left - 6, gy + 3, (v > 0 ? '+' : '') + v.toFixed(1),
              { 'font-size': '9.5', 'text-anchor': 'end', fill: 'var(--muted)' });
      }
    }

    // Time ticks, in seconds from the chart's first frame.
    var total = d.totalSeconds;
    if (total > 0) {
      var ticks = niceTicks(lo * total, hi * total, 6);
      for (var t = 0; t < ticks.length; t++) {
        if (t + 1 < ticks.length) {
          for (var q = 1; q <= 3; q++) {
            var mt = ticks[t] + (ticks[t + 1] - ticks[t]) * q / 4;
            var mx = x(mt / total);
            line(svg, mx, d.top, mx, d.bottom, { stroke: 'var(--line-strong)', 'stroke-width': '1', opacity: '0.5' });
          }
        }
        var tx = x(ticks[t] / total);
        line(svg, tx, d.top, tx, d.bottom, { stroke: 'var(--ink-soft)', 'stroke-width': '1', opacity: '0.5' });
        tickLabel(svg, tx, d.bottom + 14, timeLabel(ticks[t], total, ticks.step || 1));
      }
    }

    // Ribbons: each run of valid columns in view is one closed band.
    function ribbon(env, prop, opacity, name) {
      var n = env.min.length;
      var parts = [];
      var a = -1;
      for (var c = 0; c <= n; c++) {
        var inView = c < n && !!env.valid[c] && c / n < hi && (c + 1) / n > lo;
        if (inView && a < 0) a = c;
        if (!inView && a >= 0) {
          var b = c - 1;
          var s = 'M' + f2(x(a / n)) + ',' + f2(y(env.max[a]));
          for (var k = a; k <= b; k++) s += ' L' + f2(x((k + 1) / n)) + ',' + f2(y(env.max[k]));
          for (var j = b; j >= a; j--) s += ' L' + f2(x(j / n)) + ',' + f2(y(env.min[j]));
          parts.push(s + ' Z');
          a = -1;
        }
      }
      make(svg, 'path', {
        fill: 'var(' + prop + ')', 'fill-opacity': opacity, stroke: 'none', 'data-trace': name, d: parts.join(' ')
      });
    }
    ribbon(d.ref, '--ref-trace', '0.85', 'ref');
    if (d.dut) ribbon(d.dut, '--dut-trace', '0.55', 'dut');

    // Event markers in view.
    for (var m = 0; m < d.markers.length; m++) {
      var mk = d.markers[m];
      if (mk.frac < lo || mk.frac > hi) continue;
      var px = x(mk.frac);
      line(svg, px, d.top, px, d.bottom, { stroke: 'var(--fail)', 'stroke-width': '1', 'stroke-dasharray': '3,2' });
      var lx = px + 3;
      var ly = d.top + 2;
      label(svg, lx, ly, text(mk.label), {
        'font-size': '9', fill: 'var(--fail)', 'text-anchor': 'end', 'dominant-baseline': 'hanging',
        transform: 'rotate(-90 ' + f2(lx) + ' ' + f2(ly) + ')'
      });
    }

    drawAxisTitles(svg, d, 'Time (s)', d.db ? 'Amplitude (dB)' : 'Amplitude');
  }

  /* ---- trace mode ----------------------------------------------------------- */

  function applyTraceMode(svg) {
    var mode = svg.getAttribute('data-trace-mode') || 'both';
    var traces = svg.querySelectorAll('[data-trace]');
    for (var i = 0; i < traces.length; i++) {
      var which = traces[i].getAttribute('data-trace');
      var shown = mode === 'both' || mode === which;
      traces[i].style.display = shown ? '' : 'none';
    }
  }

  /* ---- frames --------------------------------------------------------------- */

  function setUpFrame(frame) {
    var svg = frame.querySelector('svg');
    var block = frame.querySelector('script[type="application/json"]');
    if (!svg || !block) return;
    var raw;
    try {
      raw = JSON.parse(block.textContent);
    } catch (e) {
      return;
    }
    var spectral = frame.getAttribute('data-zoom-kind') === 'spectral';
    var d = spectral ? spectralData(raw) : waveformData(raw);
    if (!d) return;

    var fullLo = spectral ? d.freqMinHz : 0;
    var fullHi = spectral ? d.nyquistHz : 1;
    var logAxis = spectral && d.log;
    function toValue(u) {
      if (logAxis) {
        var a = Math.log10(fullLo);
        return Math.pow(10, a + u * (Math.log10(fullHi) - a));
      }
      return fullLo + u * (fullHi - fullLo);
    }
    var view = { lo: 0, hi: 1 };

    // The static drawing comes back if a redraw should ever fail.
    var original = svg.cloneNode(true);
    function redraw() {
      var lo = toValue(view.lo);
      var hi = view.hi >= 1 ? fullHi : toValue(view.hi);
      if (view.lo <= 0) lo = fullLo;
      try {
        if (spectral) drawSpectrum(svg, d, lo, hi);
        else drawWaveform(svg, d, lo, hi);
        applyTraceMode(svg);
        return true;
      } catch (e) {
        emptySvg(svg);
        for (var c = original.firstChild; c; c = c.nextSibling) svg.appendChild(c.cloneNode(true));
        return false;
      }
    }
    if (!redraw()) return;

    function plotBox() {
      var rect = frame.getBoundingClientRect();
      var left = rect.width * d.left / VIEW_WIDTH_PX;
      var right = rect.width * d.right / VIEW_WIDTH_PX;
      return { rect: rect, left: left, width: Math.max(right - left, 1) };
    }

    function reset() {
      view = { lo: 0, hi: 1 };
      redraw();
    }

    var resets = document.querySelectorAll('.zoom-reset[data-zoom-target]');
    for (var r = 0; r < resets.length; r++) {
      if (frame.id && resets[r].getAttribute('data-zoom-target') === frame.id) resets[r].addEventListener('click', reset);
    }
    frame.addEventListener('dblclick', function (ev) {
      ev.preventDefault();
      reset();
    });

    frame.addEventListener('wheel', function (ev) {
      ev.preventDefault();
      var box = plotBox();
      var frac = clamp((ev.clientX - box.rect.left - box.left) / box.width, 0, 1);
      var u = view.lo + frac * (view.hi - view.lo);
      var factor = Math.exp(0.0015 * ev.deltaY);
      if (!isFinite(factor)) return;
      view = clampView(u - (u - view.lo) * factor, u + (view.hi - u) * factor, MIN_SPAN_FRAC);
      redraw();
    }, { passive: false });

    var zoomBox = frame.querySelector('.zoom-box');
    var drag = null;

    frame.addEventListener('mousedown', function (ev) {
      if (ev.button !== 0) return;
      ev.preventDefault();
      var box = plotBox();
      drag = {
        startX: ev.clientX,
        boxZoom: ev.shiftKey,
        lo: view.lo,
        hi: view.hi,
        box: box
      };
      if (drag.boxZoom && zoomBox) {
        zoomBox.style.left = f2(ev.clientX - box.rect.left) + 'px';
        zoomBox.style.width = '0px';
        zoomBox.hidden = false;
      }
      window.addEventListener('mousemove', onMove);
      window.addEventListener('mouseup', onUp);
    });

    function onMove(ev) {
      if (!drag) return;
      var dx = ev.clientX - drag.startX;
      if (drag.boxZoom) {
        if (zoomBox) {
          var left = Math.min(ev.clientX, drag.startX) - drag.box.rect.left;
          zoomBox.style.left = f2(left) + 'px';
          zoomBox.style.width = f2(Math.abs(dx)) + 'px';
        }
        return;
      }
      var span = drag.hi - drag.lo;
      var lo = drag.lo - dx / drag.box.width * span;
      view = clampView(lo, lo + span, span);
      redraw();
    }

    function onUp(ev) {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      var done = drag;
      drag = null;
      if (!done || !done.boxZoom) return;
      if (zoomBox) zoomBox.hidden = true;
      var x0 = Math.min(ev.clientX, done.startX);
      var x1 = Math.max(ev.clientX, done.startX);
      if (x1 - x0 <= 4) return;
      var span = done.hi - done.lo;
      var base = done.box.rect.left + done.box.left;
      var a = done.lo + clamp((x0 - base) / done.box.width, 0, 1) * span;
      var b = done.lo + clamp((x1 - base) / done.box.width, 0, 1) * span;
      if (b - a > 0.0005) {
        view = clampView(a, b, MIN_SPAN_FRAC);
        redraw();
      }
    }
  }

  /* ---- trace toggles -------------------------------------------------------- */

  function setUpToggle(group) {
    var target = document.getElementById(group.getAttribute('data-target'));
    var svg = target ? target.querySelector('svg') : null;
    if (!svg) return;
    var buttons = group.querySelectorAll('button[data-mode]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', function () {
        for (var j = 0; j < buttons.length; j++) buttons[j].classList.remove('active', 'ref-active', 'dut-active');
        var mode = this.getAttribute('data-mode');
        this.classList.add('active');
        if (mode === 'ref') this.classList.add('ref-active');
        if (mode === 'dut') this.classList.add('dut-active');
        // The frame's svg is looked up again: a redraw keeps the element.
        var current = target.querySelector('svg') || svg;
        current.setAttribute('data-trace-mode', mode);
        applyTraceMode(current);
      });
    }
  }

  var frames = document.querySelectorAll('.zoom-frame[data-zoom-kind]');
  for (var f = 0; f < frames.length; f++) {
    try {
      setUpFrame(frames[f]);
    } catch (e) {
      /* That chart stays as it was written. */
    }
  }
  var groups = document.querySelectorAll('.trace-toggle[data-target]');
  for (var g = 0; g < groups.length; g++) {
    try {
      setUpToggle(groups[g]);
    } catch (e) {
      /* A toggle that cannot be wired does nothing. */
    }
  }
})();
