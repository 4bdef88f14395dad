// Message cards: each card is an empty placeholder until it comes within 1500 px of the
// visible area, then is built from M and D; beyond 5000 px it is emptied again, so the
// document stays small whatever the number of messages. Texts go in as text; only the
// remark's HTML, which the writer made from Markdown and cleaned, goes in as markup.
(function () {
  'use strict';
  if (typeof M === 'undefined') return;
  var NEAR = 1500, FAR = 5000;
  var NARROW = '(max-width: 1100px)';
  var combo = typeof IS_COMBO !== 'undefined' && IS_COMBO === 1;
  var cards = Array.prototype.slice.call(document.querySelectorAll('div.mc[data-mi]'));
  var flow = document.querySelector('.dossier-flow');
  var built = new Set();
  var narrow = window.matchMedia ? window.matchMedia(NARROW) : null;

  function pad5(n) {
    var s = String(n);
    while (s.length < 5) s = '0' + s;
    return s;
  }
  function str(i) {
    var s = typeof D === 'undefined' ? undefined : D[i];
    return s === undefined || s === null ? '' : String(s);
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // M row: [id, frame, label, time, source, destination, [[name, value]...], has tree, remark].
  function build(card) {
    var m = M[Number(card.getAttribute('data-mi'))];
    if (!m) return;
    var frag = document.createDocumentFragment();
    var head = el('div', 'mh');
    head.appendChild(el('h3', null, '[' + pad5(m[0]) + '] Frame ' + m[1] + ' \u2014 ' + str(m[2])));
    frag.appendChild(head);

    var meta = el('div', 'mm');
    var when = el('div', 'mi');
    when.appendChild(el('span', 'vl', '\u23F1\uFE0F ' + str(m[3])));
    var ends = el('div', 'mi');
    ends.appendChild(el('span', 'vl', str(m[4]) + ' \u279C ' + str(m[5])));
    meta.appendChild(when);
    meta.appendChild(ends);
    frag.appendChild(meta);

    var body = el('div', 'mb');
    if (m[8] >= 0) {
      var remark = el('div', 'rs rs-remark');
      remark.appendChild(el('h4', null, '\uD83D\uDCA1 Remark'));
      var text = el('div', 'rmk-body');
      text.innerHTML = str(m[8]);
      remark.appendChild(text);
      body.appendChild(remark);
    }
    var params = m[6] || [];
    if (!combo && params.length) {
      body.appendChild(el('h4', null, 'Parameters'));
      var table = el('table', 'pt');
      var thead = el('thead');
      var hr = el('tr');
      hr.appendChild(el('th', null, 'Attribute'));
      hr.appendChild(el('th', null, 'Value'));
      thead.appendChild(hr);
      table.appendChild(thead);
      var tbody = el('tbody');
      for (var i = 0; i < params.length; i++) {
        var tr = el('tr');
        tr.appendChild(el('td', null, str(params[i][0])));
        tr.appendChild(el('td', null, str(params[i][1])));
        tbody.appendChild(tr);
      }
      table.appendChild(tbody);
      body.appendChild(table);
    }
    var holder = null;
    if (m[7]) {
      holder = el('div', 'tc tp', 'Loading packet tree...');
      holder.setAttribute('data-t', String(m[0]));
      if (combo) {
        body.appendChild(holder);
      } else {
        var section = el('div', 'rs');
        section.appendChild(el('h4', null, 'Complete Packet Tree'));
        section.appendChild(holder);
        body.appendChild(section);
      }
    }
    frag.appendChild(body);
    card.textContent = '';
    card.appendChild(frag);
    card.classList.remove('mc-lazy');
    if (holder && typeof window.qzHydrateTree === 'function') window.qzHydrateTree(holder);
  }

  function empty(card) {
    card.textContent = '';
    card.classList.add('mc-lazy');
  }

  // The visible area: the message pane while the panes are stacked, else the window.
  function stacked() {
    return !!(flow && narrow && narrow.matches);
  }
  function view() {
    if (stacked()) {
      var box = flow.getBoundingClientRect();
      var top = Math.max(box.top, 0);
      return { top: top, bottom: Math.max(top, Math.min(box.bottom, window.innerHeight)) };
    }
    return { top: 0, bottom: window.innerHeight };
  }

  function firstBelow(y) {
    var lo = 0, hi = cards.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (cards[mid].getBoundingClientRect().bottom < y) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function lastAbove(y) {
    var lo = -1, hi = cards.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (cards[mid].getBoundingClientRect().top <= y) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  // Built cards change height, so the band is measured again until nothing new is built
  // (a few passes at most: one measurement per pass, never one per card).
  function update() {
    if (!cards.length) return;
    for (var pass = 0; pass < 6; pass++) {
      var v = view();
      var from = firstBelow(v.top - NEAR), to = lastAbove(v.bottom + NEAR);
      var keepFrom = firstBelow(v.top - FAR), keepTo = lastAbove(v.bottom + FAR);
      built.forEach(function (i) {
        if (i < keepFrom || i > keepTo) {
          empty(cards[i]);
          built.delete(i);
        }
      });
      var added = 0;
      for (var i = from; i <= to; i++) {
        if (!built.has(i)) {
          build(cards[i]);
          built.add(i);
          added++;
        }
      }
      if (!added) return;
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

  function listen() {
    window.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    if (flow) flow.addEventListener('scroll', schedule, { passive: true });
    // Opening or closing a tree changes a card's height.
    document.addEventListener('click', schedule);
    if (narrow) {
      var changed = function () { schedule(); };
      if (narrow.addEventListener) narrow.addEventListener('change', changed);
      else if (narrow.addListener) narrow.addListener(changed);
    }
  }

  // The card for an anchor ("m00042", "#m00042" or "42"): that card, else the nearest
  // earlier one.
  function findCard(n) {
    var exact = document.getElementById('m' + pad5(n));
    if (exact && exact.classList.contains('mc')) return exact;
    var lo = 0, hi = cards.length - 1, best = null;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (Number(cards[mid].id.slice(1)) <= n) {
        best = cards[mid];
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }

  var chase = 0;
  window.qzScrollToMessage = function (anchor) {
    var text = String(anchor === undefined || anchor === null ? '' : anchor).trim();
    if (text.charAt(0) === '#') text = text.slice(1);
    if (text.charAt(0) === 'm') text = text.slice(1);
    if (!/^[0-9]+$/.test(text)) return false;
    var card = findCard(Number(text));
    if (!card) return false;
    var index = Number(card.getAttribute('data-mi'));
    if (cards[index] === card && !built.has(index)) {
      build(card);
      built.add(index);
    }
    // Cards built around the target move it; follow it until it has stood still for
    // three frames (at most 30).
    var ticket = ++chase;
    var last = null, still = 0, frames = 0;
    function step() {
      if (ticket !== chase) return;
      card.scrollIntoView({ block: 'start' });
      update();
      var top = card.getBoundingClientRect().top;
      if (last !== null && Math.abs(top - last) < 1) still++; else still = 0;
      last = top;
      if (still >= 3 || ++frames >= 30) return;
      requestAnimationFrame(step);
    }
    step();
    return true;
  };

  function followHash() {
    if (location.hash.indexOf('#m') === 0) window.qzScrollToMessage(location.hash);
  }
  window.addEventListener('hashchange', followHash);
  window.addEventListener('load', function () {
    if (location.hash) setTimeout(followHash, 50);
  });

  listen();
  update();
})();
