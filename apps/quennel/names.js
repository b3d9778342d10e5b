// Names the page shows for block types, slots and levels, and the small
// helpers every part of the editor uses.

// Names of the block types as the page shows them (the catalogue has none).
var BLOCK_NAMES = {
    click: _NT('Click'), press: _NT('Press key'), hold: _NT('Hold key'), release: _NT('Release key'),
    move: _NT('Move pointer'), wheel: _NT('Mouse wheel'), wait: _NT('Wait'), wait_till: _NT('Wait until'),
    focus: _NT('Find image'), type: _NT('Type text'), script: _NT('Script'), call: _NT('Call function'),
    command: _NT('Command'), echo: _NT('Echo'), quit: _NT('Quit'), nothing: _NT('Nothing'),
    'if': _NT('If'), 'while': _NT('While'), repeat: _NT('Repeat'), group: _NT('Group'),
    'function': _NT('Function'), constant: _NT('Constant'), argument: _NT('Argument'), not: _NT('Not'),
    and: _NT('And'), or: _NT('Or'), speak: _NT('Speak'), shift: _NT('Shift pointer')
};

// Slot names of "if" and "while" as the page shows them.
var SLOT_NAMES = { 'true': _NT('then'), 'false': _NT('else'), condition: _NT('condition'), loop: _NT('loop') };

var READY_MADE_NAMES = { press: _NT('Press (hold and release)'), click: _NT('Click (move and press)') };

var LEVEL_NAMES = { OK: _NT('OK'), Info: _NT('Info'), Warning: _NT('Warning'), Fail: _NT('Fail'), Fatal: _NT('Fatal'),
    Stopped: _NT('Stopped') };

var PANEL_NAMES = ['blocks', 'props', 'log'];

var IMAGE_EXTENSIONS = ['png', 'bmp', 'jpg', 'jpeg', 'webp', 'tga'];

function blockName(type) {
    return BLOCK_NAMES[type] ? _OT(BLOCK_NAMES[type]) : type;
}

function blockColor(type) {
    var info = QnDoc.blockInfo(type);
    var cls = info && g_blockClasses[info['class']];
    return cls ? cls.color : '#dddddd';
}

function numberField(step, extraClass) {
    return $('<input type="number" class="num">').addClass(extraClass || '').attr('step', step);
}

// A number field holding text it cannot read reports an empty value; the
// edit is dropped and the field shows the value it had rather than
// clearing the property.
function isUnreadable(input) {
    return !!input.get(0).validity && input.get(0).validity.badInput;
}

// A recorded duration has many decimals nobody reads: it is shown to the
// hundredth, and stored as it is until the person edits it.
function shownDuration(value) {
    return typeof value === 'number' && isFinite(value) ? Math.round(value * 100) / 100 : value;
}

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

function isEditable(element) {
    return !!element && ($(element).is('input, textarea, select') || element.isContentEditable);
}
