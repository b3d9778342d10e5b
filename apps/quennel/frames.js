// Work put off until the next frame: before it is drawn, or after.

// Runs fn once before the next frame is drawn, however often it is asked
// for under the same key until then. A timer stands in for the frame where
// none comes (a hidden page draws no frames).
var g_frameRequests = {};
function onNextFrame(key, fn) {
    if (g_frameRequests[key]) {
        return;
    }
    var done = false;
    var run = function () {
        if (done) {
            return;
        }
        done = true;
        delete g_frameRequests[key];
        fn();
    };
    g_frameRequests[key] = true;
    if (typeof requestAnimationFrame === 'function') {
        requestAnimationFrame(run);
    }
    setTimeout(run, 100);
}

// Runs fn once the next frame has been drawn (once for all requests under
// `key` until then): what the page shows by then is on the screen.
function afterNextFrame(key, fn) {
    onNextFrame('after ' + key, function () {
        setTimeout(fn, 0);
    });
}
