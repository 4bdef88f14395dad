// Field Navigator: builds the field tree from the string table D and the nodes T, lazily,
// and turns example values into FXT snippets. Every text from the capture goes into the
// page through textContent only.
(function () {
  'use strict';
  var NAME = 0, EXAMPLES = 1, CHILDREN = 2;
  var RAW = 0, FIELD = 1, MATCH = 2, REPLACE = 3, CLEAN = 4, PMATCH = 6, PREPLACE = 7, PCLEAN = 8;

  var treeEl = document.getElementById('tree');
  var searchEl = document.getElementById('search');
  var menuEl = document.getElementById('copy-menu');
  var toastEl = document.getElementById('toast');
  var lower = null;  // D in lower case, made on the first search
  var menuExample = null;
  var toastTimer = 0;
  var searchTimer = 0;

  function text(i) { return D[i] === undefined ? '' : D[i]; }
  function protocolOf(field) {
    var dot = field.indexOf('.');
    return (dot < 0 ? field : field.slice(0, dot)).toUpperCase();
  }
  function xml(s) {
    return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }
  function el(tag, cls, content) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  // ---- building ------------------------------------------------------------------

  function buildNode(n) {
    var node = el('div', 'fn-node');
    node.fnData = n;
    node.fnChildren = null;  // made on first expansion, with every child node
    node.fnExamples = null;  // made when the examples are first shown
    var header = el('div', 'fn-header');
    var hasContent = n[EXAMPLES].length > 0 || n[CHILDREN].length > 0;
    var arrow = el('span', hasContent ? 'fn-arrow' : 'fn-arrow empty', '▶');
    arrow.setAttribute('aria-hidden', 'true');
    header.appendChild(arrow);
    var name = el('span', 'node-name', text(n[NAME]));
    header.appendChild(name);
    if (n[EXAMPLES].length > 0) header.appendChild(el('span', 'fn-count', '(' + n[EXAMPLES].length + ')'));
    node.appendChild(header);
    node.fnArrow = arrow;
    header.addEventListener('click', function (ev) {
      if (ev.target === name) {
        copy(text(n[NAME]));
        return;
      }
      var open = !arrow.classList.contains('expanded');
      setExpanded(node, open);
      setExamples(node, open);
    });
    return node;
  }

  // One preview for the whole page, placed under the row the pointer is over: example
  // rows stay two elements each, and the preview is never clipped by its node.
  var previewEl = el('div', 'fn-preview');
  previewEl.setAttribute('role', 'tooltip');
  document.body.appendChild(previewEl);

  function buildExample(ex) {
    var row = el('div', 'fn-example');
    var value = el('span', 'fn-value', text(ex[RAW]));
    row.appendChild(value);
    row.addEventListener('mouseenter', function () { showPreview(row, ex); });
    row.addEventListener('mouseleave', function () { previewEl.classList.remove('visible'); });
    value.addEventListener('click', function (ev) {
      ev.stopPropagation();
      openMenu(ex, ev.clientX, ev.clientY);
    });
    return row;
  }

  function showPreview(row, ex) {
    var proto = protocolOf(text(ex[FIELD]));
    previewEl.textContent = '';
    var line1 = el('div');
    line1.appendChild(el('span', 'label', 'opcode: '));
    if (text(ex[MATCH])) {
      line1.appendChild(document.createTextNode(proto + ' ' + text(ex[CLEAN])));
    } else {
      line1.appendChild(document.createTextNode(proto + ' ' + (text(ex[CLEAN]) || text(ex[RAW])) + ' '));
      line1.appendChild(el('span', 'pass', '(pass-through)'));
    }
    var line2 = el('div');
    line2.appendChild(el('span', 'label', 'param: '));
    if (text(ex[PMATCH])) {
      line2.appendChild(document.createTextNode(text(ex[PCLEAN])));
    } else {
      line2.appendChild(document.createTextNode(text(ex[RAW]) + ' '));
      line2.appendChild(el('span', 'pass', '(pass-through)'));
    }
    previewEl.appendChild(line1);
    previewEl.appendChild(line2);
    previewEl.classList.add('visible');
    var r = row.getBoundingClientRect();
    var h = previewEl.offsetHeight, w = previewEl.offsetWidth;
    var top = r.bottom + 2;
    if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - h - 2);
    previewEl.style.top = top + 'px';
    previewEl.style.left = Math.max(8, Math.min(r.left + 24, window.innerWidth - w - 8)) + 'px';
  }

  function ensureChildren(node) {
    if (node.fnChildren) return;
    var box = el('div', 'fn-children collapsed');
    var kids = node.fnData[CHILDREN];
    for (var i = 0; i < kids.length; i++) box.appendChild(buildNode(kids[i]));
    node.appendChild(box);
    node.fnChildren = box;
  }

  function ensureExamples(node) {
    if (node.fnExamples) return;
    var box = el('div', 'fn-examples collapsed');
    var exs = node.fnData[EXAMPLES];
    for (var i = 0; i < exs.length; i++) box.appendChild(buildExample(exs[i]));
    // Examples come before the child nodes.
    node.insertBefore(box, node.fnChildren);
    node.fnExamples = box;
  }

  function isOpen(box) { return !!box && !box.classList.contains('collapsed'); }
  function updateArrow(node) {
    node.fnArrow.classList.toggle('expanded', isOpen(node.fnChildren) || isOpen(node.fnExamples));
  }
  function setExpanded(node, open) {
    if (open) ensureChildren(node);
    if (node.fnChildren) node.fnChildren.classList.toggle('collapsed', !open);
    updateArrow(node);
  }
  function setExamples(node, open) {
    if (open) ensureExamples(node);
    if (node.fnExamples) node.fnExamples.classList.toggle('collapsed', !open);
    updateArrow(node);
  }

  function childNodes(container) { return container.children; }

  // Every node built so far; expanding builds the next level, which the loop then visits.
  function setAll(open) {
    var stack = Array.prototype.slice.call(childNodes(treeEl));
    while (stack.length) {
      var node = stack.pop();
      setExpanded(node, open);
      setExamples(node, open);
      if (node.fnChildren) {
        var kids = childNodes(node.fnChildren);
        for (var i = 0; i < kids.length; i++) stack.push(kids[i]);
      }
    }
  }

  // ---- search ----------------------------------------------------------------------

  // 0: no match; 1: only below; 2: the node's own name or examples.
  function matchData(n, q, memo) {
    var own = lower[n[NAME]].indexOf(q) >= 0;
    if (!own) {
      var exs = n[EXAMPLES];
      for (var i = 0; i < exs.length; i++) {
        if (lower[exs[i][RAW]].indexOf(q) >= 0) { own = true; break; }
      }
    }
    var below = false;
    var kids = n[CHILDREN];
    for (var j = 0; j < kids.length; j++) {
      if (matchData(kids[j], q, memo)) below = true;
    }
    var r = own ? 2 : below ? 1 : 0;
    if (below) r |= 4;
    memo.set(n, r);
    return r;
  }

  function applySearch(container, memo) {
    var nodes = childNodes(container);
    for (var i = 0; i < nodes.length; i++) {
      var node = nodes[i];
      var r = memo.get(node.fnData) || 0;
      node.classList.toggle('hidden', r === 0);
      if (r === 0) continue;
      if (r & 4) setExpanded(node, true);
      if (r & 2) setExamples(node, true);
      if (node.fnChildren) applySearch(node.fnChildren, memo);
    }
  }

  function showAll(container) {
    var nodes = childNodes(container);
    for (var i = 0; i < nodes.length; i++) {
      nodes[i].classList.remove('hidden');
      if (nodes[i].fnChildren) showAll(nodes[i].fnChildren);
    }
  }

  function lowerTable() {
    if (!lower) lower = D.map(function (s) { return s.toLowerCase(); });
  }

  function runSearch() {
    var q = searchEl.value.trim().toLowerCase();
    if (!q) {
      showAll(treeEl);
      return;
    }
    lowerTable();
    var memo = new Map();
    for (var i = 0; i < T.length; i++) matchData(T[i], q, memo);
    applySearch(treeEl, memo);
  }

  // ---- copying ---------------------------------------------------------------------

  function showToast(copied) {
    var chars = Array.from(copied);
    var shown = chars.length > 60 ? chars.slice(0, 57).join('') + '...' : copied;
    toastEl.textContent = 'Copied: ' + shown;
    toastEl.classList.add('visible');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastEl.classList.remove('visible'); }, 2000);
  }

  function fallbackCopy(s) {
    var area = document.createElement('textarea');
    area.value = s;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '-1000px';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    document.body.removeChild(area);
  }

  function copy(s) {
    var done = function () { showToast(s); };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(s).then(done, function () { fallbackCopy(s); done(); });
    } else {
      fallbackCopy(s);
      done();
    }
  }

  function opcodeSnippet(ex) {
    var field = text(ex[FIELD]);
    var proto = protocolOf(field);
    if (text(ex[MATCH])) {
      return '<opcode match="' + xml(text(ex[MATCH])) + '" replace="' + xml(proto + ' ' + text(ex[REPLACE])) +
        '">' + xml(field) + '</opcode>';
    }
    return '<opcode match="^(.+)$" replace="' + xml(proto + ' $1') + '">' + xml(field) + '</opcode>';
  }

  function paramSnippet(ex) {
    var field = text(ex[FIELD]);
    if (text(ex[PMATCH])) {
      return '<param match="' + xml(text(ex[PMATCH])) + '" replace="' + xml(text(ex[PREPLACE])) + '">' +
        xml(field) + '</param>';
    }
    return '<param>' + xml(field) + '</param>';
  }

  function openMenu(ex, x, y) {
    menuExample = ex;
    menuEl.classList.add('visible');
    var margin = 8;
    var w = menuEl.offsetWidth, h = menuEl.offsetHeight;
    var left = Math.max(margin, Math.min(x, window.innerWidth - w - margin));
    var top = Math.max(margin, Math.min(y, window.innerHeight - h - margin));
    menuEl.style.left = left + 'px';
    menuEl.style.top = top + 'px';
  }
  function closeMenu() {
    menuEl.classList.remove('visible');
    menuExample = null;
  }

  menuEl.addEventListener('click', function (ev) {
    ev.stopPropagation();
    var item = ev.target.closest('.copy-item');
    if (!item || !menuExample) return;
    var ex = menuExample;
    var action = item.getAttribute('data-action');
    closeMenu();
    if (action === 'opcode-snippet') copy(opcodeSnippet(ex));
    else if (action === 'param-snippet') copy(paramSnippet(ex));
    else if (action === 'field') copy(text(ex[FIELD]));
  });
  document.addEventListener('click', function (ev) {
    if (!menuEl.contains(ev.target)) closeMenu();
  });

  // ---- controls --------------------------------------------------------------------

  document.getElementById('expand-all').addEventListener('click', function () { setAll(true); });
  document.getElementById('collapse-all').addEventListener('click', function () { setAll(false); });

  searchEl.addEventListener('input', function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, 200);
  });
  searchEl.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    clearTimeout(searchTimer);
    searchEl.value = '';
    searchEl.blur();
    closeMenu();
    runSearch();
  });

  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape') {
      closeMenu();
      return;
    }
    var t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
    if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
    if (ev.key === '/') {
      ev.preventDefault();
      searchEl.focus();
    } else if (ev.key === 'e' || ev.key === 'E') {
      setAll(true);
    } else if (ev.key === 'c' || ev.key === 'C') {
      setAll(false);
    }
  });

  var frag = document.createDocumentFragment();
  for (var i = 0; i < T.length; i++) frag.appendChild(buildNode(T[i]));
  treeEl.appendChild(frag);
  // The lower-case texts are ready before the first search needs them.
  (window.requestIdleCallback || setTimeout)(lowerTable);
})();
