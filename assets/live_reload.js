// Trellisan live-reload (client-side polling)
(function () {
  'use strict';
  // The page reloads only when two polls in a row bring the same new value, so a page
  // caught half-way through being rewritten is not shown, and a change that is undone
  // before the next poll is forgotten.
  var url = location.pathname + location.search;
  var baseline = null;
  var pending = null;

  function stamp(res) {
    var v = res.headers.get('Last-Modified');
    if (!v) v = res.headers.get('ETag');
    return v || '';
  }

  function poll() {
    fetch(url, { method: 'HEAD', cache: 'no-store' }).then(function (res) {
      var v = stamp(res);
      if (baseline === null) {
        baseline = v;
        return;
      }
      if (v !== '' && v !== baseline) {
        if (v === pending) location.reload();
        else pending = v;
      } else {
        pending = null;
      }
    }, function () {
      // Network errors change nothing; the next tick tries again.
    });
  }

  setInterval(poll, 2000);
})();
