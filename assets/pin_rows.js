// Rows of the pinned sequence diagram: each row is an empty placeholder until it comes
// within 1500 px of the visible part of the pane, then gets its arrow and label from M
// and D; beyond 5000 px it is emptied again. Rows have a fixed height, so building one
// never moves the others.
(function () {
  'use strict';
  if (typeof M === 'undefined') return;
  var pin = document.querySelector('.dossier-pin');
  if (!pin) return;
  var rows = Array.prototype.slice.call(pin.querySelectorAll('.sr'));
  if (!rows.length) return;
  var NEAR = 1500, FAR = 5000;
  var built = new Set();
  var heads = {};
  Array.prototype.forEach.call(pin.querySelectorAll('.se[data-axis]'), function (cell) {
    heads[cell.getAttribute('data-axis')] = cell;
  });

  function pad5(n) {
    var s = String(n);
    while (s.length < 5) s = '0' + s;
    return s;
  }
  function str(i) {
    var s = typeof D === 'undefined' ? undefined : D[i];
    return s === undefined || s === null ? '' : String(s);
  }
  function link(cls, href, text) {
    var a = document.createElement('a');
    a.className = cls;
    a.setAttribute('href', href);
    if (text !== undefined) a.textContent = text;
    return a;
  }
  function div(cls) {
    var d = document.createElement('div');
    d.className = cls;
    return d;
  }

  function hydrate(row) {
    var m = M[Number(row.getAttribute('data-mi'))];
    if (!m) return;
    var s = Number(row.getAttribute('data-src-axis'));
    var d = Number(row.getAttribute('data-dst-axis'));
    var href = '#m' + pad5(m[0]);
    var label = str(m[2]);
    if (s === d) {
      var c = 2 * s + 3;
      var self = div('ssa');
      self.style.gridColumn = c + ' / ' + (c + 1);
      var tag = link('slb', href, label);
      tag.title = label;
      self.appendChild(tag);
      self.appendChild(div('ssl'));
      self.appendChild(div('ssd'));
      self.appendChild(div('ssb'));
      row.appendChild(self);
    } else {
      var span = (2 * Math.min(s, d) + 3) + ' / ' + (2 * Math.max(s, d) + 3);
      var text = link('slb', href, label);
      text.title = label;
      text.style.gridColumn = span;
      var arrow = link('sa ' + (s > d ? 'al' : 'ar'), href);
      arrow.setAttribute('aria-label', label);
      arrow.style.gridColumn = span;
      row.appendChild(text);
      row.appendChild(arrow);
    }
    row.setAttribute('data-h', '1');
    row.classList.remove('sr-lazy');
  }

  function dehydrate(row) {
    var keep = row.querySelector('.sid');
    while (row.lastChild && row.lastChild !== keep) row.removeChild(row.lastChild);
    if (keep) while (row.firstChild !== keep) row.removeChild(row.firstChild);
    row.removeAttribute('data-h');
    row.classList.add('sr-lazy');
  }

  // First row whose bottom reaches `y`, and last row whose top is above `y` (client px).
  function firstBelow(y) {
    var lo = 0, hi = rows.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (rows[mid].getBoundingClientRect().bottom < y) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function lastAbove(y) {
    var lo = -1, hi = rows.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (rows[mid].getBoundingClientRect().top <= y) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  function update() {
    var box = pin.getBoundingClientRect();
    var top = Math.max(box.top, 0);
    var bottom = Math.max(top, Math.min(box.bottom, window.innerHeight));
    var from = firstBelow(top - NEAR), to = lastAbove(bottom + NEAR);
    var keepFrom = firstBelow(top - FAR), keepTo = lastAbove(bottom + FAR);
    built.forEach(function (i) {
      if (i < keepFrom || i > keepTo) {
        dehydrate(rows[i]);
        built.delete(i);
      }
    });
    for (var i = from; i <= to; i++) {
      if (!built.has(i)) {
        hydrate(rows[i]);
        built.add(i);
      }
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
  pin.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', schedule);
  update();

  // Hovering a row lights up the header cells of its two lanes.
  var hot = [];
  function cool() {
    hot.forEach(function (cell) { cell.classList.remove('axis-hot'); });
    hot = [];
  }
  var body = pin.querySelector('.sm') || pin;
  body.addEventListener('mouseover', function (e) {
    var row = e.target instanceof Element ? e.target.closest('.sr') : null;
    cool();
    if (!row) return;
    [row.getAttribute('data-src-axis'), row.getAttribute('data-dst-axis')].forEach(function (axis) {
      var cell = heads[axis];
      if (cell) {
        cell.classList.add('axis-hot');
        hot.push(cell);
      }
    });
  });
  body.addEventListener('mouseleave', cool);

  // A click on a row (its links are handled as message links) opens the row's card.
  body.addEventListener('click', function (e) {
    if (!(e.target instanceof Element) || e.target.closest('a[href^="#m"]')) return;
    var row = e.target.closest('.sr');
    if (!row) return;
    var anchor = row.getAttribute('data-anchor');
    if (typeof window.qzGoToMessage === 'function') window.qzGoToMessage(anchor);
    else location.hash = '#' + anchor;
  });
})();
