// Back: to the previous page when there is one, else to the output folder's index page.
(function () {
    'use strict';
    var back = document.getElementById('back-btn');
    if (!back) return;
    back.addEventListener('click', function () {
        if (window.history.length > 1) window.history.back();
        else window.location.href = back.getAttribute('data-back');
    });
})();
