// Adds an "annotated" chip beside each session link whose annotated view exists.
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
