/* Pages every table[data-page-size] that sits in a .overflow-x wrapper whose
   next element is a .dt-pager block. Runs once, after the tables. */
(function () {
  'use strict';
  var tables = document.querySelectorAll('table[data-page-size]');
  for (var t = 0; t < tables.length; t++) setUp(tables[t]);

  function setUp(table) {
    var size = parseInt(table.getAttribute('data-page-size'), 10);
    // Nothing, zero or a negative size would leave no usable page.
    if (!(size > 0)) size = 100;

    var wrapper = table.closest ? table.closest('.overflow-x') : null;
    var pager = wrapper ? wrapper.nextElementSibling : null;
    if (!pager || !pager.classList.contains('dt-pager')) return;

    var rows = table.querySelectorAll('tbody tr');
    var prev = pager.querySelector('[data-dt-prev]');
    var next = pager.querySelector('[data-dt-next]');
    var status = pager.querySelector('.dt-pager-status');
    var count = Math.max(1, Math.ceil(rows.length / size));
    var page = 0;

    function show(p) {
      page = p;
      var first = p * size;
      var last = (p + 1) * size - 1;
      for (var i = 0; i < rows.length; i++) rows[i].hidden = i < first || i > last;
      if (status) status.textContent = 'Page ' + (p + 1) + ' of ' + count;
      if (prev) prev.disabled = p === 0;
      if (next) next.disabled = p === count - 1;
    }

    if (prev) {
      prev.addEventListener('click', function () {
        if (page > 0) show(page - 1);
      });
    }
    if (next) {
      next.addEventListener('click', function () {
        if (page < count - 1) show(page + 1);
      });
    }
    show(0);
  }
})();
