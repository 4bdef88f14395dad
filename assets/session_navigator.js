// Session Navigator: search, sort, filters, paging of large groups and keyboard use.
// Rows built here use createElement/textContent only: record texts come from captures.
var INITIAL_SHOWN = 20;
var PAGE_SIZE = 50;
var COPY_FEEDBACK_MS = 2000;

window.resultFilters = window.resultFilters || {};
window.histogramSelection = window.histogramSelection || {};
window._treeDeferredCache = window._treeDeferredCache || {};

var listStates = new WeakMap();
var savedTreeMarkup = null;
var activeStatFilter = null;
var activeChartFilter = null;
var keyboardIndex = -1;
var searchGeneration = 0;

function listState(el) {
  var st = listStates.get(el);
  if (!st) {
    st = { records: null, loading: null, cursor: 0, filtered: null, filteredCursor: 0 };
    listStates.set(el, st);
  }
  return st;
}

function pad5(n) {
  var s = String(n);
  while (s.length < 5) s = '0' + s;
  return s;
}

function fixed(v, d) {
  return Number(v || 0).toFixed(d);
}

function fetchRecords(url) {
  return fetch(url).then(function (r) {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  }).catch(function (e) {
    console.warn('Could not load session data from ' + url + ':', e);
    return [];
  });
}

function parseBlock(block) {
  var recs = [];
  try { recs = JSON.parse(block.textContent); } catch (e) { console.warn('Bad inline session data:', e); }
  block.remove();
  return recs;
}

function asList(recs) {
  return Array.isArray(recs) ? recs : [];
}

function loadTimelineRecords(content) {
  var st = listState(content);
  if (st.records) return Promise.resolve(st.records);
  if (st.loading) return st.loading;
  var block = content.querySelector('script.timeline-deferred-data');
  var url = content.getAttribute('data-deferred-url');
  var source = block ? Promise.resolve(parseBlock(block)) : url ? fetchRecords(url) : Promise.resolve([]);
  st.loading = source.then(function (recs) {
    st.records = asList(recs);
    st.cursor = 0;
    st.loading = null;
    return st.records;
  });
  return st.loading;
}

function loadTreeRecords(folder) {
  var st = listState(folder);
  if (st.records) return Promise.resolve(st.records);
  if (st.loading) return st.loading;
  var id = folder.getAttribute('data-tree-id');
  var block = folder.querySelector('script.tree-deferred-data');
  if (id && window._treeDeferredCache[id]) {
    if (block) block.remove();
    st.records = window._treeDeferredCache[id];
    st.cursor = 0;
    return Promise.resolve(st.records);
  }
  var url = folder.getAttribute('data-tree-deferred-url');
  var source = block ? Promise.resolve(parseBlock(block)) : url ? fetchRecords(url) : Promise.resolve([]);
  st.loading = source.then(function (recs) {
    st.records = asList(recs);
    if (id) window._treeDeferredCache[id] = st.records;
    st.cursor = 0;
    st.loading = null;
    return st.records;
  });
  return st.loading;
}

function addClasses(el, text) {
  String(text || '').split(/\s+/).forEach(function (c) { if (c) el.classList.add(c); });
}

function buildTrack(r) {
  if (r._node) return r._node;
  var track = document.createElement('div');
  track.className = 'timeline-track';
  track.setAttribute('data-start-offset', fixed(r.so, 3));
  track.setAttribute('data-end-offset', fixed(r.eo, 3));
  track.setAttribute('data-result', r.r);
  track.setAttribute('data-sequence', r.seq);
  track.setAttribute('data-timestamp', r.ts);
  track.setAttribute('data-messages', r.mc);
  track.setAttribute('data-duration', fixed(r.dur, 3));
  track.setAttribute('data-deferred', 'true');
  var label = document.createElement('span');
  label.className = 'timeline-label';
  label.title = r.key;
  label.textContent = pad5(r.seq);
  var holder = document.createElement('div');
  holder.className = 'timeline-bar-container';
  var bar = document.createElement('a');
  bar.setAttribute('href', r.vp);
  bar.className = 'timeline-bar';
  addClasses(bar, r.rc);
  bar.style.left = fixed(r.sp, 2) + '%';
  bar.style.width = fixed(r.wp, 2) + '%';
  bar.title = r.key + ' - ' + r.mc + ' msgs';
  bar.setAttribute('data-session-key', r.key);
  bar.setAttribute('data-viewer-path', r.vp);
  var text = document.createElement('span');
  text.className = 'timeline-bar-text';
  text.textContent = r.rl;
  bar.appendChild(text);
  holder.appendChild(bar);
  track.appendChild(label);
  track.appendChild(holder);
  return track;
}

function iconFor(r) {
  var vp = String(r.vp || '');
  if (r.sk) return '\u2298';
  if (/_viewer\.html$/.test(vp)) return '\uD83C\uDFAC';
  if (/\.pdf$/.test(vp)) return '\uD83D\uDCC4';
  if (/\.html$/.test(vp)) return '\uD83C\uDF10';
  return '\uD83D\uDD17';
}

function actionButton(label, title, action) {
  var b = document.createElement('button');
  b.className = 'action-btn';
  b.type = 'button';
  b.title = title;
  b.textContent = label;
  b.addEventListener('click', action);
  return b;
}

function buildTreeRow(r) {
  if (r._node) return r._node;
  var li = document.createElement('li');
  li.className = 'tree-item';
  li.setAttribute('data-lazy-tree-item', 'true');
  var a = document.createElement('a');
  a.setAttribute('href', r.vp);
  a.className = 'session-link';
  addClasses(a, r.rc);
  if (r.sk) {
    a.classList.add('session-skipped');
    a.title = r.sk;
    a.setAttribute('data-pdf-skip-reason', r.sk);
  }
  a.setAttribute('data-sequence', r.seq);
  a.setAttribute('data-timestamp', r.ts);
  a.setAttribute('data-messages', r.mc);
  a.setAttribute('data-duration', fixed(r.dur, 3));
  a.setAttribute('data-session-key', r.key);
  a.setAttribute('data-viewer-path', r.vp);
  var icon = document.createElement('span');
  icon.className = 'session-icon';
  icon.textContent = iconFor(r);
  var info = document.createElement('span');
  info.className = 'session-info';
  var title = document.createElement('span');
  title.className = 'session-title';
  title.textContent = 'Session ' + pad5(r.seq);
  if (r.sk) {
    var badge = document.createElement('span');
    badge.className = 'skip-badge';
    badge.textContent = '\uD83D\uDCCF Won\'t render' + (typeof r.ac === 'number' ? ' \u2014 ' + r.ac + ' axes' : '');
    title.appendChild(badge);
  }
  var meta = document.createElement('span');
  meta.className = 'session-meta';
  meta.textContent = r.key + ' \u2022 ' + r.mc + ' messages';
  info.appendChild(title);
  info.appendChild(meta);
  var actions = document.createElement('div');
  actions.className = 'session-actions';
  actions.appendChild(actionButton('New Tab', 'Open in new tab', function (e) { openInNewTab(r.vp, e); }));
  actions.appendChild(actionButton('Copy Key', 'Copy session key', function (e) { copySessionKey(r.key, e); }));
  a.appendChild(icon);
  a.appendChild(info);
  a.appendChild(actions);
  li.appendChild(a);
  return li;
}

// A row added by this script, marked so that collapsing and searching can tell it from
// the page's own rows (a sorted record may reuse a row that the page wrote).
function lazyTreeRow(r) {
  var li = buildTreeRow(r);
  li.setAttribute('data-lazy-tree-item', 'true');
  return li;
}

function appendBatch(list, build, parent, before) {
  var frag = document.createDocumentFragment();
  list.forEach(function (r) { frag.appendChild(build(r)); });
  parent.insertBefore(frag, before || null);
}

function setShowMore(button, remaining) {
  if (!button) return;
  if (remaining > 0) {
    button.style.display = '';
    button.textContent = 'Show more (' + remaining + ' remaining)';
  } else {
    button.style.display = 'none';
  }
}

// ---- show more -------------------------------------------------------------

function showMoreSessions(button) {
  var content = button.closest('.timeline-type-content');
  if (!content) return;
  loadTimelineRecords(content).then(function (recs) {
    var st = listState(content);
    var useFiltered = st.filtered !== null;
    var list = useFiltered ? st.filtered : recs;
    var cursor = useFiltered ? st.filteredCursor : st.cursor;
    var batch = list.slice(cursor, cursor + PAGE_SIZE);
    appendBatch(batch, function (r) {
      var t = buildTrack(r);
      t.style.display = '';
      return t;
    }, content.querySelector('.timeline-tracks'));
    cursor += batch.length;
    if (useFiltered) st.filteredCursor = cursor; else st.cursor = cursor;
    setShowMore(button, list.length - cursor);
  });
}

function showMoreTreeItems(button) {
  var folder = button.closest('ul.tree-children');
  var item = button.closest('li');
  if (!folder) return;
  loadTreeRecords(folder).then(function (recs) {
    var st = listState(folder);
    var useFiltered = st.filtered !== null;
    var list = useFiltered ? st.filtered : recs;
    var cursor = useFiltered ? st.filteredCursor : st.cursor;
    var batch = list.slice(cursor, cursor + PAGE_SIZE);
    appendBatch(batch, lazyTreeRow, folder, item);
    cursor += batch.length;
    if (useFiltered) st.filteredCursor = cursor; else st.cursor = cursor;
    if (list.length - cursor > 0) setShowMore(button, list.length - cursor);
    if (item) item.style.display = list.length - cursor > 0 ? '' : 'none';
  });
}

// ---- collapsing ------------------------------------------------------------

function treeShowMoreItem(folder) {
  var items = folder.querySelectorAll(':scope > li.tree-item-show-more');
  return items.length ? items[items.length - 1] : null;
}

function resetTreeFolder(folder) {
  folder.querySelectorAll(':scope > [data-lazy-tree-item="true"]').forEach(function (n) { n.remove(); });
  var st = listState(folder);
  st.cursor = 0;
  st.filtered = null;
  st.filteredCursor = 0;
  var item = treeShowMoreItem(folder);
  if (item && st.records) {
    item.style.display = st.records.length ? '' : 'none';
    setShowMore(item.querySelector('.tree-show-more'), st.records.length);
  }
}

function toggleTree(toggle) {
  var collapsed = toggle.classList.toggle('collapsed');
  var list = toggle.nextElementSibling;
  if (list && list.classList.contains('tree-children')) {
    list.classList.toggle('collapsed', collapsed);
    if (collapsed) {
      var folders = Array.prototype.slice.call(list.querySelectorAll('ul[data-tree-id]'));
      if (list.hasAttribute('data-tree-id')) folders.unshift(list);
      folders.forEach(resetTreeFolder);
    }
  }
  toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
}

function resetTimelineContent(content) {
  content.querySelectorAll('.timeline-track[data-deferred="true"]').forEach(function (n) { n.remove(); });
  var st = listState(content);
  st.cursor = 0;
  st.filtered = null;
  st.filteredCursor = 0;
  if (st.records) setShowMore(content.querySelector('.timeline-show-more'), st.records.length);
}

function toggleTimelineSection(header) {
  var content = header.nextElementSibling;
  var icon = header.querySelector('.timeline-toggle-icon');
  if (!content) return;
  if (content.style.display === 'none') {
    content.style.display = 'block';
    if (icon) icon.textContent = '\u25BC';
  } else {
    content.style.display = 'none';
    if (icon) icon.textContent = '\u25B6';
    resetTimelineContent(content);
  }
}

// ---- sorting ---------------------------------------------------------------

var SORTS = {
  'sequence': function (a, b) { return a.seq - b.seq; },
  'timestamp': function (a, b) { return a.ts - b.ts; },
  'messages-desc': function (a, b) { return b.mc - a.mc; },
  'messages-asc': function (a, b) { return a.mc - b.mc; },
  'duration-desc': function (a, b) { return b.dur - a.dur; },
  'duration-asc': function (a, b) { return a.dur - b.dur; }
};

function num(el, name) {
  return Number(el.getAttribute(name)) || 0;
}

function recordFromRow(li) {
  var a = li.querySelector('a.session-link');
  li.removeAttribute('data-lazy-tree-item');
  var rc = Array.prototype.filter.call(a.classList, function (c) { return c !== 'session-link'; }).join(' ');
  return {
    seq: num(a, 'data-sequence'), ts: num(a, 'data-timestamp'), mc: num(a, 'data-messages'),
    dur: num(a, 'data-duration'), key: a.getAttribute('data-session-key') || '',
    vp: a.getAttribute('data-viewer-path') || '', rc: rc, _node: li
  };
}

function recordFromTrack(track) {
  var bar = track.querySelector('.timeline-bar');
  var label = track.querySelector('.timeline-label');
  return {
    so: num(track, 'data-start-offset'), eo: num(track, 'data-end-offset'), r: track.getAttribute('data-result'),
    seq: num(track, 'data-sequence'), ts: num(track, 'data-timestamp'), mc: num(track, 'data-messages'),
    dur: num(track, 'data-duration'), key: label ? label.title : '',
    rc: bar ? Array.prototype.filter.call(bar.classList, function (c) { return c !== 'timeline-bar'; }).join(' ') : '',
    vp: bar ? bar.getAttribute('href') : '', sp: bar ? parseFloat(bar.style.left) : 0,
    wp: bar ? parseFloat(bar.style.width) : 0, rl: bar ? bar.textContent : '', _node: track
  };
}

function sortSessions(value) {
  var cmp = SORTS[value];
  if (!cmp) return;
  var term = searchTerm();
  if (savedTreeMarkup !== null) {
    // Sort the full tree, then search again over it.
    treeRoot().innerHTML = savedTreeMarkup;
    savedTreeMarkup = null;
  }
  var jobs = [];
  document.querySelectorAll('ul.tree-children').forEach(function (folder) {
    var rows = Array.prototype.filter.call(folder.children, function (li) {
      return li.matches('li.tree-item') && li.querySelector(':scope > a.session-link');
    });
    if (!rows.length && !folder.hasAttribute('data-tree-id')) return;
    jobs.push(loadTreeRecords(folder).then(function (recs) {
      var all = rows.map(recordFromRow).concat(recs).sort(cmp);
      rows.forEach(function (li) { li.remove(); });
      var item = treeShowMoreItem(folder);
      appendBatch(all.slice(0, INITIAL_SHOWN), function (r) {
        var n = buildTreeRow(r);
        n.removeAttribute('data-lazy-tree-item');
        return n;
      }, folder, item);
      var st = listState(folder);
      st.records = all.slice(INITIAL_SHOWN);
      st.cursor = 0;
      st.filtered = null;
      st.filteredCursor = 0;
      var id = folder.getAttribute('data-tree-id');
      if (id) window._treeDeferredCache[id] = st.records;
      if (item) {
        item.style.display = st.records.length ? '' : 'none';
        setShowMore(item.querySelector('.tree-show-more'), st.records.length);
      }
    }));
  });
  document.querySelectorAll('.timeline-type-content').forEach(function (content) {
    jobs.push(loadTimelineRecords(content).then(function (recs) {
      var tracks = Array.prototype.filter.call(content.querySelectorAll('.timeline-track'), function (t) {
        return t.getAttribute('data-deferred') !== 'true';
      });
      var all = tracks.map(recordFromTrack).concat(recs).sort(cmp);
      content.querySelectorAll('.timeline-track').forEach(function (t) { t.remove(); });
      appendBatch(all.slice(0, INITIAL_SHOWN), function (r) {
        var t = buildTrack(r);
        t.removeAttribute('data-deferred');
        return t;
      }, content.querySelector('.timeline-tracks'));
      var st = listState(content);
      st.records = all.slice(INITIAL_SHOWN).map(function (r) { r._node = null; return r; });
      st.cursor = 0;
      st.filtered = null;
      st.filteredCursor = 0;
      setShowMore(content.querySelector('.timeline-show-more'), st.records.length);
    }));
  });
  Promise.all(jobs).then(function () {
    if (term) filterSessions();
  });
}

// ---- search ----------------------------------------------------------------

function treeRoot() {
  return document.querySelector('ul.tree');
}

function searchInput() {
  return document.getElementById('searchInput');
}

function searchTerm() {
  var input = searchInput();
  return input ? input.value.toLowerCase() : '';
}

function folderToggleText(li) {
  var t = li.querySelector(':scope > .tree-toggle');
  return t ? t.textContent.toLowerCase() : '';
}

var OUTCOME_WORDS = ['success', 'failure', 'incomplete', 'late', 'timeout'];

function linkMatches(a, term) {
  var title = a.querySelector('.session-title');
  var meta = a.querySelector('.session-meta');
  var text = ((title ? title.textContent : '') + ' ' + (meta ? meta.textContent : '')).toLowerCase();
  if (text.indexOf(term) >= 0) return true;
  var li = a.closest('li.tree-item');
  var folder = li && li.parentElement ? li.parentElement.closest('li.tree-item') : null;
  while (folder) {
    var ft = folderToggleText(folder);
    var isType = ft.indexOf('session') >= 0;
    var isOutcome = OUTCOME_WORDS.some(function (w) { return ft.indexOf(w) >= 0; });
    if ((isType || isOutcome) && ft.indexOf(term) >= 0) return true;
    folder = folder.parentElement ? folder.parentElement.closest('li.tree-item') : null;
  }
  return false;
}

function trackMatches(track, term) {
  var label = track.querySelector('.timeline-label');
  var bar = track.querySelector('.timeline-bar');
  return (label && label.textContent.toLowerCase().indexOf(term) >= 0) ||
    (bar && (bar.title.toLowerCase().indexOf(term) >= 0 || bar.className.toLowerCase().indexOf(term) >= 0));
}

function timelineRecordMatches(r, term) {
  return pad5(r.seq).indexOf(term) >= 0 ||
    (r.key + ' - ' + r.mc + ' msgs').toLowerCase().indexOf(term) >= 0 ||
    String(r.rc).toLowerCase().indexOf(term) >= 0;
}

// The tree as the page wrote it: rows added by "Show more" would otherwise be found twice
// by a search (as rows and as records) and counted twice in the total.
function pristineTreeMarkup(tree) {
  var copy = tree.cloneNode(true);
  copy.querySelectorAll('[data-lazy-tree-item="true"]').forEach(function (n) { n.remove(); });
  copy.querySelectorAll('ul[data-tree-id]').forEach(function (folder) {
    var recs = window._treeDeferredCache[folder.getAttribute('data-tree-id')];
    var item = treeShowMoreItem(folder);
    if (!item || !recs) return;
    item.style.display = recs.length ? '' : 'none';
    setShowMore(item.querySelector('.tree-show-more'), recs.length);
  });
  return copy.innerHTML;
}

function filterSessions() {
  var generation = ++searchGeneration;
  var term = searchTerm();
  var tree = treeRoot();
  var first = Promise.resolve();
  if (savedTreeMarkup === null && tree) {
    savedTreeMarkup = pristineTreeMarkup(tree);
    first = Promise.all(Array.prototype.map.call(tree.querySelectorAll('ul[data-tree-id]'), loadTreeRecords));
  }
  first.then(function () {
    if (generation !== searchGeneration) return;
    if (!term) { clearSearch(); return; }
    runSearch(term, generation);
  });
}

function runSearch(term, generation) {
  var tree = treeRoot();
  var matched = 0;
  var total = 0;
  if (tree) {
    tree.innerHTML = savedTreeMarkup;
    var links = tree.querySelectorAll('a.session-link');
    total += links.length;
    links.forEach(function (a) {
      if (linkMatches(a, term)) matched++;
      else a.closest('li.tree-item').remove();
    });
    tree.querySelectorAll('ul[data-tree-id]').forEach(function (folder) {
      var id = folder.getAttribute('data-tree-id');
      var recs = window._treeDeferredCache[id] || [];
      var block = folder.querySelector('script.tree-deferred-data');
      if (block) block.remove();
      total += recs.length;
      var outcomeLi = folder.parentElement;
      var outcomeText = outcomeLi ? folderToggleText(outcomeLi) : '';
      var typeLi = outcomeLi && outcomeLi.parentElement ? outcomeLi.parentElement.closest('li.tree-item') : null;
      var typeText = typeLi ? folderToggleText(typeLi) : '';
      var hits = recs.filter(function (r) {
        return ('session ' + pad5(r.seq)).indexOf(term) >= 0 ||
          (r.key + ' \u2022 ' + r.mc + ' messages').toLowerCase().indexOf(term) >= 0 ||
          outcomeText.indexOf(term) >= 0 || typeText.indexOf(term) >= 0;
      });
      matched += hits.length;
      var st = listState(folder);
      st.records = recs;
      st.cursor = 0;
      var item = treeShowMoreItem(folder);
      appendBatch(hits.slice(0, INITIAL_SHOWN), lazyTreeRow, folder, item);
      st.filtered = hits.slice(INITIAL_SHOWN);
      st.filteredCursor = 0;
      if (item) {
        item.style.display = st.filtered.length ? '' : 'none';
        setShowMore(item.querySelector('.tree-show-more'), st.filtered.length);
      }
    });
    var folders = Array.prototype.slice.call(tree.querySelectorAll('li.tree-item')).filter(function (li) {
      return li.querySelector(':scope > ul.tree-children');
    }).reverse();
    folders.forEach(function (li) {
      if (!li.querySelector('a.session-link')) li.remove();
    });
    if (!tree.querySelector('a.session-link')) {
      tree.innerHTML = '';
      var empty = document.createElement('li');
      empty.className = 'empty-state';
      ['\uD83D\uDD0D', 'No sessions found', 'Try adjusting your search or filter criteria'].forEach(function (t, i) {
        var d = document.createElement('div');
        d.className = ['empty-icon', 'empty-title', 'empty-hint'][i];
        d.textContent = t;
        empty.appendChild(d);
      });
      tree.appendChild(empty);
    }
  }

  var timelineJobs = [];
  document.querySelectorAll('.timeline-type-section').forEach(function (section) {
    var content = section.querySelector('.timeline-type-content');
    if (!content) return;
    timelineJobs.push(loadTimelineRecords(content).then(function (recs) {
      if (generation !== searchGeneration) return;
      content.querySelectorAll('.timeline-track[data-deferred="true"]').forEach(function (n) { n.remove(); });
      var st = listState(content);
      st.filtered = null;
      var visible = 0;
      content.querySelectorAll('.timeline-track').forEach(function (t) {
        var ok = trackMatches(t, term);
        t.style.display = ok ? '' : 'none';
        if (ok) visible++;
      });
      var hits = recs.filter(function (r) { return timelineRecordMatches(r, term); });
      appendBatch(hits.slice(0, INITIAL_SHOWN), buildTrack, content.querySelector('.timeline-tracks'));
      visible += Math.min(hits.length, INITIAL_SHOWN);
      st.filtered = hits.slice(INITIAL_SHOWN);
      st.filteredCursor = 0;
      section.style.display = visible ? '' : 'none';
      setShowMore(content.querySelector('.timeline-show-more'), st.filtered.length);
    }));
  });

  Promise.all(timelineJobs).then(function () {
    if (generation !== searchGeneration) return;
    var shownTypes = [];
    document.querySelectorAll('.timeline-type-section').forEach(function (section) {
      if (section.style.display === 'none') return;
      var title = section.querySelector('.timeline-type-title');
      if (title) shownTypes.push(title.textContent.trim().toLowerCase());
    });
    document.querySelectorAll('.chart-card').forEach(function (card) {
      var type = (card.getAttribute('data-session-type') || '').toLowerCase();
      card.style.display = !shownTypes.length || shownTypes.indexOf(type) >= 0 ? '' : 'none';
    });
    var counter = document.getElementById('searchResults');
    if (counter) counter.textContent = matched ? matched + ' of ' + total + ' sessions' : 'No matches';
  });
}

function clearSearch() {
  searchGeneration++;
  var input = searchInput();
  if (input) input.value = '';
  var counter = document.getElementById('searchResults');
  if (counter) counter.textContent = '';
  var tree = treeRoot();
  if (tree && savedTreeMarkup !== null) tree.innerHTML = savedTreeMarkup;
  document.querySelectorAll('.timeline-type-section').forEach(function (section) {
    section.style.display = '';
    var content = section.querySelector('.timeline-type-content');
    if (!content) return;
    content.querySelectorAll('.timeline-track[data-deferred="true"]').forEach(function (n) { n.remove(); });
    content.querySelectorAll('.timeline-track').forEach(function (t) { t.style.display = ''; });
    var st = listState(content);
    st.cursor = 0;
    st.filtered = null;
    st.filteredCursor = 0;
    var button = content.querySelector('.timeline-show-more');
    if (st.records) setShowMore(button, st.records.length);
  });
  window.resultFilters = {};
  window.histogramSelection = {};
  document.querySelectorAll('.timeline-summary-item.active, .stat-card.active, .chart-card.active').forEach(function (n) {
    n.classList.remove('active');
  });
  document.querySelectorAll('.timeline-summary.has-filter').forEach(function (n) { n.classList.remove('has-filter'); });
  document.querySelectorAll('.histogram-bar').forEach(function (n) { n.classList.remove('selected', 'dimmed'); });
  document.querySelectorAll('.chart-card').forEach(function (n) { n.style.display = ''; });
  activeStatFilter = null;
  activeChartFilter = null;
  keyboardIndex = -1;
}

// ---- card filters ----------------------------------------------------------

function filterByResult(result) {
  if (activeStatFilter === result) { clearSearch(); return; }
  document.querySelectorAll('.stat-card, .chart-card').forEach(function (c) { c.classList.remove('active'); });
  document.querySelectorAll('.stat-card').forEach(function (c) {
    if (c.getAttribute('data-result') === result) c.classList.add('active');
  });
  activeStatFilter = result;
  activeChartFilter = null;
  searchInput().value = result;
  filterSessions();
}

function filterBySessionType(type) {
  if (activeChartFilter === type) { clearSearch(); return; }
  document.querySelectorAll('.stat-card, .chart-card').forEach(function (c) { c.classList.remove('active'); });
  document.querySelectorAll('.chart-card').forEach(function (c) {
    if (c.getAttribute('data-session-type') === type) c.classList.add('active');
  });
  activeChartFilter = type;
  activeStatFilter = null;
  searchInput().value = type;
  filterSessions();
}

// ---- timeline filters ------------------------------------------------------

function sectionSlug(section) {
  var summary = section.querySelector('.timeline-summary');
  return summary ? summary.getAttribute('data-session-type') : '';
}

function inFilter(r, so, eo, result, bin) {
  if (result && r !== result) return false;
  if (bin && (eo < bin.start || so >= bin.end)) return false;
  return true;
}

function applySectionFilters(section) {
  var content = section.querySelector('.timeline-type-content');
  if (!content) return;
  var slug = sectionSlug(section);
  var result = window.resultFilters[slug] || null;
  var bin = window.histogramSelection[slug] || null;
  content.querySelectorAll('.timeline-track[data-deferred="true"]').forEach(function (n) { n.remove(); });
  var st = listState(content);
  st.filtered = null;
  st.filteredCursor = 0;
  var button = content.querySelector('.timeline-show-more');
  if (!result && !bin) {
    content.querySelectorAll('.timeline-track').forEach(function (t) { t.style.display = ''; });
    st.cursor = 0;
    if (st.records) setShowMore(button, st.records.length);
    return;
  }
  content.querySelectorAll('.timeline-track').forEach(function (t) {
    var ok = inFilter(t.getAttribute('data-result'), num(t, 'data-start-offset'), num(t, 'data-end-offset'), result, bin);
    t.style.display = ok ? '' : 'none';
  });
  loadTimelineRecords(content).then(function (recs) {
    var hits = recs.filter(function (r) { return inFilter(r.r, r.so, r.eo, result, bin); });
    appendBatch(hits.slice(0, INITIAL_SHOWN), buildTrack, content.querySelector('.timeline-tracks'));
    st.filtered = hits.slice(INITIAL_SHOWN);
    st.filteredCursor = 0;
    setShowMore(button, st.filtered.length);
  });
}

function toggleResultFilter(item, slug, result) {
  var summary = item.closest('.timeline-summary');
  if (window.resultFilters[slug] === result) {
    delete window.resultFilters[slug];
    item.classList.remove('active');
    if (summary) summary.classList.remove('has-filter');
  } else {
    window.resultFilters[slug] = result;
    if (summary) {
      summary.querySelectorAll('.timeline-summary-item').forEach(function (n) { n.classList.remove('active'); });
      summary.classList.add('has-filter');
    }
    item.classList.add('active');
  }
  var section = item.closest('.timeline-type-section');
  if (section) applySectionFilters(section);
}

function toggleHistogramFilter(bar) {
  var section = bar.closest('.timeline-type-section');
  if (!section) return;
  var slug = sectionSlug(section);
  var start = Number(bar.getAttribute('data-time-start'));
  var end = Number(bar.getAttribute('data-time-end'));
  var current = window.histogramSelection[slug];
  var bars = bar.parentElement.querySelectorAll('.histogram-bar');
  bars.forEach(function (b) { b.classList.remove('selected', 'dimmed'); });
  if (current && current.start === start && current.end === end) {
    delete window.histogramSelection[slug];
  } else {
    window.histogramSelection[slug] = { start: start, end: end };
    bars.forEach(function (b) { if (b !== bar) b.classList.add('dimmed'); });
    bar.classList.add('selected');
  }
  applySectionFilters(section);
}

// ---- session actions -------------------------------------------------------

function openInNewTab(path, event) {
  if (event) { event.preventDefault(); event.stopPropagation(); }
  window.open(path, '_blank', 'noopener');
}

function copySessionKey(key, event) {
  if (event) { event.preventDefault(); event.stopPropagation(); }
  var button = event ? event.currentTarget || event.target : null;
  var done = function () {
    if (!button) return;
    var text = button.textContent;
    var background = button.style.background;
    button.textContent = '\u2713 Copied!';
    button.style.background = 'rgba(25, 135, 84, 0.3)';
    setTimeout(function () {
      button.textContent = text;
      button.style.background = background;
    }, COPY_FEEDBACK_MS);
  };
  var fail = function () { alert('Failed to copy to clipboard'); };
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(key).then(done, fail);
  else fail();
}

// ---- keyboard --------------------------------------------------------------

function visibleLinks() {
  return Array.prototype.filter.call(document.querySelectorAll('a.session-link'), function (a) {
    var li = a.closest('li');
    return !(li && (li.hidden || li.classList.contains('search-hidden') || li.style.display === 'none'));
  });
}

function selectLink(index) {
  var links = visibleLinks();
  if (!links.length) return;
  keyboardIndex = Math.max(0, Math.min(index, links.length - 1));
  document.querySelectorAll('a.session-link.keyboard-selected').forEach(function (a) {
    a.classList.remove('keyboard-selected');
  });
  var link = links[keyboardIndex];
  var node = link.parentElement;
  while (node) {
    if (node.classList && node.classList.contains('tree-children')) {
      node.classList.remove('collapsed');
      var toggle = node.previousElementSibling;
      if (toggle && toggle.classList.contains('tree-toggle')) {
        toggle.classList.remove('collapsed');
        toggle.setAttribute('aria-expanded', 'true');
      }
    }
    node = node.parentElement;
  }
  link.classList.add('keyboard-selected');
  link.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

document.addEventListener('keydown', function (e) {
  var target = e.target;
  var tag = target && target.tagName ? target.tagName.toLowerCase() : '';
  var inField = tag === 'input' || tag === 'select' || tag === 'textarea';
  var input = searchInput();
  if (e.key === '/' && !inField && !(target && target.isContentEditable)) {
    e.preventDefault();
    if (input) input.focus();
    return;
  }
  if (e.key === 'Escape') {
    if (input && input.value) clearSearch();
    else if (input && document.activeElement === input) input.blur();
    return;
  }
  if (inField) return;
  var sections = { '1': 'section-timeline', '2': 'section-charts', '3': 'section-tree' };
  if (sections[e.key]) {
    var el = document.getElementById(sections[e.key]);
    if (el) el.scrollIntoView({ behavior: 'smooth' });
    return;
  }
  if (e.key === 'ArrowDown') { e.preventDefault(); selectLink(keyboardIndex + 1); }
  else if (e.key === 'ArrowUp') { e.preventDefault(); selectLink(keyboardIndex - 1); }
  else if (e.key === 'g') selectLink(0);
  else if (e.key === 'G') selectLink(visibleLinks().length - 1);
  else if (e.key === 'Enter') {
    var selected = document.querySelector('a.session-link.keyboard-selected');
    if (selected) { e.preventDefault(); selected.click(); }
  }
});
