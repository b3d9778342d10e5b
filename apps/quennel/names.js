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

// Number fields are text fields read and written by the page itself: a
// browser's own number field follows the browser's languages (the page host
// offers Russian ones), not the page's, and would show "0,5" on an English
// page.
function numberField(extraClass) {
    return $('<input type="text" inputmode="decimal" class="num" autocomplete="off" spellcheck="false">')
        .addClass(extraClass || '');
}

function decimalSeparator(language) {
    try {
        var parts = new Intl.NumberFormat(language || 'en').formatToParts(1.5);
        for (var i = 0; i < parts.length; ++i) {
            if (parts[i].type === 'decimal') {
                return parts[i].value;
            }
        }
    } catch (e) {
        // An unknown language tag falls back to the point.
    }
    return '.';
}

function pageLanguage() {
    return typeof g_language === 'string' ? Translator.effectiveLanguage(g_language) : 'en';
}

// Every digit the value has is kept (no grouping, no rounding): what the
// field shows reads back as the same number.
function numberText(value, language) {
    if (typeof value !== 'number' || !isFinite(value)) {
        return value === undefined || value === null ? '' : String(value);
    }
    var separator = decimalSeparator(language || pageLanguage());
    return String(value).replace('.', separator);
}

// The text of a number field as a number: null for an empty field, NaN for
// text that is not a number. Both the page language's separator and the
// point are read, since a person may type either.
function readNumber(text, language) {
    var trimmed = String(text).trim();
    if (trimmed === '') {
        return null;
    }
    var separator = decimalSeparator(language || pageLanguage());
    var normal = separator === '.' ? trimmed : trimmed.split(separator).join('.');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(normal)) {
        return NaN;
    }
    return Number(normal);
}

// A number field holding text it cannot read keeps the value it had rather
// than clearing the property.
function isUnreadable(input) {
    var number = readNumber(input.val());
    return number !== null && !isFinite(number);
}

function fieldNumber(input) {
    var number = readNumber(input.val());
    return number === null ? 0 : number;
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
