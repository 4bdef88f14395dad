// Shows the link to the annotated twin only when the server has that page.
(function () {
  var link = document.getElementById('annotated-twin');
  if (!link || typeof window.fetch !== 'function') return;
  var proto = window.location.protocol;
  if (proto !== 'http:' && proto !== 'https:') return;
  window.fetch(link.getAttribute('href'), { method: 'HEAD', cache: 'no-store' })
    .then(function (r) { if (r.ok) link.style.display = ''; })
    .catch(function () { /* no twin: the link stays hidden */ });
})();
