// Names the page shows for block types, slots, levels and panels, and the
// colour that goes with a block's name wherever it is shown.

// The product's name wherever a person reads it (window title, welcome,
// about). The program's bootstrap calls it by the name it keeps its data
// folder under (g_appName), which a person never meets.
var PRODUCT_NAME = 'Quennel';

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

// Script kinds as the page names them: in the property's list and in the
// tree's line of a script block.
var SCRIPT_KIND_NAMES = { lua: 'Lua', cmd: _NT('Command line') };

function scriptKindName(kind) {
    return SCRIPT_KIND_NAMES[kind] ? _OT(SCRIPT_KIND_NAMES[kind]) : String(kind);
}

var PANEL_NAMES = ['blocks', 'props', 'log'];

var IMAGE_EXTENSIONS = ['png', 'bmp', 'jpg', 'jpeg', 'webp', 'tga'];

function blockName(type) {
    return BLOCK_NAMES[type] ? _OT(BLOCK_NAMES[type]) : type;
}

// The colour of a block whose class the catalogue does not know.
var UNKNOWN_BLOCK_COLOR = '#dddddd';

function blockColor(type) {
    var info = QnDoc.blockInfo(type);
    var cls = info && g_blockClasses[info['class']];
    return cls ? cls.color : UNKNOWN_BLOCK_COLOR;
}

// A tree block takes its colour from a class of the page's style sheet, not
// from a style of its own: blocks with a style of their own can share no
// computed style, and the style of a long macro then took longer than all
// its other drawing.
function blockColorClass(type) {
    var info = QnDoc.blockInfo(type);
    var at = info ? Object.keys(g_blockClasses).indexOf(info['class']) : -1;
    return at >= 0 ? 'bc-' + at : 'bc-none';
}

function blockColorRules() {
    return Object.keys(g_blockClasses).map(function (cls, i) {
        return '.bc-' + i + ' { --block-color: ' + g_blockClasses[cls].color + '; }';
    }).join('\n') + '\n.bc-none { --block-color: ' + UNKNOWN_BLOCK_COLOR + '; }';
}
