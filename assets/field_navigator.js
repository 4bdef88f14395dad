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
    node.fnBuilt = false;
    var header = el('div', 'fn-header');
    var hasContent = n[EXAMPLES].length > 0 || n[CHILDREN].length > 0;
    var arrow = el('span', hasContent ? 'fn-arrow' : 'fn-arrow empty', '▶');
    arrow.setAttribute('aria-hidden', 'true');
    header.appendChild(arrow);
    var name = el('span', 'node-name', text(n[NAME]));
    header.appendChild(name);
    if (n[EXAMPLES].length > 0) header.appendChild(el('span', 'fn-count', '(' + n[EXAMPLES].length + ')'));
    node.appendChild(header);
    var examples = el('div', 'fn-examples collapsed');
    for (var i = 0; i < n[EXAMPLES].length; i++) examples.appendChild(buildExample(n[EXAMPLES][i]));
    node.appendChild(examples);
    node.appendChild(el('div', 'fn-children collapsed'));
    node.fnArrow = arrow;
    node.fnExamples = examples;
    node.fnChildren = node.lastChild;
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

  function buildExample(ex) {
    var row = el('div', 'fn-example');
    var value = el('span', 'fn-value', text(ex[RAW]));
    row.appendChild(value);
    var proto = protocolOf(text(ex[FIELD]));
    var preview = el('div', 'fn-preview');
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
    preview.appendChild(line1);
    preview.appendChild(line2);
    row.appendChild(preview);
    value.addEventListener('click', function (ev) {
      ev.stopPropagation();
      openMenu(ex, ev.clientX, ev.clientY);
    });
    return row;
  }

  function ensureChildren(node) {
    if (node.fnBuilt) return;
    node.fnBuilt = true;
    var kids = node.fnData[CHILDREN];
    var frag = document.createDocumentFragment();
    for (var i = 0; i < kids.length; i++) frag.appendChild(buildNode(kids[i]));
    node.fnChildren.appendChild(frag);
  }

  function updateArrow(node) {
    var open = !node.fnChildren.classList.contains('collapsed') || !node.fnExamples.classList.contains('collapsed');
    node.fnArrow.classList.toggle('expanded', open);
  }
  function setExpanded(node, open) {
    if (open) ensureChildren(node);
    node.fnChildren.classList.toggle('collapsed', !open);
    updateArrow(node);
  }
  function setExamples(node, open) {
    node.fnExamples.classList.toggle('collapsed', !open);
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
      if (node.fnBuilt) {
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
      if (node.fnBuilt) applySearch(node.fnChildren, memo);
    }
  }

  function showAll(container) {
    var nodes = childNodes(container);
    for (var i = 0; i < nodes.length; i++) {
      nodes[i].classList.remove('hidden');
      if (nodes[i].fnBuilt) showAll(nodes[i].fnChildren);
    }
  }

  function runSearch() {
    var q = searchEl.value.trim().toLowerCase();
    if (!q) {
      showAll(treeEl);
      return;
    }
    if (!lower) lower = D.map(function (s) { return s.toLowerCase(); });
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
})();
