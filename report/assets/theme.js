/* Light/dark theme toggle. Runs once where it stands, after the toggle button.
   The reader's choice is kept in local storage; a browser that refuses
   storage (file pages in some settings, private modes) still switches the
   theme for the visit. */
(function () {
  'use strict';
  var KEY = 'corvane-report-theme';
  var root = document.documentElement;
  var button = document.getElementById('themeToggle');
  var media = null;
  try {
    media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  } catch (e) {
    media = null;
  }

  function storedTheme() {
    try {
      var value = window.localStorage.getItem(KEY);
      return value === 'dark' || value === 'light' ? value : null;
    } catch (e) {
      return null;
    }
  }

  function storeTheme(value) {
    try {
      window.localStorage.setItem(KEY, value);
    } catch (e) {
      /* Not kept: the choice lasts for this visit only. */
    }
  }

  function effectiveTheme() {
    var attr = root.getAttribute('data-theme');
    if (attr === 'dark' || attr === 'light') return attr;
    return media && media.matches ? 'dark' : 'light';
  }

  function showIcon(selector, shown) {
    if (!button) return;
    var icon = button.querySelector(selector);
    if (icon) icon.style.display = shown ? 'block' : 'none';
  }

  function updateButton() {
    if (!button) return;
    var dark = effectiveTheme() === 'dark';
    showIcon('.ti-sun', dark);
    showIcon('.ti-moon', !dark);
    button.setAttribute('aria-label', dark ? 'Switch to light theme' : 'Switch to dark theme');
  }

  var stored = storedTheme();
  if (stored) root.setAttribute('data-theme', stored);
  updateButton();

  if (button) {
    button.addEventListener('click', function () {
      var next = effectiveTheme() === 'dark' ? 'light' : 'dark';
      root.setAttribute('data-theme', next);
      storeTheme(next);
      updateButton();
    });
  }

  if (media) {
    var onChange = function () {
      if (!storedTheme()) updateButton();
    };
    if (media.addEventListener) media.addEventListener('change', onChange);
    else if (media.addListener) media.addListener(onChange);
  }
})();
