// Message links: a click on a "#m" link scrolls to the message's card through
// qzScrollToMessage (a plain smooth scroll when that is missing or finds no card) and
// records the target in the history, so Back returns to where the reader was.
(function () {
  'use strict';
  function go(target) {
    if (!target) return;
    var hash = target.charAt(0) === '#' ? target : '#' + target;
    var done = false;
    if (typeof window.qzScrollToMessage === 'function') {
      try { done = window.qzScrollToMessage(hash) === true; } catch (e) { done = false; }
    }
    if (!done) {
      var card = document.getElementById(hash.slice(1));
      if (card) card.scrollIntoView({ behavior: 'smooth', block: 'start' });
    }
    if (location.hash !== hash) {
      try { history.pushState(null, '', hash); } catch (e) { /* a sandboxed page keeps its address */ }
    }
  }
  window.qzGoToMessage = go;

  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    var link = e.target instanceof Element ? e.target.closest('a[href^="#m"]') : null;
    if (!link) return;
    e.preventDefault();
    go(link.getAttribute('href'));
  });
})();
