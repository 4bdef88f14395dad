// Sizes of the panes follow the window: the pinned diagram may grow to the window's
// height below its top (at least 18 px down) and above the footer, and the stacked
// shell of narrow windows fills what is left below its top. The values are set on the
// elements that use them, so a change restyles those alone, not every card and row.
(function () {
  'use strict';
  var pin = document.querySelector('.dossier-pin');
  var divider = document.getElementById('dossier-divider');
  var shell = document.querySelector('.dossier-shell');
  if (!pin && !shell) return;
  var last = {};

  function set(el, name, value) {
    if (!el) return;
    var key = name + (el === shell ? 's' : el === pin ? 'p' : 'd');
    if (last[key] === value) return;
    last[key] = value;
    el.style.setProperty(name, value);
  }

  function update() {
    var height = window.innerHeight;
    var footer = document.querySelector('footer.statusbar');
    var below = (footer ? footer.getBoundingClientRect().height : 32) + 6;
    if (pin) {
      var pinMax = Math.max(200, Math.round(height - Math.max(18, pin.getBoundingClientRect().top) - below)) + 'px';
      set(pin, '--dossier-pin-max-h', pinMax);
      set(divider, '--dossier-pin-max-h', pinMax);
    }
    if (shell) {
      var shellH = Math.max(240, Math.round(height - Math.max(0, shell.getBoundingClientRect().top) - below)) + 'px';
      set(shell, '--dossier-shell-h', shellH);
    }
  }

  var queued = false;
  function schedule() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(function () {
      queued = false;
      update();
    });
  }
  window.addEventListener('load', update);
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', schedule);
  update();
})();
