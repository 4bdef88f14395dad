// Packet trees of the message cards, drawn from the page data (T: trees of D indexes,
// D: the string table) only when shown, and the page's keys. Every text goes in as
// text, never as markup.
(function () {
  'use strict';
  var NBSP = '\u00a0';

  function str(i) {
    if (i === undefined || i === null || typeof D === 'undefined') return '';
    var s = D[i];
    return s === undefined || s === null ? '' : String(s);
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A tree node is [name, show, showname, children?], texts as D indexes; an empty slot
  // means an empty text (or, for showname, the name itself).
  function buildNode(node) {
    var name = str(node[0]);
    var show = str(node[1]);
    var showname = str(node[2]);
    var kids = node[3];
    if (kids && kids.length) {
      var display = name || showname || show;
      var branch = el('div', 'tn');
      var head = el('div', 'th');
      head.appendChild(el('span', 'tt', '\u25B6'));
      head.appendChild(el('span', 'tk', display));
      if (showname && showname !== display) head.appendChild(document.createTextNode(': ' + showname));
      branch.appendChild(head);
      branch.qzNode = node;
      return branch;
    }
    var line = el('div', 'tl');
    line.appendChild(el('span', 'tk', name));
    line.appendChild(document.createTextNode(NBSP + ':' + NBSP + (showname || show || name)));
    return line;
  }

  // Children of a branch are built the first time it opens.
  function fillBranch(branch) {
    var node = branch.qzNode;
    if (!node) return;
    branch.qzNode = null;
    var box = el('div', 'tch');
    var name = str(node[0]);
    var show = str(node[1]);
    var showname = str(node[2]);
    var display = name || showname || show;
    if (show && show !== showname && show !== display) box.appendChild(el('div', 'tval', 'value: ' + show));
    var kids = node[3];
    for (var i = 0; i < kids.length; i++) box.appendChild(buildNode(kids[i]));
    branch.appendChild(box);
  }

  function render(holder) {
    if (!holder || !holder.classList.contains('tp')) return;
    holder.classList.remove('tp');
    try {
      var id = holder.getAttribute('data-t');
      var nodes = typeof T !== 'undefined' ? T[id] : undefined;
      if (!nodes) throw new Error('no packet tree for message ' + id);
      var frag = document.createDocumentFragment();
      for (var i = 0; i < nodes.length; i++) frag.appendChild(buildNode(nodes[i]));
      holder.textContent = '';
      holder.appendChild(frag);
    } catch (e) {
      holder.textContent = 'Error: ' + (e && e.message ? e.message : String(e));
    }
  }

  window.qzHydrateTree = render;

  // Placeholders already in the document are drawn when they come within 200 px.
  function watchPlaceholders() {
    var holders = document.querySelectorAll('.tc.tp');
    if (!holders.length) return;
    if (!('IntersectionObserver' in window)) {
      for (var i = 0; i < holders.length; i++) render(holders[i]);
      return;
    }
    var io = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        io.unobserve(entry.target);
        render(entry.target);
      });
    }, { rootMargin: '200px 0px' });
    for (var j = 0; j < holders.length; j++) io.observe(holders[j]);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchPlaceholders);
  else watchPlaceholders();

  function fallbackCopy(text) {
    var area = el('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    area.remove();
  }

  function copyText(text) {
    try {
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(text).catch(function () { fallbackCopy(text); });
        return;
      }
    } catch (e) { /* fall through */ }
    fallbackCopy(text);
  }

  function copyName(span) {
    if (span.classList.contains('copied')) return;
    var text = span.textContent;
    copyText(text);
    span.textContent = 'copied';
    span.classList.add('copied');
    setTimeout(function () {
      span.textContent = text;
      span.classList.remove('copied');
    }, 800);
  }

  document.addEventListener('click', function (e) {
    var target = e.target;
    if (!(target instanceof Element)) return;
    var name = target.closest('.tc .tk');
    if (name) copyName(name);
    var head = target.closest('.tc .th');
    if (head) {
      var branch = head.parentNode;
      fillBranch(branch);
      branch.classList.toggle('open');
    }
  });

  function pane() { return document.querySelector('.dossier-pin'); }
  function flow() { return document.querySelector('.dossier-flow'); }

  function scrollAll(top, smooth) {
    var behavior = smooth ? 'smooth' : 'auto';
    var end = top ? 0 : null;
    window.scrollTo({ top: top ? 0 : document.documentElement.scrollHeight, behavior: behavior });
    [pane(), flow()].forEach(function (box) {
      if (box) box.scrollTo({ top: end === null ? box.scrollHeight : end, behavior: behavior });
    });
  }

  function typing(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable) return true;
    var tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
  }

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || typing(e.target)) return;
    var pin = pane();
    if (e.key === 'c') {
      var open = document.querySelectorAll('.tn.open');
      for (var i = 0; i < open.length; i++) open[i].classList.remove('open');
    } else if (e.key === 'g') {
      scrollAll(true, true);
      setTimeout(function () { scrollAll(true, false); }, 700);
    } else if (e.key === 'G') {
      scrollAll(false, true);
      setTimeout(function () {
        scrollAll(false, false);
        var cards = document.querySelectorAll('.mc');
        if (cards.length) {
          var last = cards[cards.length - 1];
          if (window.qzScrollToMessage) window.qzScrollToMessage(last.id);
          else last.scrollIntoView({ block: 'end' });
        }
        if (pin) pin.scrollTop = pin.scrollHeight;
      }, 700);
    } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !e.shiftKey) {
      if (!pin || e.target.id === 'dossier-divider' || pin.scrollWidth <= pin.clientWidth) return;
      pin.scrollBy({ left: e.key === 'ArrowLeft' ? -220 : 220 });
      e.preventDefault();
    } else if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && e.shiftKey) {
      if (!pin || pin.scrollHeight <= pin.clientHeight) return;
      pin.scrollBy({ top: e.key === 'ArrowUp' ? -220 : 220 });
      e.preventDefault();
    }
  });
})();
