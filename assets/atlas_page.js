// The atlas page: folders that open and close, session buckets loaded when opened and
// shown a page at a time, a filter, keyboard selection and the theme switch.
(function () {
  'use strict';

  var THEME_KEY = 'qz.atlas.theme';
  var BUCKET_PAGE_SIZE = 25;
  var FILTER_DELAY_MS = 60;

  var treeRoot = document.getElementById('tree-root');
  var search = document.getElementById('search');
  var emptyBlock = document.getElementById('empty');
  var liveStatus = document.getElementById('live-status');
  var themeToggle = document.getElementById('theme-toggle');
  if (!treeRoot) return;

  // Loaded records per bucket element: { records, rendered, cont, list, bucket, generation }.
  var bucketState = new WeakMap();
  // Each name's markup before the filter first touched it.
  var nameMarkup = new WeakMap();
  var filterTimer = null;

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function setStatus(text) {
    if (liveStatus) liveStatus.textContent = text;
  }

  // ---- theme ----

  function readTheme() {
    try {
      var v = window.localStorage.getItem(THEME_KEY);
      return v === 'dark' || v === 'light' || v === 'auto' ? v : 'auto';
    } catch (e) {
      return 'auto';
    }
  }

  function applyTheme(theme) {
    document.documentElement.setAttribute('data-theme', theme);
    if (!themeToggle) return;
    themeToggle.textContent = theme === 'dark' ? '☾' : theme === 'light' ? '☀' : '◐';
    themeToggle.title = 'Theme: ' + theme + ' (click to cycle)';
  }

  function cycleTheme() {
    var current = document.documentElement.getAttribute('data-theme') || 'auto';
    var next = current === 'auto' ? 'dark' : current === 'dark' ? 'light' : 'auto';
    try {
      window.localStorage.setItem(THEME_KEY, next);
    } catch (e) {
      // Storage may be off; the choice then lasts for this page only.
    }
    applyTheme(next);
  }

  // ---- rows ----

  function rowOf(li) {
    for (var c = li.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('row')) return c;
    }
    return null;
  }

  function childRows(li) {
    var out = [];
    for (var c = li.firstElementChild; c; c = c.nextElementSibling) {
      if (c.tagName !== 'UL') continue;
      for (var r = c.firstElementChild; r; r = r.nextElementSibling) {
        if (r.tagName === 'LI') out.push(r);
      }
    }
    return out;
  }

  function topRows() {
    var out = [];
    for (var c = treeRoot.firstElementChild; c; c = c.nextElementSibling) {
      if (c.tagName === 'UL' && c.classList.contains('tree')) {
        for (var r = c.firstElementChild; r; r = r.nextElementSibling) {
          if (r.tagName === 'LI') out.push(r);
        }
      }
    }
    return out;
  }

  function isFolder(li) {
    return li.classList.contains('folder');
  }

  function isOpen(li) {
    return li.getAttribute('aria-expanded') !== 'false';
  }

  // ---- buckets ----

  function bucketSessionsUrlBase(url) {
    var cut = url.lastIndexOf('/_bucket_data/');
    if (cut < 0 && url.endsWith('/_bucket_data')) cut = url.length - '/_bucket_data'.length;
    return cut < 0 ? url : url.slice(0, cut);
  }

  // The record's page path is a file path: each segment is encoded so that "#" or "?" in it still opens.
  function encodePath(path) {
    return path.split('/').map(encodeURIComponent).join('/');
  }

  function toInt(v) {
    var n = typeof v === 'number' ? v : parseInt(v, 10);
    return isFinite(n) ? Math.trunc(n) : 0;
  }

  function toText(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function sessionIcon(vp) {
    if (vp.endsWith('_viewer.html')) return '🎬';
    if (vp.endsWith('.pdf')) return '📄';
    if (vp.endsWith('.html')) return '🌐';
    return '🔗';
  }

  function buildSessionRow(record, bucket, prefix) {
    var r = record && typeof record === 'object' ? record : {};
    var seq = toInt(r.seq);
    var key = toText(r.key);
    var mc = toInt(r.mc);
    var vp = toText(r.vp);
    var sk = r.sk === undefined || r.sk === null || r.sk === '' ? null : String(r.sk);
    var rc = toText(r.rc);
    var classes = 'session-link';
    if (/^result-[a-z]+$/.test(rc)) classes += ' ' + rc;
    var label = seq + ' ' + key + ' ' + mc;
    var name = '<span class="name"><span class="sseq">#' + String(seq).padStart(5, '0') + '</span> · ' +
      '<span class="skey">' + escapeHtml(key) + '</span> · <span class="smeta">' + escapeHtml(mc + ' msgs') +
      '</span></span>';
    var prefixHtml = '<span class="prefix">' + escapeHtml(prefix) + '</span>';
    if (sk !== null) {
      return '<li class="' + classes + ' session-skipped" role="treeitem" title="' + escapeHtml(sk) +
        '" data-label="' + escapeHtml(label) + '"><span class="row" tabindex="-1">' + prefixHtml +
        '<span class="icon" aria-hidden="true">⊘</span>' + name + '</span></li>';
    }
    var target = bucketSessionsUrlBase(bucket.getAttribute('data-sessions-url') || '') + '/' + encodePath(vp);
    return '<li class="' + classes + '" role="treeitem" data-label="' + escapeHtml(label) + '">' +
      '<a class="row" href="' + escapeHtml(target) + '" tabindex="-1">' + prefixHtml +
      '<span class="icon" aria-hidden="true">' + sessionIcon(vp) + '</span>' + name + '</a></li>';
  }

  function statusRow(classes, icon, text) {
    return '<li class="session-link ' + classes + '" role="treeitem"><span class="row" tabindex="-1">' +
      '<span class="icon" aria-hidden="true">' + icon + '</span><span class="name">' + escapeHtml(text) +
      '</span></span></li>';
  }

  function removeSessionLists(bucket) {
    var lists = [];
    for (var c = bucket.firstElementChild; c; c = c.nextElementSibling) {
      if (c.tagName === 'UL' && c.classList.contains('bucket-sessions')) lists.push(c);
    }
    lists.forEach(function (l) { l.remove(); });
  }

  function stateOf(bucket) {
    var s = bucketState.get(bucket);
    if (!s) {
      s = { records: null, rendered: 0, cont: '', list: null, bucket: bucket, generation: 0 };
      bucketState.set(bucket, s);
    }
    return s;
  }

  function appendBucketPage(state) {
    var list = state.list;
    var more = list.querySelector(':scope > li.show-more');
    if (more) more.remove();
    var end = Math.min(state.records.length, state.rendered + BUCKET_PAGE_SIZE);
    var html = '';
    for (var i = state.rendered; i < end; i++) {
      html += buildSessionRow(state.records[i], state.bucket, state.cont + '├── ');
    }
    list.insertAdjacentHTML('beforeend', html);
    state.rendered = end;
    var remaining = state.records.length - end;
    if (remaining > 0) {
      list.insertAdjacentHTML('beforeend',
        '<li class="show-more" role="treeitem" data-label="show more ' + remaining + '">' +
        '<button type="button" class="row show-more-btn" tabindex="-1"><span class="prefix">' +
        escapeHtml(state.cont + '└── ') + '</span><span class="icon" aria-hidden="true">+</span>' +
        '<span class="name">show ' + Math.min(BUCKET_PAGE_SIZE, remaining) + ' more (' + remaining +
        ' remaining)</span></button></li>');
    } else {
      var rows = list.querySelectorAll(':scope > li.session-link');
      var lastRow = rows[rows.length - 1];
      var prefix = lastRow && lastRow.querySelector('.prefix');
      if (prefix && prefix.textContent.endsWith('├── ')) {
        prefix.textContent = prefix.textContent.slice(0, -4) + '└── ';
      }
    }
    if (filterToken()) applyFilter();
  }

  function renderBucketSessions(bucket, records) {
    var row = rowOf(bucket);
    var prefixEl = row && row.querySelector('.prefix');
    var p = prefixEl ? prefixEl.textContent : '';
    var cont = p.slice(0, Math.max(0, p.length - 4)) + (p.endsWith('└── ') ? '    ' : '│   ');
    var list = document.createElement('ul');
    list.className = 'tree bucket-sessions';
    list.setAttribute('role', 'group');
    bucket.appendChild(list);
    var state = stateOf(bucket);
    state.records = records;
    state.rendered = 0;
    state.cont = cont;
    state.list = list;
    appendBucketPage(state);
  }

  function loadBucketSessions(bucket) {
    var url = bucket.getAttribute('data-sessions-url') || '';
    if (!url) return;
    var state = stateOf(bucket);
    var generation = ++state.generation;
    bucket.setAttribute('data-bucket-loaded', 'pending');
    var status = document.createElement('ul');
    status.className = 'tree bucket-sessions bucket-status';
    status.setAttribute('role', 'group');
    status.innerHTML = statusRow('loading', '…', 'loading sessions…');
    bucket.appendChild(status);
    fetch(url, { cache: 'no-store' }).then(function (res) {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.json();
    }).then(function (records) {
      if (!Array.isArray(records)) throw new Error('not a list of sessions');
      // A bucket closed (or reopened) while the request ran keeps the records only.
      if (generation !== state.generation) return;
      status.remove();
      if (!isOpen(bucket)) {
        state.records = records;
        state.rendered = 0;
        bucket.setAttribute('data-bucket-loaded', 'cached');
        return;
      }
      renderBucketSessions(bucket, records);
      bucket.setAttribute('data-bucket-loaded', 'true');
    }).catch(function (err) {
      if (generation !== state.generation) return;
      var message = err && err.message ? err.message : String(err);
      status.innerHTML = statusRow('error', '⚠', 'failed to load: ' + message);
      bucket.setAttribute('data-bucket-loaded', 'false');
      if (!isOpen(bucket)) status.remove();
    });
  }

  function handleFolderToggle(li) {
    if (!isFolder(li)) return;
    var wasOpen = isOpen(li);
    li.setAttribute('aria-expanded', wasOpen ? 'false' : 'true');
    if (!li.classList.contains('bucket')) return;
    var state = stateOf(li);
    var loaded = li.getAttribute('data-bucket-loaded');
    if (!wasOpen) {
      if (loaded === 'pending') return;
      if (loaded === 'cached' && state.records) {
        renderBucketSessions(li, state.records);
        li.setAttribute('data-bucket-loaded', 'true');
      } else if (loaded !== 'true') {
        loadBucketSessions(li);
      }
      return;
    }
    // Closing frees the rows; the records stay for an instant reopening.
    removeSessionLists(li);
    state.list = null;
    state.rendered = 0;
    if (loaded === 'pending') state.generation++;
    li.setAttribute('data-bucket-loaded', state.records ? 'cached' : 'false');
  }

  function setAll(open) {
    treeRoot.querySelectorAll('li.folder').forEach(function (li) {
      li.setAttribute('aria-expanded', open ? 'true' : 'false');
    });
    setStatus(open ? 'expanded all' : 'collapsed all');
  }

  // ---- selection ----

  var selected = null;

  function visibleRows() {
    var out = [];
    treeRoot.querySelectorAll('li').forEach(function (li) {
      if (li.getClientRects().length > 0) out.push(li);
    });
    return out;
  }

  function select(li) {
    if (selected && selected !== li) selected.classList.remove('selected');
    selected = li;
    if (!li) return;
    li.classList.add('selected');
    var row = rowOf(li) || li;
    row.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function moveSelection(step) {
    var rows = visibleRows();
    if (rows.length === 0) return;
    var at = selected ? rows.indexOf(selected) : -1;
    var next;
    if (at < 0) next = step > 0 ? 0 : rows.length - 1;
    else next = Math.min(rows.length - 1, Math.max(0, at + step));
    select(rows[next]);
  }

  // ---- filter ----

  function filterToken() {
    return search ? search.value.trim().toLowerCase() : '';
  }

  function nameOf(li) {
    var row = rowOf(li);
    return row ? row.querySelector('.name') : null;
  }

  function restoreName(li) {
    var name = nameOf(li);
    if (name && nameMarkup.has(name)) name.innerHTML = nameMarkup.get(name);
  }

  function highlightName(li, token) {
    var name = nameOf(li);
    if (!name) return;
    if (!nameMarkup.has(name)) nameMarkup.set(name, name.innerHTML);
    name.innerHTML = nameMarkup.get(name);
    // Only text is searched, so the markup of the name itself is never cut apart.
    var walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
    var texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode);
    texts.forEach(function (node) {
      var text = node.nodeValue;
      var lower = text.toLowerCase();
      if (lower.length !== text.length || lower.indexOf(token) < 0) return;
      var frag = document.createDocumentFragment();
      var pos = 0;
      var hit;
      while ((hit = lower.indexOf(token, pos)) >= 0) {
        if (hit > pos) frag.appendChild(document.createTextNode(text.slice(pos, hit)));
        var mark = document.createElement('span');
        mark.className = 'match';
        mark.textContent = text.slice(hit, hit + token.length);
        frag.appendChild(mark);
        pos = hit + token.length;
      }
      if (pos < text.length) frag.appendChild(document.createTextNode(text.slice(pos)));
      node.parentNode.replaceChild(frag, node);
    });
  }

  function showSubtree(li) {
    li.hidden = false;
    li.classList.remove('dim');
    restoreName(li);
    childRows(li).forEach(showSubtree);
  }

  function walkFilter(li, token, counter) {
    var label = (li.getAttribute('data-label') || '').toLowerCase();
    if (label.indexOf(token) >= 0) {
      childRows(li).forEach(showSubtree);
      li.hidden = false;
      li.classList.remove('dim');
      highlightName(li, token);
      counter.n++;
      return true;
    }
    var any = false;
    childRows(li).forEach(function (child) {
      if (walkFilter(child, token, counter)) any = true;
    });
    if (any) {
      li.hidden = false;
      li.classList.add('dim');
      if (isFolder(li)) li.setAttribute('aria-expanded', 'true');
      restoreName(li);
    } else {
      li.hidden = true;
    }
    return any;
  }

  function applyFilter() {
    var token = filterToken();
    if (!token) {
      treeRoot.querySelectorAll('li').forEach(function (li) {
        li.hidden = false;
        li.classList.remove('dim');
        restoreName(li);
      });
      if (emptyBlock) emptyBlock.hidden = true;
      setStatus('ready');
      return;
    }
    var counter = { n: 0 };
    topRows().forEach(function (li) { walkFilter(li, token, counter); });
    if (emptyBlock) emptyBlock.hidden = counter.n !== 0;
    setStatus(counter.n + (counter.n === 1 ? ' match' : ' matches'));
  }

  // ---- events ----

  function inTextField(el) {
    if (!el) return false;
    var tag = el.tagName;
    return tag === 'TEXTAREA' || (tag === 'INPUT' && (el.type === 'text' || el.type === 'search'));
  }

  treeRoot.addEventListener('click', function (ev) {
    var more = ev.target.closest('.show-more-btn');
    if (more && treeRoot.contains(more)) {
      var bucket = more.closest('li.bucket');
      var state = bucket && bucketState.get(bucket);
      var item = more.closest('li');
      if (state && state.list && state.records) {
        appendBucketPage(state);
        if (selected === item) select(null);
      }
      return;
    }
    var row = ev.target.closest('.folder-row');
    if (!row || !treeRoot.contains(row)) return;
    var li = row.parentElement;
    if (!li || !isFolder(li)) return;
    select(li);
    handleFolderToggle(li);
  });

  if (themeToggle) themeToggle.addEventListener('click', cycleTheme);

  document.querySelectorAll('.actions [data-action]').forEach(function (button) {
    button.addEventListener('click', function () {
      var action = button.getAttribute('data-action');
      if (action === 'expand') setAll(true);
      else if (action === 'collapse') setAll(false);
    });
  });

  if (search) {
    search.addEventListener('input', function () {
      if (filterTimer) clearTimeout(filterTimer);
      filterTimer = setTimeout(function () {
        filterTimer = null;
        applyFilter();
      }, FILTER_DELAY_MS);
    });
  }

  document.addEventListener('keydown', function (ev) {
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    var active = document.activeElement;
    var inSearch = search && active === search;
    var typing = inTextField(active);
    var key = ev.key;

    if (key === '/' && !inSearch) {
      if (!search) return;
      ev.preventDefault();
      search.focus();
      search.select();
      return;
    }
    if (key === 'Escape') {
      if (!inSearch) return;
      if (search.value !== '') {
        search.value = '';
        if (filterTimer) {
          clearTimeout(filterTimer);
          filterTimer = null;
        }
        applyFilter();
      }
      search.blur();
      return;
    }
    if (key === 'ArrowDown' || key === 'ArrowUp') {
      ev.preventDefault();
      moveSelection(key === 'ArrowDown' ? 1 : -1);
      return;
    }
    if (key === 'ArrowRight' || key === 'ArrowLeft') {
      if (selected && isFolder(selected) && isOpen(selected) === (key === 'ArrowLeft')) {
        ev.preventDefault();
        handleFolderToggle(selected);
      }
      return;
    }
    if (key === 'Enter') {
      if (!selected) return;
      var row = rowOf(selected);
      if (row && row.tagName === 'A') {
        ev.preventDefault();
        window.location.href = row.href;
      } else if (isFolder(selected)) {
        ev.preventDefault();
        handleFolderToggle(selected);
      } else if (row && row.classList.contains('show-more-btn')) {
        ev.preventDefault();
        row.click();
      }
      return;
    }
    if (typing) return;
    if (key === ' ') {
      if (selected && isFolder(selected)) {
        ev.preventDefault();
        handleFolderToggle(selected);
      }
      return;
    }
    if (key === 'e') setAll(true);
    else if (key === 'c') setAll(false);
    else if (key === 'g') window.scrollTo({ top: 0, behavior: 'smooth' });
    else if (key === 'G') window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'smooth' });
  });

  // ---- start-up ----

  topRows().forEach(function (li, i) { li.style.setProperty('--i', String(i)); });
  applyTheme(readTheme());
  var first = visibleRows()[0];
  if (first) select(first);
})();
