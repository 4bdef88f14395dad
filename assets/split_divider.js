// The divider between the diagram and the cards: drag, arrow keys or a double click
// (back to the default) set the diagram's share of the two panes. The share is kept per
// layout, side by side and stacked, in the browser's storage.
(function () {
  'use strict';
  var pin = document.querySelector('.dossier-pin');
  var flow = document.querySelector('.dossier-flow');
  var divider = document.getElementById('dossier-divider');
  if (!pin || !flow || !divider) return;
  var narrow = window.matchMedia ? window.matchMedia('(max-width: 1100px)') : null;

  function stacked() { return !!(narrow && narrow.matches); }
  function key() { return stacked() ? 'qz.dossier.vsplit' : 'qz.dossier.split'; }
  function clamp(p) { return Math.min(0.85, Math.max(0.15, p)); }

  function stored() {
    try {
      var text = window.localStorage.getItem(key());
      if (text === null) return null;
      var p = parseFloat(text);
      return isFinite(p) ? clamp(p) : null;
    } catch (e) {
      return null;
    }
  }
  function store(p) {
    try { window.localStorage.setItem(key(), p.toFixed(3)); } catch (e) { /* storage may be off */ }
  }
  function forget() {
    try { window.localStorage.removeItem(key()); } catch (e) { /* storage may be off */ }
  }

  function apply(p) {
    if (p === null) {
      pin.style.flex = '';
      flow.style.flex = '';
      return;
    }
    pin.style.flex = p + ' 1 0%';
    flow.style.flex = (1 - p) + ' 1 0%';
  }

  function extent(el) {
    var box = el.getBoundingClientRect();
    return stacked() ? box.height : box.width;
  }
  function share() {
    var a = extent(pin), b = extent(flow);
    return a + b > 0 ? a / (a + b) : 0.5;
  }

  function restore() {
    divider.setAttribute('aria-orientation', stacked() ? 'horizontal' : 'vertical');
    apply(stored());
  }

  var dragging = false;
  var current = null;
  var moved = false;
  divider.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    dragging = true;
    moved = false;
    current = share();
    try { divider.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    divider.classList.add('dragging');
    document.body.classList.add('dossier-dragging');
    e.preventDefault();
  });
  divider.addEventListener('pointermove', function (e) {
    if (!dragging) return;
    var vertical = stacked();
    var pinBox = pin.getBoundingClientRect(), flowBox = flow.getBoundingClientRect();
    var total = vertical ? pinBox.height + flowBox.height : pinBox.width + flowBox.width;
    if (total <= 0) return;
    var gap = vertical ? flowBox.top - pinBox.bottom : flowBox.left - pinBox.right;
    var along = (vertical ? e.clientY - pinBox.top : e.clientX - pinBox.left) - gap / 2;
    var minPin = vertical ? 160 : 420, minFlow = vertical ? 160 : 300;
    along = Math.max(minPin, Math.min(along, total - minFlow));
    current = clamp(along / total);
    moved = true;
    apply(current);
  });
  function release(e) {
    if (!dragging) return;
    dragging = false;
    try { divider.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
    divider.classList.remove('dragging');
    document.body.classList.remove('dossier-dragging');
    // A plain click (the first half of a double click) changes nothing.
    if (!moved) return;
    store(current);
    window.dispatchEvent(new Event('resize'));
  }
  divider.addEventListener('pointerup', release);
  divider.addEventListener('pointercancel', release);

  divider.addEventListener('dblclick', function () {
    forget();
    apply(null);
    window.dispatchEvent(new Event('resize'));
  });

  divider.addEventListener('keydown', function (e) {
    var vertical = stacked();
    var less = vertical ? 'ArrowUp' : 'ArrowLeft', more = vertical ? 'ArrowDown' : 'ArrowRight';
    if (e.key !== less && e.key !== more) return;
    var p = clamp((stored() !== null ? stored() : share()) + (e.key === more ? 0.05 : -0.05));
    apply(p);
    store(p);
    e.preventDefault();
  });

  if (narrow) {
    if (narrow.addEventListener) narrow.addEventListener('change', restore);
    else if (narrow.addListener) narrow.addListener(restore);
  }
  restore();
})();
