// Polls the page's own address until the PDF is there, then reloads into it. The
// server answers 404 while the render runs and 500 when a render failed.
(function () {
    'use strict';
    var FIRST_DELAY_MS = 1000;
    var INTERVAL_MS = 2000;
    var MAX_ATTEMPTS = 300;
    var attempts = 0;

    function give_up(title, message) {
        var spinner = document.getElementById('spinner');
        if (spinner) spinner.style.display = 'none';
        var heading = document.getElementById('title');
        if (heading) heading.textContent = title;
        var error = document.getElementById('error');
        if (error) {
            error.textContent = message;
            error.classList.add('visible');
        }
    }

    function poll() {
        if (attempts >= MAX_ATTEMPTS) {
            give_up('PDF Generation Timed Out', 'The PDF is taking too long to generate. Please try again.');
            return;
        }
        attempts += 1;
        fetch(window.location.pathname, { method: 'HEAD', cache: 'no-store' }).then(
            function (response) {
                if (response.ok) {
                    window.location.reload();
                } else if (response.status === 500) {
                    give_up('PDF Generation Failed', 'The server encountered an error rendering this PDF.');
                } else {
                    setTimeout(poll, INTERVAL_MS);
                }
            },
            function () {
                setTimeout(poll, INTERVAL_MS);
            }
        );
    }

    setTimeout(poll, FIRST_DELAY_MS);
})();
