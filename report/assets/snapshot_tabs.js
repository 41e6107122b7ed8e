// Tabs of one spectral snapshot widget. The card writes this declaration
// after each widget, followed by a call with that widget's id; a click on a
// tab marks it (class "active", aria-selected "true"), unmarks the others and
// shows only the panel with the same data-snap-idx.
function corvaneSnapshotTabs(widgetId) {
  'use strict';
  var widget = document.getElementById(widgetId);
  if (!widget) return;
  var tabs = widget.querySelectorAll('.snap-tab');
  var panels = widget.querySelectorAll('.snap-panel');
  Array.prototype.forEach.call(tabs, function (tab) {
    tab.addEventListener('click', function () {
      var idx = tab.getAttribute('data-snap-idx');
      Array.prototype.forEach.call(tabs, function (other) {
        var on = other.getAttribute('data-snap-idx') === idx;
        other.classList.toggle('active', on);
        other.setAttribute('aria-selected', on ? 'true' : 'false');
      });
      Array.prototype.forEach.call(panels, function (panel) {
        panel.hidden = panel.getAttribute('data-snap-idx') !== idx;
      });
    });
  });
}
