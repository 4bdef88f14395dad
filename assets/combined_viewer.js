// Split-pane viewer: the divider resizes the panels, and message anchors (from the
// address hash, or a "navigate" message of a frame) scroll the message pane.
(function () {
  var container = document.querySelector('.container');
  var pdfPanel = document.getElementById('pdf-panel');
  var htmlPanel = document.getElementById('html-panel');
  var divider = document.getElementById('divider');
  var pane = document.getElementById('html-frame');
  if (!container || !pdfPanel || !htmlPanel || !divider || !pane) return;

  function stacked() {
    return window.getComputedStyle(container).flexDirection === 'column';
  }
  function frames() {
    return Array.prototype.slice.call(container.querySelectorAll('iframe'));
  }

  var dragging = false;
  function startDrag(e) {
    e.preventDefault();
    dragging = true;
    divider.classList.add('dragging');
    // Frames would swallow the mouse events of the drag.
    frames().forEach(function (f) { f.classList.add('no-pointer'); });
    document.body.style.cursor = stacked() ? 'row-resize' : 'col-resize';
    document.body.style.userSelect = 'none';
  }
  function moveDrag(e) {
    if (!dragging) return;
    var col = stacked();
    var rect = container.getBoundingClientRect();
    var size = col ? divider.offsetHeight : divider.offsetWidth;
    var avail = (col ? rect.height : rect.width) - size;
    if (avail <= 0) return;
    var min = col ? 100 : 200;
    var first = (col ? e.clientY - rect.top : e.clientX - rect.left) - size / 2;
    first = Math.min(Math.max(first, min), Math.max(min, avail - min));
    var share = Math.min(Math.max(first / avail, 0), 1);
    pdfPanel.style.flex = share + ' 1 0px';
    htmlPanel.style.flex = (1 - share) + ' 1 0px';
  }
  function endDrag() {
    if (!dragging) return;
    dragging = false;
    divider.classList.remove('dragging');
    frames().forEach(function (f) { f.classList.remove('no-pointer'); });
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  }
  divider.addEventListener('mousedown', startDrag);
  document.addEventListener('mousemove', moveDrag);
  document.addEventListener('mouseup', endDrag);
  window.addEventListener('blur', endDrag);

  function asHash(anchor) {
    var text = String(anchor || '');
    return text.charAt(0) === '#' ? text : '#' + text;
  }
  function paneAddress() {
    var src = pane.getAttribute('src') || '';
    var cut = src.indexOf('#');
    return cut < 0 ? src : src.slice(0, cut);
  }
  // The pane's document when this page may script it; null when it is out of reach
  // (another origin, or pages opened from disk).
  function paneDocument() {
    try {
      var doc = pane.contentDocument;
      if (doc && pane.contentWindow) return doc;
    } catch (e) { /* out of reach */ }
    return null;
  }
  function paneLoading(doc) {
    return doc.readyState !== 'complete' || doc.location.href === 'about:blank';
  }
  function replacePaneHash(win, hash) {
    try {
      win.history.replaceState(win.history.state, '', hash);
    } catch (e) {
      try { win.location.replace(hash); } catch (e2) { /* leave the address */ }
    }
  }

  var pending = null;
  pane.addEventListener('load', function () {
    if (pending === null) return;
    var hash = pending;
    pending = null;
    navigate(hash);
  });

  function navigate(anchor) {
    var hash = asHash(anchor);
    if (hash.length < 2) return;
    var doc = paneDocument();
    if (!doc) {
      pane.src = paneAddress() + hash;
      return;
    }
    if (paneLoading(doc)) {
      pending = hash;
      return;
    }
    var win = pane.contentWindow;
    if (typeof win.qzScrollToMessage === 'function') {
      var done = false;
      try { done = !!win.qzScrollToMessage(hash); } catch (e) { done = false; }
      if (done) {
        replacePaneHash(win, hash);
        return;
      }
    }
    var target = doc.getElementById(hash.slice(1));
    if (target) {
      target.scrollIntoView({ behavior: 'smooth', block: 'start' });
      replacePaneHash(win, hash);
    }
  }
  window.qzViewerNavigate = navigate;

  window.addEventListener('hashchange', function () {
    if (window.location.hash.length > 1) navigate(window.location.hash);
  });
  window.addEventListener('message', function (e) {
    var data = e.data;
    if (!data || typeof data !== 'object' || data.type !== 'navigate' || !data.hash) return;
    var fromFrame = false;
    for (var i = 0; i < window.frames.length; i++) if (window.frames[i] === e.source) fromFrame = true;
    if (fromFrame) navigate(String(data.hash));
  });

  var first = window.location.hash.length > 1 ? window.location.hash : '#m00001';
  var doc = paneDocument();
  if (doc && !paneLoading(doc)) navigate(first);
  else if (doc) pending = first;
  else if (first !== '#m00001') navigate(first);
})();
