(function () {
  var KEY = 'qz.atlas.theme';
  var ORDER = ['auto', 'dark', 'light'];
  var button = document.getElementById('qz-theme-toggle');
  function read() {
    try {
      var v = window.localStorage.getItem(KEY);
      return ORDER.indexOf(v) >= 0 ? v : 'auto';
    } catch (e) {
      return 'auto';
    }
  }
  function apply(choice) {
    document.documentElement.setAttribute('data-theme', choice);
    if (!button) return;
    button.textContent = choice === 'dark' ? '\u263E' : choice === 'light' ? '\u2600' : '\u25D0';
    button.title = 'Theme: ' + choice + ' (click to cycle)';
  }
  apply(read());
  if (button) {
    button.addEventListener('click', function () {
      var next = ORDER[(ORDER.indexOf(read()) + 1) % ORDER.length];
      try { window.localStorage.setItem(KEY, next); } catch (e) { /* storage may be off */ }
      apply(next);
    });
  }
  window.addEventListener('storage', function (e) {
    if (e.key === KEY) apply(read());
  });
})();
