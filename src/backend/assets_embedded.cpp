// Embedded copies of the files under assets/. Keep each raw string byte-identical to
// its file; the unit tests compare them.

#include "backend/page_assets.hpp"

namespace trellisan::assets {

// assets/theme_tokens.css
const std::string_view theme_tokens_css = R"TRELLISAN_ASSET(:root {
  --bg: #f5f1e8; --bg-elev: #fbf8f1; --bg-stripe: #efe9dc;
  --rule: #d8cfbd; --rule-soft: #e6dfcf;
  --ink: #1a1714; --ink-soft: #4a443c; --mute: #7a7265; --dim: #a39a8b;
  --accent: #b85c00; --accent-soft: rgba(184, 92, 0, 0.12); --selection: rgba(184, 92, 0, 0.22);
  --grid: rgba(26, 23, 20, 0.045);
  --success-color: #198754; --error-color: #dc3545; --warning-color: #c98a00;
  --late-color: #8a5cc2; --timeout-color: #2f7fb5;
  --success-text: #11643d; --error-text: #a8202d; --accent-text: #8f4700;
  --late-text: #65409a; --timeout-text: #1f5f8b; --warning-text: #7d5600;
}
:root[data-theme="dark"] {
  --bg: #0a0e15; --bg-elev: #11161f; --bg-stripe: #0e131b;
  --rule: #252d3a; --rule-soft: #1a212c;
  --ink: #d6d8df; --ink-soft: #a9aeba; --mute: #717888; --dim: #4d5463;
  --accent: #ffb347; --accent-soft: rgba(255, 179, 71, 0.14); --selection: rgba(255, 179, 71, 0.25);
  --grid: rgba(214, 216, 223, 0.035);
  --warning-color: #e0a526; --late-color: #b48ee8; --timeout-color: #5fb0e8;
  --success-text: #4cc38a; --error-text: #ff6b78; --accent-text: var(--accent);
  --late-text: var(--late-color); --timeout-text: var(--timeout-color); --warning-text: var(--warning-color);
}
@media (prefers-color-scheme: dark) {
  :root[data-theme="auto"], :root:not([data-theme]) {
    --bg: #0a0e15; --bg-elev: #11161f; --bg-stripe: #0e131b;
    --rule: #252d3a; --rule-soft: #1a212c;
    --ink: #d6d8df; --ink-soft: #a9aeba; --mute: #717888; --dim: #4d5463;
    --accent: #ffb347; --accent-soft: rgba(255, 179, 71, 0.14); --selection: rgba(255, 179, 71, 0.25);
    --grid: rgba(214, 216, 223, 0.035);
    --warning-color: #e0a526; --late-color: #b48ee8; --timeout-color: #5fb0e8;
    --success-text: #4cc38a; --error-text: #ff6b78; --accent-text: var(--accent);
    --late-text: var(--late-color); --timeout-text: var(--timeout-color); --warning-text: var(--warning-color);
  }
}
)TRELLISAN_ASSET";

// assets/theme_aliases.css
const std::string_view theme_aliases_css = R"TRELLISAN_ASSET(:root {
  --bg-primary: var(--bg); --bg-secondary: var(--bg-elev); --bg-tertiary: var(--bg-stripe);
  --border-color: var(--rule); --text-primary: var(--ink); --text-secondary: var(--ink-soft);
  --accent-color: var(--accent); --accent-hover: var(--accent);
  --border-radius-sm: 2px; --border-radius-md: 2px; --border-radius-lg: 3px;
  --toolbar-height: 50px;
  --spacing-xs: 4px; --spacing-sm: 8px; --spacing-md: 16px; --spacing-lg: 24px; --spacing-xl: 32px;
  --divider-width: 6px;
  --bp: var(--bg); --bs: var(--bg-elev); --bt: var(--rule-soft); --bc: var(--rule);
  --tp: var(--ink); --ts: var(--ink-soft); --ac: var(--accent); --ah: var(--accent);
  --sc: var(--success-color); --wc: var(--warning-color); --ec: var(--error-color);
  --st: var(--success-text); --wt: var(--warning-text); --et: var(--error-text);
}
)TRELLISAN_ASSET";

// assets/base.css
const std::string_view base_css = R"TRELLISAN_ASSET(*, *::before, *::after { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body {
  font-family: 'JetBrains Mono', 'Fira Code', 'SF Mono', 'Cascadia Code', 'Roboto Mono', Consolas, 'Liberation Mono', Menlo, monospace;
  font-size: 13.5px; line-height: 1.55;
  color: var(--ink); background-color: var(--bg);
  background-image: linear-gradient(var(--grid) 1px, transparent 1px), linear-gradient(90deg, var(--grid) 1px, transparent 1px);
  background-size: 24px 24px;
}
::selection { background: var(--selection); }
:focus-visible { outline: 1px solid var(--accent); outline-offset: 2px; }
.qz-kbd {
  display: inline-block; padding: 0 5px; border: 1px solid var(--rule); border-bottom-width: 2px;
  border-radius: 2px; background: var(--bg-elev); color: var(--ink-soft); font-size: 11px; line-height: 1.5;
}
)TRELLISAN_ASSET";

// assets/masthead.css
const std::string_view masthead_css = R"TRELLISAN_ASSET(.masthead { position: relative; display: flex; align-items: flex-end; justify-content: space-between; gap: 24px;
  padding: 22px 32px 18px; border-bottom: 1px solid var(--rule); background: var(--bg-elev); }
.masthead::before, .masthead::after { content: ""; position: absolute; width: 10px; height: 10px; border-color: var(--accent); border-style: solid; }
.masthead::before { top: 8px; left: 8px; border-width: 1px 0 0 1px; }
.masthead::after { bottom: 8px; right: 8px; border-width: 0 1px 1px 0; }
.masthead.compact { padding: 14px 28px 12px; }
.brand { min-width: 0; }
.kicker { display: flex; align-items: center; gap: 8px; color: var(--mute); font-size: 11px; letter-spacing: 0.14em; text-transform: uppercase; }
.kicker .dot { width: 7px; height: 7px; border-radius: 50%; background: var(--accent); box-shadow: 0 0 0 3px var(--accent-soft); }
.callsign { font-size: 26px; font-weight: 700; color: var(--ink); letter-spacing: -0.01em; line-height: 1.25; white-space: nowrap; }
.callsign .sep { color: var(--accent); margin: 0 0.3em; }
.typewriter { display: inline-block; overflow: hidden; width: 0; border-right: 2px solid var(--accent);
  animation: qz-type 1.1s steps(28, end) 0.2s forwards, qz-caret 0.7s step-end 6, qz-caret-off 0.3s ease 1.5s forwards; }
@keyframes qz-type { from { width: 0; } to { width: 100%; } }
@keyframes qz-caret { 50% { border-right-color: transparent; } }
@keyframes qz-caret-off { to { border-right-color: transparent; } }
@media (prefers-reduced-motion: reduce) { .typewriter { animation: none; width: auto; border-right-color: transparent; } }
.brand-subtitle { margin-top: 2px; color: var(--ink-soft); font-size: 12.5px; }
.root-path { color: var(--accent-text); }
.meta { display: flex; align-items: center; gap: 10px; }
.theme-toggle { width: 32px; height: 32px; border: 1px solid var(--rule); border-radius: 2px; background: var(--bg);
  color: var(--ink); font-size: 16px; cursor: pointer; }
.theme-toggle:hover { border-color: var(--accent); color: var(--accent); }
@media (max-width: 720px) {
  .masthead, .masthead.compact { padding: 8px 14px; align-items: center; }
  .masthead .kicker { display: none; }
  .callsign { font-size: 15px; animation: none; width: auto; border-right: 0; overflow: hidden; text-overflow: ellipsis; max-width: 70vw; }
  .masthead.mob-title .brand-subtitle { display: none; }
  .masthead.mob-sub .callsign { display: none; }
}
)TRELLISAN_ASSET";

// assets/statusbar.css
const std::string_view statusbar_css = R"TRELLISAN_ASSET(body { padding-bottom: 30px; }
.statusbar { position: fixed; left: 0; right: 0; bottom: 0; z-index: 50; display: flex; align-items: center; gap: 10px;
  height: 26px; padding: 0 16px; border-top: 1px solid var(--rule); background: var(--bg-elev); color: var(--mute);
  font-size: 11px; white-space: nowrap; overflow: hidden; }
.statusbar .key { color: var(--ink); padding: 0 4px; border: 1px solid var(--rule); border-radius: 2px; background: var(--bg); }
.statusbar .sep { color: var(--dim); }
.statusbar .live { margin-left: auto; display: inline-flex; align-items: center; gap: 6px; color: var(--success-text); }
.statusbar .live::before { content: ""; width: 7px; height: 7px; border-radius: 50%; background: var(--success-color); }
)TRELLISAN_ASSET";

// assets/theme_toggle.js
const std::string_view theme_toggle_js = R"TRELLISAN_ASSET((function () {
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
)TRELLISAN_ASSET";

// assets/session_navigator.css
const std::string_view session_navigator_css = R"TRELLISAN_ASSET(.container { max-width: 1280px; margin: 0 auto; padding: 20px 28px 40px; }
h2 { margin: 28px 0 12px; font-size: 12px; font-weight: 600; letter-spacing: 0.14em; text-transform: uppercase; color: var(--mute);
  border-bottom: 1px solid var(--rule-soft); padding-bottom: 6px; }
.stats-grid { display: grid; grid-template-columns: repeat(5, minmax(130px, 1fr)); gap: 10px; }
.stat-card { padding: 12px 14px; border: 1px solid var(--rule); border-radius: 3px; background: var(--bg-elev); cursor: pointer;
  transition: border-color 0.15s, transform 0.15s; }
.stat-card:hover { border-color: var(--accent); transform: translateY(-1px); }
.stat-card.active { border-color: var(--accent); box-shadow: 0 0 0 2px var(--accent-soft); }
.stat-card-icon { font-size: 16px; }
.stat-card-value { font-size: 24px; font-weight: 700; }
.stat-card.success .stat-card-value { color: var(--success-text); }
.stat-card.failure .stat-card-value { color: var(--error-text); }
.stat-card.late .stat-card-value { color: var(--late-text); }
.stat-card.timeout .stat-card-value { color: var(--timeout-text); }
.stat-card.incomplete .stat-card-value { color: var(--warning-text); }
.stat-card-label { color: var(--mute); font-size: 11px; text-transform: uppercase; letter-spacing: 0.1em; }
@media (max-width: 900px) { .stats-grid { display: flex; overflow-x: auto; } .stat-card { flex: 0 0 140px; } }
.sort-controls { display: flex; align-items: center; gap: 8px; margin: 14px 0 8px; color: var(--ink-soft); }
.sort-select, .search-input, .search-clear { font: inherit; color: var(--ink); background: var(--bg-elev); border: 1px solid var(--rule); border-radius: 2px; padding: 4px 8px; }
.search-bar { display: flex; align-items: center; gap: 10px; padding: 8px 10px; border: 1px solid var(--rule); background: var(--bg-elev); }
.search-prompt { color: var(--accent); }
.search-input { flex: 1; border: 0; background: transparent; outline: none; }
.search-results { color: var(--mute); font-size: 12px; min-width: 8em; text-align: right; }
.search-clear { cursor: pointer; }
.search-clear:hover { border-color: var(--accent); }

.timeline-container { border: 1px solid var(--rule); background: var(--bg-elev); padding: 10px 12px; }
.timeline-no-data { color: var(--mute); margin: 6px 0; }
.timeline-header { display: flex; justify-content: space-between; color: var(--mute); font-size: 11px; margin-bottom: 6px; }
.timeline-type-section { border-top: 1px solid var(--rule-soft); padding: 6px 0; }
.timeline-type-header { display: flex; align-items: center; gap: 8px; cursor: pointer; padding: 4px 0; }
.timeline-toggle-icon { width: 1em; color: var(--accent); }
.timeline-type-title { font-weight: 600; }
.timeline-type-stats { color: var(--mute); font-size: 12px; }
.timeline-summary { display: flex; flex-wrap: wrap; gap: 8px; margin: 6px 0; }
.timeline-summary-item { display: flex; align-items: center; gap: 6px; padding: 2px 8px; border: 1px solid var(--rule); border-radius: 2px; cursor: pointer; font-size: 12px; }
.timeline-summary-item .result-icon { width: 8px; height: 8px; border-radius: 50%; background: var(--warning-color); }
.timeline-summary-item[data-result-filter="success"] .result-icon { background: var(--success-color); }
.timeline-summary-item[data-result-filter="failure"] .result-icon { background: var(--error-color); }
.timeline-summary-item[data-result-filter="late"] .result-icon { background: var(--late-color); }
.timeline-summary-item[data-result-filter="timeout"] .result-icon { background: var(--timeout-color); }
.timeline-summary.has-filter .timeline-summary-item { opacity: 0.4; }
.timeline-summary.has-filter .timeline-summary-item.active, .timeline-summary-item.active { opacity: 1; border-color: var(--accent); }
.timeline-histogram { display: flex; align-items: flex-end; gap: 1px; height: 48px; margin: 8px 0; border-bottom: 1px solid var(--rule); }
.histogram-bar { position: relative; flex: 1; min-height: 1px; display: flex; flex-direction: column-reverse; background: var(--rule-soft); cursor: pointer; }
.histogram-bar.selected { outline: 1px solid var(--accent); }
.histogram-bar.dimmed { opacity: 0.3; }
.histogram-segment { width: 100%; }
.histogram-tooltip { display: none; position: absolute; bottom: 100%; left: 50%; transform: translateX(-50%); z-index: 20; margin-bottom: 6px;
  padding: 6px 8px; white-space: nowrap; font-size: 11px; background: var(--bg); border: 1px solid var(--rule); color: var(--ink); }
.histogram-bar:hover .histogram-tooltip { display: block; }
.timeline-tracks { display: flex; flex-direction: column; gap: 2px; }
.timeline-track { display: flex; align-items: center; gap: 8px; height: 18px; }
.timeline-label { width: 5.5em; flex: none; color: var(--mute); font-size: 11px; }
.timeline-bar-container { position: relative; flex: 1; height: 100%; background: var(--bg-stripe); }
.timeline-bar { position: absolute; top: 2px; bottom: 2px; min-width: 2px; border-radius: 2px; overflow: hidden; color: #fff; text-decoration: none; font-size: 10px; line-height: 14px; }
.timeline-bar-text { padding: 0 4px; white-space: nowrap; }
.timeline-show-more, .tree-show-more { margin: 6px 0; font: inherit; font-size: 12px; padding: 3px 10px; cursor: pointer; color: var(--accent-text); background: transparent; border: 1px dashed var(--rule); }

.legend-color.success, .histogram-segment.success, .timeline-bar.success { background: var(--success-color); }
.legend-color.failure, .histogram-segment.failure, .timeline-bar.failure { background: var(--error-color); }
.legend-color.late, .histogram-segment.late, .timeline-bar.late { background: var(--late-color); }
.legend-color.timeout, .histogram-segment.timeout, .timeline-bar.timeout { background: var(--timeout-color); }
.legend-color.incomplete, .histogram-segment.incomplete, .timeline-bar.incomplete { background: var(--warning-color); }

.charts-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 12px; }
.chart-card { padding: 12px; border: 1px solid var(--rule); background: var(--bg-elev); cursor: pointer; }
.chart-card.active { border-color: var(--accent); box-shadow: 0 0 0 2px var(--accent-soft); }
.chart-card h3 { margin: 0 0 8px; font-size: 13px; }
.pie-container { display: flex; align-items: center; gap: 14px; }
.pie-chart { width: 84px; height: 84px; flex: none; border-radius: 50%; }
.pie-legend { display: flex; flex-direction: column; gap: 3px; font-size: 12px; }
.legend-item { display: flex; align-items: center; gap: 6px; }
.legend-color { width: 10px; height: 10px; border-radius: 2px; }
.legend-count { color: var(--mute); }
.chart-hint { margin-top: 8px; color: var(--dim); font-size: 11px; }

.tree, .tree-children { list-style: none; margin: 0; padding: 0; }
.tree { border: 1px solid var(--rule); background: var(--bg-elev); padding: 6px 8px; }
.tree-children { padding-left: 18px; }
.tree-children.collapsed { display: none; }
.tree-item.search-hidden { display: none; }
.tree-toggle { display: flex; align-items: center; gap: 6px; padding: 3px 4px; cursor: pointer; }
.tree-toggle:hover { background: var(--bg-stripe); }
.tree-toggle .icon { display: inline-block; width: 1em; color: var(--mute); transition: transform 0.15s; }
.tree-toggle.collapsed .icon { transform: rotate(-90deg); }
.tree-toggle .count { color: var(--mute); font-size: 12px; }
.stype { font-weight: 600; }
.result-dot { font-size: 10px; color: var(--warning-color); }
.tree-toggle.result-success .result-dot { color: var(--success-color); }
.tree-toggle.result-failure .result-dot { color: var(--error-color); }
.tree-toggle.result-late .result-dot { color: var(--late-color); }
.tree-toggle.result-timeout .result-dot { color: var(--timeout-color); }
.session-link { position: relative; display: flex; align-items: center; gap: 8px; padding: 3px 6px; color: var(--ink); text-decoration: none; border-left: 2px solid transparent; }
.session-link:hover { background: var(--bg-stripe); }
.session-link.result-success { border-left-color: var(--success-color); }
.session-link.result-failure { border-left-color: var(--error-color); }
.session-link.result-late { border-left-color: var(--late-color); }
.session-link.result-timeout { border-left-color: var(--timeout-color); }
.session-link.result-incomplete { border-left-color: var(--warning-color); }
.session-link.session-skipped { opacity: 0.75; }
.session-link.keyboard-selected { background: var(--accent-soft); outline: 1px solid var(--accent); }
.session-info { display: flex; flex-direction: column; min-width: 0; }
.session-title { font-weight: 600; }
.session-meta { color: var(--mute); font-size: 12px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.skip-badge { margin-left: 8px; padding: 0 6px; font-size: 11px; font-weight: 400; color: var(--warning-text); border: 1px solid var(--warning-color); border-radius: 2px; }
.session-actions { display: none; margin-left: auto; gap: 6px; }
.session-link:hover .session-actions { display: flex; }
.action-btn { font: inherit; font-size: 11px; padding: 1px 8px; cursor: pointer; color: var(--ink); background: var(--bg); border: 1px solid var(--rule); border-radius: 2px; }
.annotated-chip { margin-left: 8px; font-size: 11px; color: var(--accent-text); text-decoration: none; border: 1px solid var(--accent); border-radius: 2px; padding: 0 6px; }
.empty-state { padding: 24px; text-align: center; color: var(--mute); list-style: none; }
.empty-state .empty-icon { font-size: 28px; }
.empty-state .empty-title { font-weight: 600; color: var(--ink); }
)TRELLISAN_ASSET";

// assets/session_navigator.js
const std::string_view session_navigator_js = R"TRELLISAN_ASSET(// Session Navigator: search, sort, filters, paging of large groups and keyboard use.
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
)TRELLISAN_ASSET";

// assets/session_navigator_chips.js
const std::string_view annotated_chips_js = R"TRELLISAN_ASSET(// Adds an "annotated" chip beside each session link whose annotated view exists.
// ANNOTATED_RULES ([suffix, annotated suffix] pairs, first match wins) is set by the page.
(function () {
  function annotatedTarget(link) {
    var explicit = link.getAttribute('data-annotated-path');
    if (explicit) return explicit;
    var path = link.getAttribute('data-viewer-path') || '';
    for (var i = 0; i < ANNOTATED_RULES.length; i++) {
      var from = ANNOTATED_RULES[i][0];
      if (path.length >= from.length && path.slice(path.length - from.length) === from) {
        return path.slice(0, path.length - from.length) + ANNOTATED_RULES[i][1];
      }
    }
    return null;
  }
  function visit(link) {
    if (link.getAttribute('data-annotated-probed') === 'true') return;
    link.setAttribute('data-annotated-probed', 'true');
    var target = annotatedTarget(link);
    if (!target) return;
    fetch(target, { method: 'HEAD', cache: 'no-store' }).then(function (reply) {
      if (!reply.ok) return;
      var chip = document.createElement('a');
      chip.className = 'annotated-chip';
      chip.setAttribute('href', target);
      chip.title = 'Open the AI-annotated view of this session';
      chip.textContent = '\u270E annotated';
      chip.addEventListener('click', function (e) { e.stopPropagation(); });
      link.insertAdjacentElement('afterend', chip);
    }).catch(function () { /* no annotated view, or no server */ });
  }
  function scan(root) {
    if (!root || !root.querySelectorAll) return;
    if (root.matches && root.matches('a.session-link[data-viewer-path]')) visit(root);
    root.querySelectorAll('a.session-link[data-viewer-path]').forEach(visit);
  }
  scan(document.body);
  new MutationObserver(function (mutations) {
    mutations.forEach(function (m) { m.addedNodes.forEach(scan); });
  }).observe(document.body, { childList: true, subtree: true });
})();
)TRELLISAN_ASSET";

// Lists every embedded asset as a pair: the file's name without its "assets/" directory, and the
// string_view defined above for it. Those views point into raw string literals, which have static
// storage duration, so the table can hold them for the whole run. The bound of 9 matches the nine
// entries written here. A tenth initializer would not compile, so adding an asset means raising
// the count as well. The chips script is listed under its file name, session_navigator_chips.js,
// but its variable is annotated_chips_js. Entries follow the order in which their strings are
// defined above.
const EmbeddedAsset all_assets[9] = {
    {"theme_tokens.css", theme_tokens_css},
    {"theme_aliases.css", theme_aliases_css},
    {"base.css", base_css},
    {"masthead.css", masthead_css},
    {"statusbar.css", statusbar_css},
    {"theme_toggle.js", theme_toggle_js},
    {"session_navigator.css", session_navigator_css},
    {"session_navigator.js", session_navigator_js},
    {"session_navigator_chips.js", annotated_chips_js},
};

}  // namespace trellisan::assets
