// The editor page's logic without a browser: the document model, links,
// imports, the run state, paths and translations. The page's scripts are
// plain browser scripts, so they run here in a context of their own with the
// program's bootstrap data, as they do in the page.

'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.join(__dirname, '..', '..');
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');
// The page's own scripts, from the list the program and the bundle tool read
// (jQuery is fetched at set-up and not ours).
const PAGE_FILES = read('apps/page-files').split('\n').map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#')).map((line) => 'apps/' + line);
const PAGE_SCRIPTS = PAGE_FILES.filter((file) => file.endsWith('.js') && !/jquery/.test(file));
const EDITOR_SCRIPTS = PAGE_SCRIPTS.filter((file) => file.startsWith('apps/quennel/') &&
    !/(auto_translations|failure_reasons|translator)\.js$/.test(file));

function pageContext(language) {
    const context = vm.createContext({ console });
    const bootstrap = read('tests/apps/fixtures/bootstrap.js')
        .replace('__APPSTATE__', '{"show_intro": true}')
        .replace('__LANGUAGE__', language || 'en');
    vm.runInContext(bootstrap, context);
    for (const file of ['apps/quennel/auto_translations.js', 'apps/quennel/failure_reasons.js', 'apps/quennel/translator.js',
        'apps/common/document.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    vm.runInContext('initDependentData(); initRecorderData();', context);
    return context;
}

const page = pageContext('en');
const D = page.QnDoc;
// Values made inside the page's context have that context's prototypes:
// compared as JSON values.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);

test('translations: lookup, fallback and the texts the program sends as markers', () => {
    const fr = pageContext('fr');
    assert.equal(fr._OT('Save'), 'Enregistrer');
    assert.equal(fr._OT('A text nobody wrote'), 'A text nobody wrote');
    assert.equal(page._OT('Save'), 'Save');
    const unknown = pageContext('pt');
    assert.equal(unknown._OT('Save'), 'Save', 'an unknown language reads English');
    assert.equal(unknown.Translator.effectiveLanguage('pt'), 'en');
    assert.equal(fr._OTf('Saved {0}', 'a.qnsc'), 'a.qnsc enregistré');
    assert.equal(fr._OT(undefined), 'undefined', '_OT never throws');

    const saveError = "_OT('Failed to save file. The device is unavailable or you do not have sufficient rights.')" +
        "'<br /><br />'_OT('Try to launch program as administrator or save in another folder.')";
    assert.equal(page.Translator.translateSaveError(saveError),
        'Failed to save file. The device is unavailable or you do not have sufficient rights.<br /><br />' +
        'Try to launch program as administrator or save in another folder.');
    assert.match(fr.Translator.translateSaveError(saveError), /^Impossible d'enregistrer le fichier\..*<br \/><br \/>Essayez/);
    assert.equal(fr.Translator.translateMarkers("_OT('Failed to decode image')"), "Impossible de décoder l'image");
    // An escaped apostrophe inside a marker is part of the text.
    assert.equal(page.Translator.translateMarkers("x _OT('didn\\'t') y"), "x didn't y");
});

// The log's earlier lines follow a language switch: a text the program or
// the page gave in the language of then is shown in the new one; a macro's
// own words are not translated. The catalogue's texts the program keeps
// with a slip read mended in English, and the French toolbar's recording
// is not named as the capture tools or the save are.
test('translations: earlier texts in a new language, mended English, French recording', () => {
    const context = pageContext('fr');
    const sources = ['Process cancelled', 'Run stopped', 'Command cancelled'];
    const said = sources.map((text) => context._OT(text));
    vm.runInContext("g_language = 'de';", context);
    same(said.map((text) => context.Translator.again(text, 'fr')), sources.map((text) => context._OT(text)));
    assert.notEqual(context.Translator.again(said[0], 'fr'), said[0], 'the French text is gone');
    assert.equal(context.Translator.again('Bonjour', 'fr'), 'Bonjour', 'a text of nobody\'s table stays');
    vm.runInContext("g_language = 'en';", context);
    assert.equal(context.Translator.again(said[0], 'fr'), 'Process cancelled');
    assert.equal(page._OT('Function are created anywhere and executed later with arguments'),
        'Functions are created anywhere and executed later with arguments');
    assert.match(page._OT('Executes custom script(use to transform data or perform system actions)'), /script \(use it/);
    const fr = pageContext('fr');
    for (const text of ['Record', 'Record key', 'Stop recording', 'Recording']) {
        assert.doesNotMatch(fr._OT(text), /captur/i, text);
        assert.notEqual(fr._OT(text), fr._OT('Save'), text);
    }
});

test('translations: a text with a number takes the form its language gives that number', () => {
    const cases = [
        ['en', 1, '1 block'], ['en', 0, '0 blocks'], ['en', 2, '2 blocks'],
        ['fr', 1, '1 bloc'], ['fr', 0, '0 bloc'], ['fr', 5, '5 blocs'],
        ['ru', 1, '1 блок'], ['ru', 3, '3 блока'], ['ru', 11, '11 блоков'], ['ru', 21, '21 блок'],
        ['de', 1, '1 Block'], ['de', 7, '7 Blöcke'], ['zh', 1, '1 个块'], ['pt', 1, '1 block'],
    ];
    for (const [language, count, expected] of cases) {
        const context = pageContext(language);
        assert.equal(context._OTn(count, '{0} block', '{0} blocks', count), expected, language + ' ' + count);
    }
});

test('durations are shown to the hundredth', () => {
    const context = pageContext('en');
    vm.runInContext(read('apps/quennel/numbers.js'), context, { filename: 'numbers.js' });
    const cases = [[7.367412, 7.37], [0.5, 0.5], [2, 2], [0.005, 0.01], [1e-9, 0], [1234.5678, 1234.57], ['x', 'x'],
        // Too large for hundredths: shown as it is, never as Infinity.
        [1e308, 1e308], [-1.7e308, -1.7e308], [123456789012345.67, 123456789012345.67]];
    for (const [value, shown] of cases) {
        assert.equal(context.shownDuration(value), shown, String(value));
    }
});

// Number fields follow the page's language, not the system's locale, and
// read back exactly the number they show.
test('number fields: shown and read in the page\'s language', () => {
    const shown = [
        ['en', 0.5, '0.5'], ['en', 7.367412, '7.367412'], ['en', -3, '-3'], ['en', 1e-7, '1e-7'],
        ['de', 0.5, '0,5'], ['fr', 1234.5, '1234,5'], ['pt', 0.5, '0.5'], ['en', undefined, ''],
    ];
    for (const [language, value, text] of shown) {
        const context = pageContext(language);
        vm.runInContext(read('apps/quennel/numbers.js'), context, { filename: 'numbers.js' });
        assert.equal(context.numberText(value), text, language + ' ' + value);
    }
    const read_ = [
        ['en', '0.5', 0.5], ['en', ' 12 ', 12], ['en', '-0.25', -0.25], ['en', '.5', 0.5], ['en', '1e3', 1000],
        ['en', '', null], ['en', '   ', null], ['en', '0,5', NaN], ['en', 'abc', NaN], ['en', '1.2.3', NaN],
        ['en', 'Infinity', NaN], ['en', '0x10', NaN],
        ['de', '0,5', 0.5], ['de', '0.5', 0.5], ['de', '1,2,3', NaN], ['fr', '-7,25', -7.25],
    ];
    for (const [language, text, number] of read_) {
        const context = pageContext(language);
        vm.runInContext(read('apps/quennel/numbers.js'), context, { filename: 'numbers.js' });
        const got = context.readNumber(text);
        if (Number.isNaN(number)) {
            assert.ok(Number.isNaN(got), language + ' "' + text + '" is unreadable, got ' + got);
        } else {
            assert.equal(got, number, language + ' "' + text + '"');
        }
    }
});

// A number field says why its text is no value of the property, in the
// page's language: text that is no number, a time below zero, a part of a
// repeat; an empty field and a value in range say nothing.
test('number fields: text that is no value of the property is told why', () => {
    const cases = [
        ['en', 'abc', 'duration', 'Write a number.'], ['en', '-5', 'duration', 'Write a number of 0 or more.'],
        ['en', '0', 'duration', null], ['en', '2.5', 'duration', null], ['en', '', 'duration', null],
        ['en', '-5', 'delta', null], ['en', '1e', 'delta', 'Write a number.'],
        ['en', '2.5', 'count', 'Write a whole number of 0 or more.'], ['en', '-1', 'count', 'Write a whole number of 0 or more.'],
        ['en', '3', 'count', null], ['de', '0,5', 'duration', null], ['de', 'abc', 'duration', 'Schreiben Sie eine Zahl.'],
        ['ru', '-1', 'duration', true],
    ];
    for (const [language, text, key, reason] of cases) {
        const context = pageContext(language);
        vm.runInContext(read('apps/quennel/numbers.js'), context, { filename: 'numbers.js' });
        const got = context.numberProblem(text, key);
        if (reason === true) {
            assert.ok(got && got !== 'Write a number of 0 or more.', language + ' "' + text + '" is told in its language: ' + got);
        } else {
            assert.equal(got, reason, language + ' "' + text + '" for ' + key);
        }
    }
});

// The tree's rows write numbers as the fields do: a German page showed
// "0,5" in the field and "0.5 s" in the row.
test('tree rows: numbers in the page\'s language, as the fields show them', () => {
    const cases = [
        ['en', 'number', 0.5, 'duration', '0.5 s'], ['de', 'number', 0.5, 'duration', '0,5 s'],
        ['de', 'number', 7.367412, 'duration', '7,37 s'], ['de', 'number', 2.5, 'count', '2,5\u00D7'],
        ['fr', 'number', -1.5, 'delta', '-1,5'], ['en', 'position', [1.25, 0], 'position', '(1.25, 0)'],
        ['de', 'position', [1.25, 0], 'position', '(1,25; 0)'], ['de', 'offset', [-3, 0.5], 'offset', '(-3; 0,5)'],
        ['de', 'variant', 0.5, 'value', '0,5'], ['de', 'variant', 'a', 'value', '"a"'],
        // The unit as the field's label writes it.
        ['ru', 'number', 2, 'duration', '2 \u0441'], ['zh', 'number', 2, 'duration', '2 \u79D2'],
    ];
    for (const [language, type, value, key, row] of cases) {
        const context = pageContext(language);
        for (const file of ['apps/quennel/numbers.js', 'apps/quennel/names.js', 'apps/quennel/tree.js']) {
            vm.runInContext(read(file), context, { filename: file });
        }
        assert.equal(context.Describe.literal(type, value, key), row, language + ' ' + JSON.stringify(value));
    }
});

// A block's line describes a value from its start, never writing out the
// whole value: a message of 600,000 characters is described at every key
// typed into it. Numbers show as their document wrote them.
test('tree rows: a long value is described from its start, numbers as written', () => {
    const context = pageContext('en');
    for (const file of ['apps/quennel/numbers.js', 'apps/quennel/names.js', 'apps/quennel/tree.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const long = 'x'.repeat(600000);
    const values = [long, [long, long], { a: [1, { b: long }], c: 2 }, [[[['deep', long]]]], D.readJson('[9007199254740993, "' + long + '"]')];
    let stringified = 0;
    const json = vm.runInContext('JSON', context);
    const stringify = json.stringify;
    json.stringify = (value, ...rest) => {
        if (typeof value === 'string' && value.length >= long.length) {
            ++stringified;
        }
        return stringify(value, ...rest);
    };
    for (const value of values) {
        const row = context.Describe.literal('custom', value, 'message');
        assert.ok(row.length < 200, 'short: ' + row.length);
        const whole = typeof value === 'string' ? value : D.writeJson(value).replace(/, /g, ',').replace(/: /g, ':');
        assert.ok(whole.startsWith(row.replace(/[\]}]+$/, '').slice(0, 40)),
            'the start of the value: ' + row.slice(0, 80));
    }
    json.stringify = stringify;
    assert.equal(stringified, 0, 'no long text written out whole');
    assert.match(context.Describe.literal('custom', values[4], 'message'), /^\[9007199254740993,"x/);
    const property = D.readJson('[9007199254740993, true]');
    assert.equal(context.Describe.literal('custom', property[0], 'message', D.numberTextOf(property, 0)), '9007199254740993');
    assert.equal(context.Describe.literal('number', 1e308, 'duration', D.numberTextOf(D.readJson('[1e308]'), 0)), '1e308 s');
    assert.equal(context.Describe.literal('number', 1e308, 'duration'), '1e+308 s');
});

// A long macro is laid out a chunk at a time: a chunk holds a bounded number
// of rows whether the rows are blocks side by side or deep inside a few
// containers, every block is written once and in order, and a row carries
// no style of its own (which would keep the browser from sharing styles).
test('tree: a long macro is written in chunks of rows, however its blocks nest', () => {
    const context = pageContext('en');
    // ui.js listens to the document as it loads; only its text helpers are used here.
    vm.runInContext('var document = {}; var $ = function () { return { on: function () {} }; };', context);
    for (const file of ['apps/common/ui.js', 'apps/quennel/numbers.js', 'apps/quennel/names.js', 'apps/quennel/tree.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const T = context.Tree;
    let id = 1;
    const wait = () => ({ type: 'wait', id: ++id, props: { duration: [0.1, true] } });
    const repeat = (children, collapsed) => Object.assign({ type: 'repeat', id: ++id, props: {}, children: children },
        collapsed ? { ui: { collapsed: true } } : {});
    const times = (n, make) => Array.from({ length: n }, make);
    const shapes = [
        ['blocks side by side', () => times(1000, wait), 1000],
        ['fifty repeats of nineteen', () => times(50, () => repeat(times(19, wait))), 1000],
        ['one repeat holding everything', () => [repeat(times(999, wait))], 1000],
        ['repeats inside repeats', () => times(10, () => repeat(times(10, () => repeat(times(9, wait))))), 1010],
        ['folded repeats count one row', () => times(50, () => repeat(times(19, wait), true)), 50],
        ['a short macro', () => times(20, wait), 20],
    ];
    for (const [name, make, rows] of shapes) {
        id = 1;
        const nodes = make();
        const out = [];
        T.rows = new Map();
        T.listHtml(nodes, out);
        T.rows = null;
        const html = out.join('');
        // Rows each chunk lays out itself (those of chunks inside it are laid out with those).
        const chunks = [];
        const stack = [];
        const written = [];
        for (const tag of html.matchAll(/<div class="([^"]*)"(?:[^>]*data-id="(\d+)")?[^>]*>|<\/div>/g)) {
            if (tag[0] === '</div>') {
                stack.pop();
                continue;
            }
            const classes = tag[1].split(' ');
            const inFolded = stack.some((entry) => entry.folded);
            stack.push({ chunk: classes.includes('tree-chunk') ? chunks.push(0) - 1 : -1, folded: classes.includes('collapsed') });
            if (classes.includes('block')) {
                assert.doesNotMatch(tag[0], /style=/, name + ': a row has no style of its own');
                assert.ok(classes.some((c) => /^bc-\d+$/.test(c)), name + ': a row has its colour class');
                written.push(Number(tag[2]));
                const chunk = stack.slice(0, -1).reverse().find((entry) => entry.chunk >= 0);
                if (chunk && !inFolded) {
                    chunks[chunk.chunk] += 1;
                }
            }
        }
        assert.equal(stack.length, 0, name + ': every element is closed');
        const shown = [];
        const walk = (node) => {
            shown.push(node.id);
            if (node.children && !(node.ui && node.ui.collapsed)) {
                node.children.forEach(walk);
            }
        };
        nodes.forEach(walk);
        same(written, shown, name + ': every shown block once, in order');
        assert.equal(shown.length, rows, name);
        if (rows <= T.CHUNK_ROWS) {
            assert.equal(chunks.length, 0, name + ': a short list is not chunked');
        } else {
            assert.ok(chunks.length >= Math.floor(rows / (2 * T.CHUNK_ROWS)), name + ': ' + chunks.length + ' chunks');
            chunks.forEach((count, i) => assert.ok(count <= 2 * T.CHUNK_ROWS,
                name + ': chunk ' + i + ' lays out ' + count + ' rows at once'));
        }
    }
    const rules = context.blockColorRules();
    assert.match(rules, new RegExp('\\.' + context.blockColorClass('wait') + ' \\{ --block-color: #bde0ff; \\}'));
    assert.match(rules, new RegExp('\\.' + context.blockColorClass('repeat') + ' \\{ --block-color: #e6a3d9; \\}'));
    assert.equal(context.blockColorClass('no_such_type'), 'bc-none');
});

test('translations: engine messages are looked up without their final line feed', () => {
    const de = pageContext('de');
    const cases = [
        ['Type mismatch\n', 'Typen passen nicht', 'trailing line feed trimmed'],
        ['Function block not found', 'Funktionsblock nicht gefunden', 'no line feed'],
        ['Argument #2 definition missing\n', 'Argument #2 definition missing\n', 'numbered texts stay as they are'],
        ['attempt to index a nil value', 'attempt to index a nil value', 'Lua errors stay'],
    ];
    for (const [input, expected, reason] of cases) {
        assert.equal(de.Translator.translateEngineMessage(input), expected, reason);
    }
});

// Every text of the page and every text the program sends, in all seven
// languages, with the same numbered places; a text that depends on a
// number has a form for each plural category of each language.
test('translations: every text has all six translations', () => {
    const pattern = /_(?:OT|OTf|NT)\('((?:[^'\\]|\\.)*)'\s*[,)]/g;
    const pluralPattern = /_OTn\([^,]*,\s*'((?:[^'\\]|\\.)*)',\s*'((?:[^'\\]|\\.)*)'/g;
    const texts = new Set();
    const plurals = new Map();
    for (const file of EDITOR_SCRIPTS.concat(['apps/common/ui.js', 'apps/common/document.js', 'tests/apps/fixtures/bootstrap.js'])) {
        for (const match of read(file).matchAll(pattern)) {
            texts.add(vm.runInNewContext("'" + match[1] + "'"));
        }
        for (const match of read(file).matchAll(pluralPattern)) {
            plurals.set(vm.runInNewContext("'" + match[2] + "'"), vm.runInNewContext("'" + match[1] + "'"));
        }
    }
    assert.ok(plurals.size > 0, 'the texts with a number were found');
    const pluralMissing = [];
    for (const [other, one] of plurals) {
        const row = page.g_autoTranslations[other] || [];
        assert.equal(one.match(/\{\d+\}/g).sort().join(), other.match(/\{\d+\}/g).sort().join(), one);
        page.g_translationLanguages.forEach((language, column) => {
            const cell = row[column];
            if (typeof cell !== 'string' || cell === '') {
                pluralMissing.push(other + ' in ' + language);
                return;
            }
            const forms = page.Translator.pluralForms(cell);
            const categories = Object.keys(forms).length > 1
                ? new Intl.PluralRules(language).resolvedOptions().pluralCategories : ['other'];
            for (const category of categories) {
                const form = forms[category] || forms.other;
                if ((form.match(/\{\d+\}/g) || []).sort().join() !== other.match(/\{\d+\}/g).sort().join()) {
                    pluralMissing.push(other + ' in ' + language + ' (' + category + ')');
                }
            }
            if (Object.keys(forms).length > 1 && !categories.every((c) => c === 'many' || forms[c] !== undefined)) {
                pluralMissing.push(other + ' in ' + language + ' lacks a plural form');
            }
        });
    }
    same(pluralMissing, []);
    const engineMessages = ['Type mismatch', 'Incorrect children count', 'Block children not available',
        'Failed to set child value', 'Should be used inside function', 'Quit block execution', 'Function block not found',
        'Failed to move pointer', 'Failed to move mouse wheel', 'Failed to get key', 'Failed to send hold message',
        'Failed to send release message', 'Process cancelled', 'Timestamp not provided',
        'Incorrect timestamp in wait_till block', 'Failed to decode .png image', 'Failed to decode .bmp image',
        'Failed to decode .jpg image', 'Failed to decode .jpeg image', 'Failed to decode .webp image',
        'Failed to decode .tga image', 'Failed to capture screen',
        'Find algorithm error', 'Failed to get command key', 'Failed to compile blocks', 'Unknown block type',
        'Failed to initialize block', 'Failed to get block parameters', 'The document is not a macro',
        'A block inside block {0} has no id', 'Type mismatch: block {0} cannot use the result of block {1}',
        'Block {0} cannot take a position from the result of block {1}',
        'Block {0} cannot take a number from the result of block {1}', 'Incorrect command', 'Previous command not finished',
        'Command block not available', 'Command cancelled',
        'Failed to save file. The device is unavailable or you do not have sufficient rights.',
        'Try to launch program as administrator or save in another folder.', 'Failed to decode image',
        'Failed to save image to file'];
    engineMessages.forEach((text) => texts.add(text));
    assert.ok(texts.size > 250, 'the texts were found');
    const table = page.g_autoTranslations;
    const places = (text) => (text.match(/\{\d+\}/g) || []).sort().join();
    const missing = [];
    for (const text of texts) {
        const row = table[text];
        if (!row || row.length !== 6 || row.some((cell) => typeof cell !== 'string' || cell === '')) {
            missing.push(text);
        } else if (row.some((cell) => places(cell) !== places(text))) {
            missing.push(text + ' (numbered places differ)');
        }
    }
    same(missing, []);
    same((page.g_translationLanguages), ['fr', 'es', 'zh', 'ru', 'de', 'ar']);
    same(Object.keys(page.g_enumCategoryLists.language).filter((c) => c !== 'en'), plain(page.g_translationLanguages));
});

test('page files keep the program\'s rules for globals and inlined scripts', () => {
    const forbidden = ['jsonContent', 'files', 'g_appName', 'g_appVersion', 'g_appWebsite', 'g_developerEmail',
        'g_documentExtension', 'g_enumCategoryLists', 'g_appState', 'g_language', 'g_blockClasses', 'g_blockTypes2',
        'g_appSettings', 'g_supportedScripts', 'g_blockScripts', 'g_inductionSettings', 'g_isDebug'];
    for (const file of PAGE_FILES.filter((file) => !/jquery/.test(file))) {
        const text = read(file);
        assert.ok(!/<\/script/i.test(text), file + ' cannot be inlined into a script element');
        for (const name of forbidden) {
            assert.ok(!new RegExp('\\b(let|const|class)\\s+' + name + '\\b').test(text), file + ' declares ' + name);
        }
        assert.ok(!/function\s+init(Dependent|Recorder)Data\b/.test(text), file + ' redefines a bootstrap function');
        assert.ok(!/currentScript/.test(text), file + ' depends on its own address');
    }
});

test('links: a wanted type accepts a result type by the first rule that applies', () => {
    const cases = [
        ['text', 'position', true, 'text takes anything'],
        ['custom', 'none', true, 'custom takes anything'],
        ['keycode', 'keycode', true, 'keycode by keycode'],
        ['keycommand', 'keycode', true, 'keycode by keycommand'],
        ['number', 'keycode', false, 'keycode only by keycode and keycommand'],
        ['number', 'boolean', true, 'boolean by number'],
        ['position', 'boolean', false, 'boolean not by position'],
        ['position', 'variant', true, 'variant by everything'],
        ['capture', 'custom', true, 'custom by everything'],
        ['position', 'position', true, 'equal types'],
        ['offset', 'position', false, 'different types'],
        ['number', 'none', false, 'none only where anything goes'],
        ['call', 'variant', false, 'call is never linked'],
    ];
    for (const [wanted, given, expected, reason] of cases) {
        assert.equal(D.accepts(wanted, given), expected, reason);
    }
});

test('links: candidates leave out the block, its containers and results of the wrong type', () => {
    const doc = {
        type: 'group', id: 1, children: [
            { type: 'focus', id: 2, props: {} },
            { type: 'repeat', id: 3, props: {}, children: [{ type: 'move', id: 4, props: {} }] },
            { type: 'press', id: 5, props: {} },
            { type: 'echo', id: 6, props: {} },
        ],
    };
    const ids = (wanted, id) => D.linkCandidates(doc, D.find(doc, id), wanted).map((n) => n.id);
    same(ids('position', 4), [2], 'a position takes the found image, not the container or booleans');
    same(ids('number', 4), [5], 'a position is no number; a boolean is');
    same(ids('custom', 6), [2, 3, 4, 5]);
    same(ids('call', 6), []);

    // The groups that make an if's or a while's slots are no blocks a person
    // placed; a block placed in a slot, or a group placed inside one, is.
    const slots = {
        type: 'group', id: 1, children: [
            { type: 'if', id: 2, props: {}, children: [
                { type: 'group', id: 3, props: {}, children: [{ type: 'group', id: 4, props: {}, children: [] }] },
                { type: 'group', id: 5, props: {}, children: [] }] },
            { type: 'while', id: 6, props: {}, children: [
                { type: 'focus', id: 7, props: {} },
                { type: 'group', id: 8, props: {}, children: [] }] },
            { type: 'echo', id: 9, props: {} },
        ],
    };
    same(D.linkCandidates(slots, D.find(slots, 9), 'custom').map((n) => n.id), [2, 4, 6, 7]);
});

test('documents: reading a file', () => {
    const cases = [
        ['', 'empty'],
        ['   ', 'empty'],
        ['{"type": "group", ', 'syntax'],
        ['[1, 2]', 'syntax'],
        // JSON of something else: a root without a type is a group only when
        // it has what a block node has, else saving would rewrite the file.
        ['{"hello": [1, 2, 3]}', 'syntax'],
        ['{}', 'syntax'],
        ['{"name": "x", "children": "y", "id": "1"}', 'syntax'],
        ['{"type": "group", "id": 1, "children": [{"type": "jump", "id": 2}]}', 'type'],
    ];
    for (const [text, error] of cases) {
        assert.equal(D.parseDocument(text).error, error, JSON.stringify(text));
    }
    const result = D.parseDocument('{"id": 1, "children": [{"type": "if", "id": 5, "children": [{"type": "echo", "id": 5}]},' +
        '{"type": "wait"}, {"type": "wait", "id": 0}]}');
    assert.equal(result.error, undefined);
    const doc = result.root;
    assert.equal(doc.type, 'group', 'a root without a type is a group');
    const ids = [];
    D.walk(doc, (node) => { ids.push(node.id); });
    assert.equal(new Set(ids).size, ids.length, 'every id unique: ' + ids);
    assert.ok(ids.every((id) => typeof id === 'number' && id > 0));
    assert.equal(doc.children[0].children.length, 2, 'an if gets both of its slots');
    assert.equal(doc.children[0].children[1].type, 'group');
});

// The program reads a number as it is written: the page keeps each
// number's text where a double would write it back otherwise.
test('documents: numbers keep their text through reading and writing', () => {
    const cases = [
        // [JSON text, how it is written back]
        ['[9007199254740993, true]', '[9007199254740993, true]'],
        ['[18446744073709551615, -9223372036854775809]', '[18446744073709551615, -9223372036854775809]'],
        ['[1.50, 1E5, -0, 0.1, -1e-7, 1e308, 1e400]', '[1.50, 1E5, -0, 0.1, -1e-7, 1e308, 1e400]'],
        ['{"a":{"b":[[12345678901234567890]]}}', '{"a": {"b": [[12345678901234567890]]}}'],
        [String.raw`"\u0000 \"x\\\" \u2028 \ud83d\ude00"`, JSON.stringify('\u0000 "x\\" \u2028 \ud83d\ude00')],
        [' { "__proto__" : [1] , "k": 2, "k": 3 } ', '{"__proto__": [1], "k": 3}'],
    ];
    for (const [text, written] of cases) {
        const value = D.readJson(text);
        assert.equal(D.writeJson(value), written, text);
        assert.deepEqual(plain(D.readJson(D.writeJson(D.cloneJson(value)))), plain(JSON.parse(text)), 'the same value: ' + text);
    }
    const big = D.readJson('[9007199254740993, 7]');
    big[1] = 8;
    assert.equal(D.writeJson(big), '[9007199254740993, 8]', 'another element\'s change keeps the text');
    big[0] = 5;
    assert.equal(D.writeJson(big), '[5, 8]', 'a number changed is written as it is now');
    assert.equal(D.writeJson(D.withNumberText([9007199254740992, true], 0, '9007199254740993')), '[9007199254740993, true]');
    assert.equal(D.writeJson(D.withNumberText([2, true], 0, '3')), '[2, true]', 'a text of another number is not kept');
    for (const bad of ['[1,]', '{"a" 1}', '"open', '[01]', '[1] x', '[NaN]', '"\u0001"', '['.repeat(1500) + ']'.repeat(1500)]) {
        assert.throws(() => D.readJson(bad), (error) => error.name === 'SyntaxError', bad.slice(0, 20));
    }
});

// Opened and saved without an edit, a document is the same JSON: nothing
// that reading adds (empty props, children and the slots of "if" and
// "while") is written unless it was there or holds something.
test('documents: opened and saved without an edit, every example is the same JSON', () => {
    const files = fs.readdirSync(path.join(root, 'examples')).filter((name) => name.endsWith('.qnsc'));
    assert.ok(files.length > 0);
    const documents = files.map((name) => [name, read('examples/' + name)]).concat([
        ['bare blocks', '{"type": "group", "id": 1, "children": [{"type": "function", "id": 2, "children": [' +
            '{"type": "argument", "id": 3}]}, {"type": "quit", "id": 4}, {"type": "nothing", "id": 5},' +
            '{"type": "command", "id": 6}, {"type": "if", "id": 7}, {"type": "while", "id": 8, "children": []},' +
            '{"type": "echo", "id": 9, "props": {}, "children": []},' +
            '{"type": "constant", "id": 10, "props": {"value": [9007199254740993, "number"]}},' +
            '{"type": "echo", "id": 11, "props": {"message": [9007199254740993, true]}}]}'],
    ]);
    for (const [name, text] of documents) {
        const saved = D.serialize(D.parseDocument(text).root);
        assert.equal(saved.replace(/\s/g, ''), text.replace(/\s/g, ''), name);
        assert.equal(D.serialize(D.parseDocument(saved).root), saved, name + ': its layout is stable');
        assert.equal(D.snapshotOf(D.parseDocument(D.snapshotOf(D.parseDocument(text).root)).root),
            D.snapshotOf(D.parseDocument(text).root), name + ': undo keeps it as it was');
    }
    // A slot that reading made is written once it holds a block, with the
    // slot before it.
    const doc = D.parseDocument('{"type": "group", "id": 1, "children": [{"type": "if", "id": 2}]}').root;
    doc.children[0].children[1].children.push({ type: 'nothing', id: 9 });
    const written = JSON.parse(D.serialize(doc));
    assert.equal(written.children[0].children.length, 2);
    assert.equal(written.children[0].children[1].children[0].id, 9);
    assert.ok(D.serialize(doc).startsWith('{\n  "type": "group",\n  "id": 1,\n  "children": [\n    {\n'), D.serialize(doc));
});

test('documents: ids the page cannot hold exactly get safe ones, and their links follow', () => {
    // Each: the ids of the blocks a, b (in that order) as the file writes
    // them, and which block the echo's link names in the file.
    const cases = [
        // Beyond 2^53: both read as one double, or as doubles the program
        // reads as one 64-bit id.
        ['100000000000000000000', '200000000000000000000', 'b', 'two ids beyond 2^63'],
        ['1e21', '7', 'a', 'an id written as an exponent'],
        ['9007199254740993', '9007199254740992', 'a', 'two ids beyond 2^53 that read as one double'],
        ['-9223372036854775808', '4', 'a', 'the smallest 64-bit id'],
        ['3.5', '4', 'b', 'a fraction'],
    ];
    for (const [a, b, linked, why] of cases) {
        const text = '{"type": "group", "id": 1, "children": [' +
            '{"type": "echo", "id": ' + a + ', "props": {"message": ["a", true]}},' +
            '{"type": "echo", "id": ' + b + ', "props": {"message": ["b", true]}},' +
            '{"type": "echo", "id": 2, "props": {"message": [' + (linked === 'a' ? a : b) + ', false]}}]}';
        const result = D.parseDocument(text);
        assert.equal(result.error, undefined, why);
        const ids = [];
        D.walk(result.root, (node) => { ids.push(node.id); });
        assert.ok(ids.every((id) => Number.isSafeInteger(id) && id !== 0), why + ': ' + ids);
        assert.equal(new Set(ids).size, ids.length, why + ': every id unique: ' + ids);
        const [first, second, echo] = result.root.children;
        const target = D.isLink(echo.props.message) ? D.find(result.root, echo.props.message[0]) : null;
        assert.ok(target, why + ': the link names a block');
        assert.equal(target.props.message[0], linked, why + ': the link names the block it named');
        assert.ok(first.id !== second.id, why);
        // New blocks get ids the page holds exactly too.
        const next = new D.IdAllocator(result.root).take();
        assert.ok(Number.isSafeInteger(next) && !ids.includes(next), why + ': next id ' + next);
    }
});

test('documents: what is written keeps the rules of the engine\'s reader', () => {
    const doc = {
        type: 'group', id: 1, props: {}, ui: { collapsed: true }, children: [
            { type: 'echo', id: 2, props: { message: [{}, true], important: [true, true] } },
            { type: 'move', id: 3, props: { position: [[0, null], true], duration: [NaN, true] } },
            { type: 'not', id: 4, props: { input: [0, false] } },
            { type: 'type', id: 5, props: { text: ['hi', true] } },
            { type: 'command', id: 6, props: { hotkey: [[], true], name: ['x', true], call: [[9, false], ['a', true], [[], true]] } },
            { type: 'call', id: 7, props: { call: [[9, false], [3, false], [1.5, true]] } },
            { type: 'script', id: 8, props: { script: [{ type: 'lua', content: 'return 1' }, true], input: [3, false] } },
        ],
    };
    const saved = JSON.parse(D.serialize(doc));
    const props = (id) => D.find(saved, id).props;
    same(props(2), { important: [true, true] }, 'an empty object is left out');
    same(props(3), {}, 'null and NaN are left out');
    same(props(4), {}, 'a link to 0 is left out');
    same(props(5), { text: ['hi', true] });
    same(props(6), { name: ['x', true] }, 'an empty hotkey and a call with an empty argument are left out');
    same(props(7), { call: [[9, false], [3, false], [1.5, true]] });
    same(props(8), { script: [{ type: 'lua', content: 'return 1' }, true], input: [3, false] });
    same(saved.ui, { collapsed: true }, 'the page\'s own members stay');
    same(doc.children[1].props.duration.length, 2, 'the edited document itself is untouched');
});

// Every property of every block type, literal and linked, as the program's
// block writer writes them: opened and written again without an edit, the
// document is the same. The page once dropped a constant's [VALUE, "TYPE"]
// (and its link [ID, ""]) as properties it could not read.
test('documents: the program\'s own form of every property comes back as it was', () => {
    const blocks = [
        ['click', { position: [[100, 200.5], true], duration: [0.25, true] }],
        ['click', { position: [30, false], duration: [31, false] }],
        ['move', { position: [[-4, 5], true], duration: [0, true] }],
        ['press', { key: ['Enter', true] }], ['hold', { key: [31, false] }], ['release', { key: ['LeftShift', true] }],
        ['wheel', { delta: [-3, true], duration: [31, false] }],
        ['wait', { duration: [1.5, true] }], ['wait', { duration: [31, false] }],
        ['wait_till', { time: ['2030-01-02 03:04:05:006', true] }], ['wait_till', { time: [30, false] }],
        ['focus', { area: ['data:image/png;base64, iVBORw0KGgo=', true] }], ['focus', { area: [30, false] }],
        ['type', { text: ['two\nlines "quoted" \\ \u00e9\u20ac\ud83d\ude00', true] }], ['type', { text: [30, false] }],
        ['script', { script: [{ type: 'lua', content: 'return INPUT' }, true], input: [{ a: [1, 'x'] }, true] }],
        ['script', { script: [30, false], input: [31, false] }],
        ['call', { call: [[40, false], [5, true], [30, false], ['a', true]] }], ['call', { call: [[0, false]] }],
        ['command', { call: [[40, false]], hotkey: [['LeftCtrl', 'A'], true], name: ['Go', true] }],
        ['command', { call: [[40, false], [30, false]], hotkey: [31, false], name: [30, false] }],
        ['echo', { message: ['Hello', true], important: [true, true] }],
        ['echo', { message: [30, false], important: [31, false] }],
        ['echo', { message: [[1, 'two', { three: 3 }], true], important: [false, true] }],
        ['quit', {}], ['nothing', {}], ['argument', {}], ['group', {}],
        ['repeat', { count: [2, true] }], ['repeat', { count: [31, false] }],
        ['constant', { value: [21, 'number'] }], ['constant', { value: ['text', 'text'] }],
        ['constant', { value: [[3, 4], 'position'] }], ['constant', { value: [true, 'boolean'] }],
        ['constant', { value: ['Enter', 'keycode'] }], ['constant', { value: [['LeftCtrl', 'A'], 'keycommand'] }],
        ['constant', { value: [7, true] }], ['constant', { value: [30, false] }], ['constant', { value: [30, ''] }],
        ['not', { input: [true, true] }], ['not', { input: [31, false] }],
        ['and', { input1: [1, true], input2: [30, false] }],
        ['or', { input1: ['a', true], input2: [30, false], input3: [[1, 2], true], input4: [{ k: 'v' }, true] }],
    ];
    let id = 100;
    const children = blocks.map(([type, props]) => ({ id: ++id, type: type, props: props, children: [] }));
    children.push({ id: 30, type: 'constant', props: { value: [1, 'number'] }, children: [] });
    children.push({ id: 31, type: 'constant', props: { value: [true, 'boolean'] }, children: [] });
    children.push({ id: 40, type: 'function', props: {}, children: [{ id: 41, type: 'argument', props: {}, children: [] }] });
    for (const type of ['if', 'while']) {
        children.push({ id: ++id, type: type, props: type === 'if' ? { condition: [31, false] } : {}, children: [
            { id: ++id, type: 'group', props: {}, children: [] },
            { id: ++id, type: 'nothing', props: {}, children: [] }] });
    }
    children.push({ id: ++id, type: 'if', props: { condition: [false, true] }, children: [
        { id: ++id, type: 'nothing', props: {}, children: [] }, { id: ++id, type: 'quit', props: {}, children: [] }] });
    const text = JSON.stringify({ id: 1, type: 'group', props: {}, children: children });
    const result = D.parseDocument(text);
    assert.equal(result.error, undefined);
    same(JSON.parse(D.serialize(result.root)), JSON.parse(text));
});

// The page once wrote a literal constant as [[VALUE, "TYPE"], true]: read as
// the pair it meant, as the program's store reads it; a value that only
// looks like such a pair stays whole.
test('documents: a constant of the page\'s earlier form reads as what it meant', () => {
    const cases = [
        [[[21, 'number'], true], [21, 'number']],
        [[[[3, 4], 'position'], true], [[3, 4], 'position']],
        [[['hi', 'text'], true], ['hi', 'text']],
        [[[21, 'lemon'], true], [[21, 'lemon'], true]],
        [[[21, 'number', 3], true], [[21, 'number', 3], true]],
        [[[21, 'number'], 1], [[21, 'number'], 1]],
        [[21, 'number'], [21, 'number']],
    ];
    for (const [written, meant] of cases) {
        const text = JSON.stringify({ type: 'group', id: 1, children: [
            { type: 'constant', id: 2, props: { value: written } },
            { type: 'echo', id: 3, props: { message: [[21, 'number'], true] } }] });
        const saved = JSON.parse(D.serialize(D.parseDocument(text).root));
        same(saved.children[0].props.value, meant, JSON.stringify(written));
        same(saved.children[1].props.message, [[21, 'number'], true], 'only a constant\'s value is such a pair');
    }
    const constant = D.createBlock('constant', new D.IdAllocator(null));
    same(constant.props.value, [1, 'number'], 'a new constant in the program\'s form');
    same(D.constantOf(constant.props.value), { value: 1, type: 'number' });
    same(D.constantOf([7, true]), { value: 7, type: '' });
    assert.equal(D.constantOf([7, '']), null, 'an empty type name is a link');
    assert.ok(D.isLink([7, '']) && D.isLink([7, 0]) && D.isLink([7]) && !D.isLink([0, false]));
});

test('documents: copies get new ids and links inside the copy follow', () => {
    const doc = {
        type: 'group', id: 1, children: [
            { type: 'focus', id: 2, props: {} },
            { type: 'group', id: 3, props: {}, children: [
                { type: 'focus', id: 4, props: {} },
                { type: 'move', id: 5, props: { position: [4, false] } },
                { type: 'click', id: 6, props: { position: [2, false] } },
            ] },
        ],
    };
    const copy = D.cloneWithNewIds([D.find(doc, 3)], new D.IdAllocator(doc))[0];
    same(D.idsIn([copy]), [7, 8, 9, 10]);
    same((copy.children[1].props.position), [8, false], 'a link inside the copy follows it');
    same((copy.children[2].props.position), [2, false], 'a link outside stays');
    same(D.find(doc, 5).props.position, [4, false], 'the original is untouched');
});

test('documents: deleting a block drops the links to it', () => {
    const doc = {
        type: 'group', id: 1, children: [
            { type: 'move', id: 2, props: { position: [9, false], duration: [1, true] } },
            { type: 'call', id: 3, props: { call: [[8, false], [9, false], ['x', true]] } },
            { type: 'call', id: 4, props: { call: [[9, false]] } },
        ],
    };
    assert.equal(D.dropLinksTo(doc, [9]), true);
    same(doc.children[0].props, { duration: [1, true] });
    same(doc.children[1].props.call, [[8, false], ['', true], ['x', true]], 'an argument becomes empty text');
    same(doc.children[2].props, {}, 'a call of a deleted function goes');
    assert.equal(D.dropLinksTo(doc, [42]), false);
});

test('palette scripts enter the document with numeric ids, rewritten links and key names without "Key"', () => {
    const doc = { type: 'group', id: 1, children: [{ type: 'wait', id: 30, props: {} }] };
    const allocator = new D.IdAllocator(doc);
    const click = D.importScriptRecord(page.g_blockScripts.click[0], allocator);
    const [fn, posArg, timeArg, move, press] = [click, click.children[0], click.children[1], click.children[2], click.children[3]];
    assert.equal(fn.type, 'function');
    same(D.idsIn([click]), [31, 32, 33, 34, 35]);
    same((move.props), { position: [posArg.id, false], duration: [timeArg.id, false] });
    same((press.props.key), ['LeftMouseButton', true]);
    const wait = D.importScriptRecord(page.g_blockScripts.wait_for_state[0], allocator);
    const checkArg = wait.children[0];
    const loop = wait.children[2];
    const call = loop.children[0].children[0];
    const not = loop.children[0].children[1];
    same((call.props.call), [[checkArg.id, false]], 'a call\'s function id follows');
    same((not.props.input), [call.id, false]);
    assert.equal(D.stripKeyPrefix('Key'), 'Key', 'the bare word stays');
});

test('recordings: fresh ids, links follow the focus records, bad input is refused', () => {
    const doc = { type: 'group', id: 1, children: [{ type: 'wait', id: 7, props: {} }] };
    const text = '{"children": [{"id": 1,"type":"focus","props":{"area": ["data:image/png;base64, iVBOR",true]},"children": []},' +
        '{"type":"move","props":{"position": [1,false],"duration": [0.412000,true]},"children": []},' +
        '{"type":"press","props":{"key": ["LeftMouseButton",true]},"children": []},' +
        '{"type":"move","props":{"position": [5,false]},"children": []}]}';
    const result = D.importRecording(text, new D.IdAllocator(doc));
    assert.equal(result.error, undefined);
    const [focus, move, press, stray] = result.blocks;
    same([focus.id, move.id, press.id, stray.id], [8, 9, 10, 11]);
    same((move.props.position), [8, false]);
    assert.equal(focus.children, undefined, 'blocks without children carry none');
    same((stray.props), {}, 'a link to no focus record is dropped');
    assert.ok(D.importRecording('{"children": [{"type":"type","props":{"text": ["a"b",true]}}]}', new D.IdAllocator(doc)).error);
    assert.ok(D.importRecording('{"records": []}', new D.IdAllocator(doc)).error);
    same((D.importRecording('{"children": []}', new D.IdAllocator(doc)).blocks), []);
    // The clicks kept at a fixed place are named by the new ids of their moves.
    const fixed = D.importRecording('{"children": [{"id": 1,"type":"focus","props":{}},{"type":"move","props":{"position": [1,false]}},' +
        '{"id": 2,"type":"move","props":{"position": [[5.0,6.0],true]}},{"type":"press","props":{"key": ["LeftMouseButton",true]}}],' +
        '"fixed": [{"id": 2,"why": "no control"},{"id": 9,"why": "no such move"},{"id": 1}]}', new D.IdAllocator(doc));
    same(fixed.fixed, [{ id: 10, why: 'no control' }]);
    same(D.importRecording(text, new D.IdAllocator(doc)).fixed, [], 'a recording without fixed clicks names none');
});

// The status bar counts what a person placed: the groups that hold the
// slots of "if" and "while" are never shown as blocks.
test('documents: the count of placed blocks leaves out the slots\' own groups', () => {
    const group = (id, children) => ({ type: 'group', id, children });
    const wait = (id) => ({ type: 'wait', id });
    const cases = [
        [group(1, []), 0, 'an empty macro'],
        [group(1, [{ type: 'if', id: 2, children: [group(3, [wait(4), wait(5)]), group(6, [wait(7), wait(8), wait(9)])] }]),
            6, 'an if and five blocks in its slots'],
        [group(1, [{ type: 'while', id: 2, children: [{ type: 'not', id: 3 }, group(4, [])] }]), 2,
            'a block placed in a slot itself counts'],
        [group(1, [{ type: 'repeat', id: 2, children: [group(3, [wait(4)])] }]), 3, 'a group a person placed counts'],
        [group(1, [{ type: 'if', id: 2, children: [group(3, []), group(4, []), wait(5)] }]), 2,
            'a block beyond the slots counts'],
    ];
    for (const [root, count, reason] of cases) {
        assert.equal(D.placedCount(root), count, reason);
    }
});

test('new blocks: slots of if and while, scripts start with the catalogue\'s text', () => {
    const allocator = new D.IdAllocator(null);
    const ifBlock = D.createBlock('if', allocator);
    same(ifBlock.children.map((c) => c.type), ['group', 'group']);
    const script = D.createBlock('script', allocator);
    same((script.props.script), [{ type: 'lua', content: 'return INPUT' }, true]);
    const echo = D.createBlock('echo', allocator);
    assert.equal(echo.children, undefined);
    assert.ok(D.isWritableProp('message', echo.props.message));
});

test('runs: running from launch to the first end report; a relaunch waits for its abort', () => {
    const run = new D.RunState();
    same((run.onLaunchEnd(false)), { ended: false, launch: null }, 'ignored while idle');
    same((run.requestLaunch('A')), { launch: 'A' });
    assert.equal(run.running, true);
    same((run.onLaunchEnd(false)), { ended: true, launch: null });
    assert.equal(run.running, false);

    run.requestLaunch('A');
    same((run.requestLaunch('B')), { abortFirst: true });
    same((run.onLaunchEnd(false)), { ended: true, launch: null }, 'the old run\'s own report');
    same((run.onLaunchEnd(true, true)), { ended: false, launch: 'B' }, 'the abort answer launches');
    assert.equal(run.running, true);

    assert.equal(run.requestAbort(), true);
    same((run.onLaunchEnd(false)), { ended: true, launch: null });
    same((run.onLaunchEnd(true, false)), { ended: false, launch: null }, 'the abort answer after the end');
    assert.equal(run.requestAbort(), false, 'nothing to abort');

    run.requestLaunch('C');
    run.requestLaunch('D');
    same((run.onLaunchEnd(true, true)), { ended: true, launch: 'D' }, 'a run already over answers only once');
});

test('paths of the file dialog', () => {
    const cases = [
        ['parentFolder', ['/home/u/docs'], '/home/u'],
        ['parentFolder', ['/home'], ''],
        ['parentFolder', ['D:/x'], 'D:'],
        ['parentFolder', ['D:'], ''],
        ['parentFolder', ['/home/u/'], '/home'],
        ['joinPath', ['', 'D:'], 'D:'],
        ['joinPath', ['/home/u', 'a.qnsc'], '/home/u/a.qnsc'],
        ['joinPath', ['/', 'home'], '/home'],
        ['withExtension', ['/a/b', '.qnsc'], '/a/b.qnsc'],
        ['withExtension', ['/a/b.QNSC', '.qnsc'], '/a/b.QNSC'],
        ['extensionOf', ['/a/photo.JPG'], 'jpg'],
        ['extensionOf', ['/a.b/photo'], ''],
        ['fileName', ['C:\\x\\y.qnsc'], 'y.qnsc'],
        ['folderOf', ['/a/b.qnsc'], '/a'],
        ['isSafeName', ['p_12_position'], true],
        ['isSafeName', ["p_1'"], false],
    ];
    for (const [fn, args, expected] of cases) {
        assert.equal(D[fn](...args), expected, fn + '(' + args.join(', ') + ')');
    }
});

test('times, echo texts and reserved words', () => {
    assert.equal(D.formatTimestamp(new Date(2019, 10, 5, 14, 3, 7, 42)), '2019-11-05 14:03:07:042');
    const cases = [
        ['2019-11-05 14:03:07:042', true],
        ['2019-11-05 14:03:07', false],
        ['2019-13-05 14:03:07:042', false],
        ['2019-11-05 24:00:00:000', false],
    ];
    for (const [text, ok] of cases) {
        assert.equal(D.isTimestamp(text), ok, text);
    }
    assert.equal(D.echoText('"hello"'), 'hello');
    assert.equal(D.echoText('"a\\"b"'), 'a"b');
    assert.equal(D.echoText('12.500000'), '12.500000');
    assert.equal(D.echoText('"broken'), '"broken');
    same(['true', 'false', 'null', 'True'].map(D.isReservedText), [true, true, true, false]);
});

test('undo history: undo and redo swap snapshots; a new edit forgets the redo side', () => {
    const history = new D.History(2);
    history.record('a');
    history.record('b');
    history.record('b');
    same((history.past), ['a', 'b'], 'the same snapshot twice is one step');
    history.record('c');
    same((history.past), ['b', 'c'], 'the oldest step goes past the limit');
    assert.equal(history.undo('d'), 'c');
    assert.equal(history.redo('c'), 'd');
    assert.equal(history.undo('d'), 'c');
    history.record('e');
    assert.equal(history.redo('x'), null);
});

// The edited document and its recovery in an English page whose views draw
// nothing; `stubs` gives what a test watches (posts, timers, dialogs).
function recoveryContext(stubs, language) {
    const context = pageContext(language || 'en');
    Object.assign(context, {
        Tree: { render() {}, renderLine() { return true; }, markSelection() {} },
        Props: { render() {} },
        StatusBar: { render() {} },
        Log: { separator() {} },
        Page: { show() {} },
        document: { title: '' },
        // The title waits for a drawn frame; only the copy's timer matters here.
        afterNextFrame: () => {},
        setTimeout: () => 0,
        clearTimeout: () => {},
    }, stubs);
    for (const file of ['apps/quennel/names.js', 'apps/quennel/edited_document.js', 'apps/quennel/recovery.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    return context;
}

// The copy of unsaved changes that the program keeps: every change goes at
// once. A keystroke that changed one property after a whole copy goes
// alone; anything else, a pause in the typing or journalBytes of typed
// values sends the whole copy again. It is dropped when the document is
// clean, but not while a kept copy is being restored.
test('recovery: every change goes at once, keystrokes alone after a whole copy', () => {
    const posts = [];
    const timers = [];
    const context = recoveryContext({
        posts,
        Ui: { post: (...message) => posts.push(message.join('|')) },
        setTimeout: (run) => timers.push(run) && timers.length,
        clearTimeout: (id) => { if (id) { timers[id - 1] = null; } },
    });
    const run = (code) => vm.runInContext(code, context);
    const pause = () => { const pending = timers.filter(Boolean); timers.length = 0; pending.forEach((t) => t()); };
    const add = (n) => run(`Editor.change(function () { Editor.root.children.push({type: 'wait', id: ${n}}); })`);
    const type = (n, text) => run(`Editor.typeInto('field', function () { Editor.setLiteral(${n}, 'message', ${JSON.stringify(text)}); })`);
    const wholeCopy = () => '||' + run('Editor.snapshot()');
    const steps = [
        { name: 'a block added after a clean state', act: () => add(2), posts: () => ['qn_recovery_copy' + wholeCopy()] },
        { name: 'another: the whole copy again, at once', act: () => add(3), posts: () => ['qn_recovery_copy' + wholeCopy()] },
        { name: 'a keystroke goes alone', act: () => type(2, 'h'), posts: () => ['qn_recovery_edit||2|message|["h",true]'] },
        { name: 'and the next, as the characters it changed', act: () => type(2, 'hi'), posts: () => ['qn_recovery_edit||2|message|"i"|1|0'] },
        { name: 'a pause in the typing sends the whole copy', act: pause, posts: () => ['qn_recovery_copy' + wholeCopy()] },
        { name: 'a pause without keystrokes sends nothing', act: pause, posts: () => [] },
        { name: 'a property removed by a keystroke', act: () => run("Editor.typeInto('field', function () { Editor.setProp(2, 'message', undefined); })"),
            posts: () => ['qn_recovery_edit||2|message|'] },
        { name: 'a change of another kind sends the whole copy', act: () => run("Editor.setLiteral(3, 'duration', 1)"),
            posts: () => ['qn_recovery_copy' + wholeCopy()] },
        { name: 'typed values past journalBytes send the whole copy', act: () => { run('g_recovery.journalBytes = 20'); type(2, 'a long text typed'); },
            posts: () => ['qn_recovery_edit||2|message|["a long text typed",true]', 'qn_recovery_copy' + wholeCopy()] },
        { name: 'clean: dropped', act: () => run('Editor.setDirty(false)'), posts: () => ['qn_recovery_copy||'] },
        { name: 'a keystroke after a clean state sends the whole copy', act: () => type(2, 'b'), posts: () => ['qn_recovery_copy' + wholeCopy()] },
    ];
    for (const step of steps) {
        const before = posts.length;
        step.act();
        same(posts.slice(before), step.posts(), step.name);
    }
    // A restored copy is the program's, not this page's: the whole copy goes.
    run(`g_recovery.restore('/d/a.qnsc', ${JSON.stringify(JSON.stringify({ type: 'group', id: 1, children: [{ type: 'echo', id: 2 }] }))})`);
    same(posts.slice(-1), ['qn_recovery_copy|/d/a.qnsc|{"type": "group", "id": 1, "children": [{"type": "echo", "id": 2}]}'],
        'a restored copy is kept again, never dropped on the way');
    type(2, 'c');
    same(posts.slice(-1), ['qn_recovery_edit|/d/a.qnsc|2|message|["c",true]'], 'keystrokes after it go alone');
});

// A keystroke in a text goes as the characters it changed, counted in
// UTF-16 code units as the program counts them, so that its message does
// not grow with the text; whatever is not one text changed goes whole.
test('recovery: a keystroke in a text goes as the splice between the head and tail it kept', () => {
    const posts = [];
    const context = recoveryContext({ posts, Ui: { post: (...message) => posts.push(message.join('|')) } });
    const run = (code) => vm.runInContext(code, context);
    run("Editor.change(function () { Editor.root.children.push({type: 'wait', id: 2}); })");
    const type = (key, value) => run(`Editor.typeInto('field',
        function () { Editor.setLiteral(2, '${key}', ${JSON.stringify(value)}); })`);
    const steps = [
        { name: 'a new property goes whole', key: 'message', value: 'h\u{1F600}', post: '["h\u{1F600}",true]' },
        { name: 'after a character beyond 16 bits', key: 'message', value: 'h\u{1F600}!', post: '"!"|3|0' },
        { name: 'before it', key: 'message', value: 'h\u00e9\u{1F600}!', post: '"\u00e9"|1|0' },
        { name: 'it removed', key: 'message', value: 'h\u00e9!', post: '""|2|2' },
        { name: 'a selection typed over', key: 'message', value: 'X\u00e9!', post: '"X"|0|1' },
        { name: 'a letter typed beside the same letter', key: 'message', value: 'X\u00e9\u00e9!', post: '"\u00e9"|2|0' },
        { name: 'one character beyond 16 bits for another sharing its first half', key: 'message',
            value: 'X\u{1F600}\u00e9!', post: '"\u{1F600}"|1|1' },
        { name: '... and its second half', key: 'message', value: 'X\u{1F603}\u00e9!', post: '"\u{1F603}"|1|2' },
        { name: 'everything removed', key: 'message', value: '', post: '""|0|5' },
        { name: "a script's code, first whole", key: 'script', value: { type: 'lua', content: 'ab' },
            post: '[{"type":"lua","content":"ab"},true]' },
        { name: 'then a line break typed into it', key: 'script', value: { type: 'lua', content: 'a\nb' }, post: '"\\n"|1|0' },
        { name: 'its kind changed goes whole', key: 'script', value: { type: 'cmd', content: 'a\nb' },
            post: '[{"type":"cmd","content":"a\\nb"},true]' },
    ];
    for (const step of steps) {
        const before = posts.length;
        type(step.key, step.value);
        same(posts.slice(before), [`qn_recovery_edit||2|${step.key}|${step.post}`], step.name);
    }
});

// The shared head and tail are found a piece at a time: an edit at every
// kind of place in a long text, pieces' ends included, gives a splice that
// makes the new text exactly and is no larger than the edit.
test('recovery: the splice of an edit anywhere in a long text makes the new text', () => {
    const context = recoveryContext({ Ui: { post() {} } });
    const spliceOf = (before, after) => vm.runInContext('g_recovery.spliceOf', context)({ before, value: after });
    let text = '';
    for (let line = 0; text.length < 300000; ++line) {
        text += `local value_${line} = ${line} -- \u00e9\n`;
    }
    const edits = [];
    for (const at of [0, 1, 15, 16, 17, 255, 256, 257, 767, 768, 65535, 65536, 131071, 150000, text.length - 257,
        text.length - 256, text.length - 1, text.length]) {
        edits.push({ at, removed: 0, inserted: 'x' });
        edits.push({ at, removed: Math.min(1, text.length - at), inserted: '' });
        edits.push({ at, removed: Math.min(3000, text.length - at), inserted: 'pasted\u{1F600}' });
    }
    edits.push({ at: 100, removed: text.length - 200, inserted: '' }, { at: 0, removed: text.length, inserted: 'new' });
    for (const edit of edits) {
        const after = text.slice(0, edit.at) + edit.inserted + text.slice(edit.at + edit.removed);
        const splice = spliceOf(text, after);
        const name = JSON.stringify(edit).slice(0, 80);
        assert.equal(text.slice(0, splice.at) + splice.inserted + text.slice(splice.at + splice.removed), after, name);
        assert.ok(splice.removed <= edit.removed && splice.inserted.length <= edit.inserted.length, name + ': ' + JSON.stringify(splice).slice(0, 80));
    }
    assert.equal(spliceOf(text, text + '').removed, 0, 'nothing changed: an empty splice');
});

// A key typed into code goes as the change the code editor made, and the
// literal it writes holds the editor's document: its text is made whole
// when something reads it (a copy, a save), not at every key, which costs
// milliseconds in a script of megabytes.
test('code: a key typed into code goes as the editor\'s own change, its text made whole only when read', () => {
    const posts = [];
    const context = recoveryContext({
        posts, Ui: { post: (...message) => posts.push(message.join('|')) }, firstLine: (text) => text.split('\n')[0],
        // What the editor's modules look at as they load.
        document: { title: '', documentElement: { style: {} } }, navigator: { userAgent: '', vendor: '', platform: '' },
    });
    for (const file of ['apps/quennel/codemirror.js', 'apps/quennel/editors.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const run = (code) => vm.runInContext(code, context);
    run(`Editor.change(function () { Editor.root.children.push({type: 'script', id: 2,
        props: {script: [{type: 'lua', content: 'a\\nb'}, true]}}); });
        var code = CodeMirror.EditorState.create({ doc: 'a\\nb' });
        var made = 0;
        var textProto = Object.getPrototypeOf(Object.getPrototypeOf(code.doc));
        var toString = textProto.toString;
        textProto.toString = function () { ++made; return toString.call(this); };
        var key = function (changes, kind) {
            var tr = code.update({ changes: changes });
            code = tr.state;
            var typed = CodeArea.spliceOf({ changes: tr.changes, startState: tr.startState, state: tr.state });
            Editor.typeInto('code', function () { Editor.setLiteral(2, 'script', CodeArea.literal(kind || 'lua', tr.state.doc, typed)); });
        };`);
    const steps = [
        { name: 'the first key, over the literal the file had: the texts compared once', key: '{ from: 1, insert: "x" }',
            post: '"x"|1|0', made: 1 },
        { name: 'the next goes as the editor tells it', key: '{ from: 2, insert: "y" }', post: '"y"|2|0', made: 0 },
        { name: 'a selection over a line break typed over', key: '{ from: 0, to: 5, insert: "Z" }', post: '"Z"|0|5', made: 0 },
        { name: 'two pieces at once: one splice over both', key: '[{ from: 0, insert: "<" }, { from: 1, insert: "\u{1F600}>" }]',
            post: '"<Z\u{1F600}>"|0|1', made: 0 },
        { name: 'its kind changed with it goes whole', key: '{ from: 0, insert: "-" }', kind: 'cmd',
            post: '[{"type":"cmd","content":"-<Z\u{1F600}>"},true]', made: 1 },
    ];
    for (const step of steps) {
        const before = posts.length;
        run('made = 0');
        run(`key(${step.key}, ${JSON.stringify(step.kind || 'lua')})`);
        same(posts.slice(before), [`qn_recovery_edit||2|script|${step.post}`], step.name);
        assert.equal(run('made'), step.made, step.name + ': texts made whole');
    }
    same(JSON.parse(run('Editor.snapshot()')).children[0].props.script, [{ type: 'cmd', content: '-<Z\u{1F600}>' }, true],
        'a copy holds the text whole');
    run("Editor.setLiteral(2, 'script', CodeArea.literal('lua', code.doc, null))");
    same(posts.slice(-1), ['qn_recovery_copy||' + run('Editor.snapshot()')], 'a change that is no key sends the whole copy');
    const literal = run("var l = CodeArea.literal('lua', CodeMirror.EditorState.create({ doc: 'first\\nsecond' }).doc, null); l");
    assert.equal(literal.firstLine(), 'first', 'the first line, without the rest');
    same(Object.keys(literal), ['type', 'content'], 'only the kind and the text are seen');
    run("l.content = 'written\\nover'");
    assert.equal(literal.content, 'written\nover', 'text written over the literal is its text');
    assert.equal(literal.firstLine(), 'written', '... and its first line');
    assert.equal(literal.doc, null, '... and no document stands behind it');
});

// Line ends stay as they were: a text area shows every one as LF, and a
// code editor breaks lines at the text's own kind alone.
test('line ends: an edit and its undo leave every CR where it was', () => {
    const context = recoveryContext({
        document: { title: '', documentElement: { style: {} } }, navigator: { userAgent: '', vendor: '', platform: '' },
    });
    for (const file of ['apps/quennel/codemirror.js', 'apps/quennel/code_extensions.js', 'apps/quennel/editors.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const edit = (text, before, after) => context.LineEnds.edit(text, before, after, context.codeLineBreak(text) || '\n');
    const lf = (text) => text.replace(/\r\n?/g, '\n');
    const texts = ['a\r\nb\r\nc', 'a\rb\rc', 'a\r\nb\rc\nd', '\r\n\r\n', 'x\r'];
    for (const text of texts) {
        const shown = lf(text);
        for (let at = 0; at <= shown.length; ++at) {
            const typed = shown.slice(0, at) + 'x' + shown.slice(at);
            const withX = edit(text, shown, typed);
            assert.equal(lf(withX), typed, JSON.stringify(text) + ' typed at ' + at);
            assert.equal(edit(withX, typed, shown), text, JSON.stringify(text) + ' x taken back at ' + at);
        }
    }
    assert.equal(edit('a\r\nb', 'a\nb', 'a\n\nb'), 'a\r\n\r\nb', 'a line break typed is the text\'s own kind');
    assert.equal(edit('a\r\nb\r\nc', 'a\nb\nc', 'a\nc'), 'a\r\nc', 'a line and its break removed');

    const run = (code) => vm.runInContext(code, context);
    for (const text of ['a\r\nb\r\n', 'one\rtwo\nthree\r\n', 'plain\nlines']) {
        run(`var state = CodeArea.newState(${JSON.stringify(text)}, 'lua'); var splices = [];
            var type = function (changes) {
                var tr = state.update({ changes: changes });
                splices.push(CodeArea.spliceOf({ changes: tr.changes, startState: tr.startState, state: tr.state }));
                state = tr.state;
            };
            type({ from: state.doc.line(2).from, insert: 'x' });
            type({ from: state.doc.line(2).from, to: state.doc.line(2).from + 1 });
            type({ from: state.doc.line(1).to, insert: state.lineBreak });`);
        const withBreak = text.replace(/(\r\n|\r|\n)/, (lineBreak) => lineBreak + (context.codeLineBreak(text) || '\n'));
        assert.equal(run('state.sliceDoc()'), withBreak, JSON.stringify(text));
        // The splices, made in the text one after the other, make it.
        let made = text;
        for (const splice of run('splices')) {
            made = made.slice(0, splice.at) + splice.inserted + made.slice(splice.at + splice.removed);
        }
        assert.equal(made, withBreak, JSON.stringify(text) + ': the splices in text offsets');
        assert.equal(run("CodeArea.literal('lua', state.doc, null, state.lineBreak).content"), withBreak);
        // A kept state meets its document changed under it (an undo of the
        // document): the difference goes in, as text.
        run(`CodeArea.kept.set('k', state)`);
        assert.equal(run(`CodeArea.stateFor('k', ${JSON.stringify(text)}, 'lua').sliceDoc()`), text);
        assert.equal(run(`CodeMirror.undo({ state: CodeArea.stateFor('k', ${JSON.stringify(text)}, 'lua'),
            dispatch: function (tr) { state = tr.state; } })`), true, 'its history kept: ' + JSON.stringify(text));
        assert.equal(run(`CodeArea.stateFor('k', ${JSON.stringify(text)}, 'cmd').sliceDoc()`), text, 'another kind');
    }
});

// The unsaved mark follows what the file holds: undo and redo back to the
// opened or saved document take it away, leaving it again sets it. A copy
// of unsaved work has no such state.
test('unsaved mark: undo and redo back to the saved document clear it', () => {
    const context = pageContext('en');
    vm.runInContext('var document = { title: "" }; var Tree = { render: function () {} }; ' +
        'var Props = { render: function () {} }; var StatusBar = { render: function () {} }; ' +
        'var Page = { show: function () {} }; var setTimeout = function () {};', context);
    for (const file of ['apps/quennel/numbers.js', 'apps/quennel/frames.js', 'apps/quennel/names.js',
        'apps/quennel/edited_document.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const E = context.Editor;
    const opened = D.parseDocument('{"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}]}').root;
    E.replaceDocument(opened, '/a.qnsc', true);
    const steps = [
        ['edit', () => E.setLiteral(2, 'duration', 1), true],
        ['undo to the opened document', () => E.undo(), false],
        ['redo', () => E.redo(), true],
        ['edit again', () => E.setLiteral(2, 'duration', 2), true],
        ['undo once', () => E.undo(), true],
        ['undo to the opened document again', () => E.undo(), false],
        ['saved after an edit', () => { E.setLiteral(2, 'duration', 3); E.savedText = D.serialize(E.root); E.setDirty(false); }, false],
        ['undo away from the saved document', () => E.undo(), true],
        ['redo back to it', () => E.redo(), false],
    ];
    for (const [step, act, dirty] of steps) {
        act();
        assert.equal(E.dirty, dirty, step);
        assert.equal(E.title().startsWith('\u25CF'), dirty, step + ': the title');
    }
    const copy = D.parseDocument('{"type": "group", "id": 1, "children": [{"type": "wait", "id": 2}]}').root;
    E.replaceDocument(copy, '/a.qnsc');
    E.setDirty(true);
    E.setLiteral(2, 'duration', 1);
    E.undo();
    assert.equal(E.dirty, true, 'a restored copy of unsaved work stays unsaved');
});

// The offer of a kept copy: Restore gives the copy with its own path; a
// Discard opens the document the start asked for when the program names one
// (a copy an earlier run left may be of another document), else the copy's.
test('recovery: Restore keeps the copy\'s path; Discard opens the document the start asked for', () => {
    const copy = JSON.stringify({ type: 'group', id: 1, children: [{ type: 'wait', id: 2 }] });
    const cases = [
        { name: 'another document left', args: ['program', '/d/a.qnsc', copy, '/d/started.qnsc'], choice: 'discard', opens: 'load /d/started.qnsc' },
        { name: 'none asked', args: ['program', '/d/a.qnsc', copy, ''], choice: 'discard', opens: 'new' },
        { name: 'after a reload', args: ['crashed', '/d/a.qnsc', copy], choice: 'discard', opens: 'load /d/a.qnsc' },
        { name: 'no document in the copy', args: ['program', '/d/a.qnsc', '{', '/d/started.qnsc'], choice: 'restore', opens: 'load /d/started.qnsc' },
        { name: 'restored', args: ['program', '/d/a.qnsc', copy, '/d/started.qnsc'], choice: 'restore', path: '/d/a.qnsc' },
    ];
    for (const c of cases) {
        const opened = [];
        let dialog = null;
        const element = { text() { return element; }, append() { return element; } };
        const context = recoveryContext({
            Ui: {
                post() {}, notify() {}, message() {}, escapeHtml: (text) => text,
                dialog: (options) => { dialog = options; return { close() {} }; },
            },
            $: () => element,
            docManagerSettings: { loadFileFunc: (path) => opened.push('load ' + path) },
            g_docManager: { newFile: () => opened.push('new') },
        });
        context.g_recovery.onPageRestarted(...c.args);
        dialog.onClose(c.choice);
        same(opened, c.opens ? [c.opens] : [], c.name);
        if (c.path) {
            assert.equal(vm.runInContext('Editor.currentPath', context), c.path, c.name);
        }
    }
});

// Just enough of jQuery for the recovery's elements: each made element
// remembers its text and children, and those put into the body are found
// by id.
function fakeDom() {
    const body = [];
    const make = (html) => {
        const element = {
            id: (/id="([^"]+)"/.exec(html) || [])[1], own: '', children: [], length: 1,
            text(value) {
                if (value === undefined) {
                    return [element.own].concat(element.children.map((child) => child.text())).join(' ').trim();
                }
                element.own = value;
                return element;
            },
            append(child) { element.children.push(child); return element; },
            appendTo(where) { element.placedIn = where.made; body.push(element); return element; },
            insertAfter(where) { element.placedAfter = where; body.push(element); return element; },
            addClass() { return element; },
            removeClass() { return element; },
            made: html,
            remove() { body.splice(body.indexOf(element), 1); },
        };
        return element;
    };
    const $ = (what) => (what.startsWith('#') ? body.find((e) => e.id === what.slice(1)) || { length: 0, remove() {} } : make(what));
    return { $, body };
}

// What the offer of a kept copy says besides the copy: the document's full
// path (the window's title names it while the offer is open), a file saved
// after the changes began (which may be opened instead), later changes that
// could not be kept, and the copies still to come; a copy that cannot be
// restored is set aside by the program, never dropped.
test('recovery: the offer names the document in full and tells what is known of the copy', () => {
    const copy = JSON.stringify({ type: 'group', id: 1, children: [{ type: 'wait', id: 2 }] });
    const cases = [
        { name: 'plain', notes: { others: 0 }, choice: 'restore',
            says: ['/d/a.qnsc'], saysNot: ['was saved after', 'latest', 'more kept'], buttons: ['restore', 'discard'],
            posts: ['qn_recovery_copy'], opens: [] },
        { name: 'the file was saved since: opening it sets the changes aside first', notes: { file: 'saved' }, choice: 'open',
            says: ['a.qnsc was saved after these changes were kept.'], saysNot: ['moved', 'not changed'],
            buttons: ['restore', 'open', 'discard'], posts: ['qn_recovery_set_aside'], opens: [] },
        { name: 'the file was moved away: nothing to open', notes: { file: 'gone' }, choice: 'restore',
            says: ['a.qnsc was moved or deleted after these changes were kept.'], saysNot: ['was saved after'],
            buttons: ['restore', 'discard'], posts: ['qn_recovery_copy'], opens: [] },
        { name: 'the file moved away, discarded: a new document, not a failed open', notes: { file: 'gone' },
            declined: '/d/a.qnsc', choice: 'discard', says: ['moved or deleted'], buttons: ['restore', 'discard'],
            posts: ['drop'], opens: ['new'] },
        { name: 'the file as it was', notes: { file: 'unchanged' }, choice: 'restore',
            says: ['a.qnsc has not changed since these changes were kept.'], saysNot: ['was saved after', 'moved'],
            buttons: ['restore', 'discard'], posts: ['qn_recovery_copy'], opens: [] },
        { name: 'later changes were not kept', notes: { behind: true }, choice: 'discard',
            says: ['These are not your latest changes'], buttons: ['restore', 'discard'],
            posts: ['drop'], opens: ['load /d/started.qnsc'] },
        { name: 'others follow', notes: { others: 2 }, choice: 'restore',
            says: ['2 more kept copies are offered after this one.'], buttons: ['restore', 'discard'], posts: ['qn_recovery_copy'], opens: [] },
        { name: 'offered after another: a Discard leaves the open document', notes: { next: true }, choice: 'discard',
            says: [], buttons: ['restore', 'discard'], posts: ['drop'], opens: [] },
        { name: 'not a document: set aside', text: '{"type": "group", "id"', notes: {}, choice: 'restore',
            says: [], buttons: ['restore', 'discard'], posts: ['qn_recovery_set_aside'], opens: ['load /d/started.qnsc'] },
    ];
    for (const c of cases) {
        const posts = [];
        const opened = [];
        let dialog = null;
        const dom = fakeDom();
        const document = { title: '', body: {} };
        const context = recoveryContext({
            Ui: {
                post: (name, path, text) => posts.push(text === '' ? 'drop' : name), notify() {}, message() {},
                escapeHtml: (text) => text, dialog: (options) => { dialog = options; return { close() {} }; },
            },
            $: dom.$,
            document,
            afterNextFrame: (key, run) => run(),
            docManagerSettings: { loadFileFunc: (path) => opened.push('load ' + path) },
            g_docManager: { newFile: () => opened.push('new') },
        });
        context.g_recovery.onPageRestarted('program', '/d/a.qnsc', c.text || copy, c.declined || '/d/started.qnsc', c.notes);
        const said = dialog.body.text();
        assert.ok(said.includes('Your unsaved changes to /d/a.qnsc were kept.'), c.name + ': the full path: ' + said);
        assert.equal(document.title, 'a.qnsc \u2014 Quennel', c.name + ': the title names the document offered');
        for (const text of c.says) {
            assert.ok(said.includes(text), c.name + ': ' + text + ' in ' + said);
        }
        for (const text of c.saysNot || []) {
            assert.ok(!said.includes(text), c.name + ': no ' + text);
        }
        same(dialog.buttons.map((button) => button.value), c.buttons, c.name);
        // Only Discard throws the changes away, and it is marked so.
        same(dialog.buttons.filter((button) => button.danger).map((button) => button.value), ['discard'], c.name);
        dialog.onClose(c.choice);
        same(posts, c.posts, c.name + ': posted');
        same(opened, c.opens, c.name + ': opened');
    }
});

// While an offer is open, the title and the status bar name the document
// offered and count its blocks, not the empty one open behind the offer;
// a second offer, which comes as the save of the first document is drawn,
// is named in its turn. The title waits for a drawn frame, and of several
// requests before that frame only the first runs.
// Behind an offer the tree shows the note of the copy offered, not the
// blocks of the document open behind it (a second offer comes once the
// first copy was restored), and the blocks again once it is answered.
test('recovery: an offer hides the open document\'s blocks in the tree', () => {
    const dialogs = [];
    const context = recoveryContext({
        Ui: { post() {}, notify() {}, message() {}, escapeHtml: (text) => String(text),
            dialog: (options) => { dialogs.push(options); return { close() {} }; } },
        $: () => ({ text() { return this; }, append() { return this; } }),
        g_algManager: { recording: false, run: { running: false } },
    });
    vm.runInContext('var document = { title: "" };', context);
    for (const file of ['apps/quennel/numbers.js', 'apps/quennel/tree.js']) {
        vm.runInContext(read(file), context, { filename: file });
    }
    const tree = { innerHTML: '', hasChildNodes: () => true };
    Object.assign(context.Tree, { element: { get: () => tree, scrollTop: () => 0 }, markSelection() {} });
    const E = context.Editor;
    const doc = (n) => JSON.stringify({ type: 'group', id: 1, children: Array.from({ length: n }, (_, i) => ({ type: 'wait', id: i + 2 })) });
    E.replaceDocument(D.parseDocument(doc(2)).root, '/d/open.qnsc', true);
    assert.match(tree.innerHTML, /data-id="3"/, 'the open document shown');
    context.g_recovery.onPageRestarted('program', '/d/b.qnsc', doc(4), null, { next: true });
    assert.doesNotMatch(tree.innerHTML, /data-id="2"/, 'behind the offer: no block of the open document');
    assert.match(tree.innerHTML, /holds 4 blocks/);
    dialogs[0].onClose('discard');
    assert.match(tree.innerHTML, /data-id="3"/, 'discarded: the open document again');
});

test('recovery: the title and the status bar name the document offered, and change with it', () => {
    const frame = new Map();
    const drawFrame = () => {
        const runs = [...frame.values()];
        frame.clear();
        runs.forEach((run) => run());
    };
    const bar = { html: '', length: 1 };
    const dialogs = [];
    const document = { title: '' };
    const context = recoveryContext({
        Ui: {
            post() {}, notify() {}, message() {}, escapeHtml: (text) => text,
            dialog: (options) => { dialogs.push(options); return { close() {} }; },
        },
        $: (what) => (what === '#status_bar' ? Object.assign(bar, { html(value) { bar.text = value.replace(/<[^>]*>/g, ' '); } })
            : { text() { return this; }, append() { return this; } }),
        document,
        afterNextFrame: (key, run) => frame.has(key) || frame.set(key, run),
        g_algManager: { recording: false, run: { running: false } },
    });
    vm.runInContext(read('apps/quennel/log.js'), context, { filename: 'log.js' });
    // The status bar of the page; its log draws nothing here.
    context.Log = { separator() {} };
    const E = context.Editor;
    E.replaceDocument(D.newDocument(), '');
    const doc = (n) => JSON.stringify({ type: 'group', id: 1, children: Array.from({ length: n }, (_, i) => ({ type: 'wait', id: i + 2 })) });
    const shows = (title, path, count, when) => {
        drawFrame();
        assert.equal(document.title, title, when + ': the title');
        assert.ok(bar.text.includes(path), when + ': the status bar names ' + path + ' in ' + bar.text);
        assert.ok(bar.text.includes(count), when + ': the status bar counts ' + count + ' in ' + bar.text);
    };
    context.g_recovery.onPageRestarted('program', '/d/a.qnsc', doc(3), '', { others: 1 });
    shows('a.qnsc \u2014 Quennel', '/d/a.qnsc', '3 blocks', 'the first offer');
    // The empty tree behind the offer counts as the status bar does.
    vm.runInContext(read('apps/quennel/tree.js'), context, { filename: 'tree.js' });
    assert.match(context.emptyTreeNote(), /holds 3 blocks/);
    dialogs[0].onClose('restore');
    shows('\u25CF a.qnsc \u2014 Quennel', '/d/a.qnsc', '3 blocks', 'restored');
    // Saved; the program answers the dropped copy with the next offer before
    // the page draws again.
    E.savedText = D.serialize(E.root);
    E.setDirty(false);
    context.g_recovery.onPageRestarted('program', '/d/b.qnsc', doc(5), null, { next: true });
    shows('b.qnsc \u2014 Quennel', '/d/b.qnsc', '5 blocks', 'the second offer');
    dialogs[1].onClose('discard');
    shows('a.qnsc \u2014 Quennel', '/d/a.qnsc', '3 blocks', 'the second discarded: the open document');
});

// Opening the saved file instead of the changes: the file opens only once
// the program has set the copy aside, and the person is told where it lies;
// a copy that lived only in memory cannot be set aside and is restored.
test('recovery: opening the saved file keeps the changes aside, told with their path', () => {
    const copy = JSON.stringify({ type: 'group', id: 1, children: [{ type: 'wait', id: 2 }] });
    const cases = [
        { name: 'set aside', file: '/r/0123.qnrecovery.set-aside', opens: ['load /d/a.qnsc'],
            says: 'Your unsaved changes were set aside as /r/0123.qnrecovery.set-aside.', path: '', dirty: false },
        { name: 'only in memory: restored', file: '', opens: [],
            says: 'The unsaved changes could not be set aside, so they were restored.', path: '/d/a.qnsc', dirty: true },
    ];
    for (const c of cases) {
        const posts = [];
        const opened = [];
        const messages = [];
        let dialog = null;
        const dom = fakeDom();
        const context = recoveryContext({
            Ui: {
                post: (...message) => posts.push(message.join('|')), notify() {},
                message: (title, html) => messages.push(html), escapeHtml: (text) => text,
                dialog: (options) => { dialog = options; return { close() {} }; },
            },
            $: dom.$,
            document: { title: '', body: {} },
            afterNextFrame: (key, run) => run(),
            docManagerSettings: { loadFileFunc: (path) => opened.push('load ' + path) },
            g_docManager: { newFile: () => opened.push('new') },
        });
        context.g_recovery.onPageRestarted('program', '/d/a.qnsc', copy, '/d/a.qnsc', { file: 'saved' });
        dialog.onClose('open');
        same(posts, ['qn_recovery_set_aside|open'], c.name);
        same(opened, [], c.name + ': nothing opens before the copy is safe');
        context.g_recovery.onCopySetAside(c.file, 'open');
        same(opened, c.opens, c.name + ': opened');
        same(messages, [c.says], c.name + ': told');
        assert.equal(vm.runInContext('Editor.currentPath', context), c.path, c.name);
        assert.equal(vm.runInContext('Editor.dirty', context), c.dirty, c.name + ': unsaved');
    }
});

// What stood in kept copies' places and cannot be read is told once, with
// where it lies now.
test('recovery: unreadable copies are told with the names they were set aside as', () => {
    const messages = [];
    const context = recoveryContext({
        Ui: {
            post() {}, notify: (text, kind) => messages.push(kind + ': ' + text),
            message: (title, html) => messages.push(title + ': ' + html), escapeHtml: (text) => text,
        },
    }, 'de');
    context.g_recovery.onUnreadableCopies(['/r/a.qnrecovery.damaged', '/r/b.qnrecovery.damaged'], []);
    context.g_recovery.onUnreadableCopies([], ['/r/c.qnrecovery']);
    context.g_recovery.onFolderRefused('/shared/recovery', '/home/u/.local/state/recovery');
    same(messages, [
        'Aufbewahrte Kopien können nicht gelesen werden: Diese aufbewahrten Kopien können nicht gelesen werden und ' +
        'wurden beiseitegelegt: /r/a.qnrecovery.damaged, /r/b.qnrecovery.damaged',
        'Aufbewahrte Kopien können nicht gelesen werden: Diese aufbewahrten Kopien können nicht gelesen werden und ' +
        'bleiben, wo sie sind: /r/c.qnrecovery',
        'error: Der Ordner /shared/recovery gehört nicht Ihnen allein, daher ' +
        'werden Ihre ungespeicherten Änderungen dort nicht aufbewahrt. Sie werden stattdessen in ' +
        '/home/u/.local/state/recovery aufbewahrt.',
    ]);
});

// A copy that cannot be written is said at once in the page's language,
// naming the folder and the reason, until one is written again. The reason
// is translated by its code (the system's text may be in another language),
// the text as it came standing for a code the page does not know.
test('recovery: a copy that cannot be written is said until one is written again', () => {
    const dom = fakeDom();
    const context = recoveryContext({ $: dom.$, document: { title: '', body: {} } }, 'fr');
    const folder = '/home/u/.local/share/recovery';
    const said = (reason) => 'Vos modifications non enregistrées ne peuvent pas être conservées dans ' + folder +
        ' : ' + reason + '. Enregistrez le document pour les garder.';
    const cases = [
        ['No space left on device', 'ENOSPC', 'Plus d\'espace disponible sur le périphérique'],
        ['Kein Platz mehr auf dem Gerät', 'ENOSPC', 'Plus d\'espace disponible sur le périphérique'],
        ['Not a directory', 'ENOTDIR', 'N\'est pas un dossier'],
        ['Disk quota exceeded', 'EDQUOT', 'Quota de disque dépassé'],
        ['File too large', 'EFBIG', 'Fichier trop volumineux'],
        ['Too many levels of symbolic links', 'ELOOP', 'Trop de niveaux de liens symboliques'],
        ['Input/output error', 'EIO', 'Erreur d\'entrée/sortie'],
        ['every name for it is taken', 'QN_NAMES_TAKEN', 'tous les noms possibles sont déjà pris'],
        ['Permission denied', undefined, 'Permission refusée'],
        ['Some new trouble', 'ESOMETHINGNEW', 'Some new trouble'],
        ['Some new trouble', 'toString', 'Some new trouble'],
    ];
    for (const [reason, code, shown] of cases) {
        context.g_recovery.onCopyFailed(folder, reason, code);
        same(dom.body.map((element) => element.text()), [said(shown)], reason + ' ' + code);
    }
    assert.equal(dom.body[0].placedIn, '.center', 'laid over the tree\'s column, not above the palette');
    // Kept in the fallback folder instead: the banner says where.
    const instead = '/home/u/.local/state/recovery';
    context.g_recovery.onCopyFailed(folder, 'Read-only file system', 'EROFS', instead);
    same(dom.body.map((element) => element.text()), ['Vos modifications non enregistrées ne peuvent pas être ' +
        'conservées dans ' + folder + ' : Système de fichiers en lecture seule. Elles sont conservées dans ' +
        instead + '.'], 'kept elsewhere');
    context.g_recovery.onCopyKept();
    same(dom.body, [], 'written again: cleared');
});

// Typing into a property field: every keystroke is a change of the document
// (the unsaved mark, the copy for the program at once), drawn on the block's
// line only so that the field keeps its caret; the keystrokes of one edit of
// a field are one undo step, which leaving the field or Enter ends.
test('typing: each keystroke is a change, one undo step per edit of a field', () => {
    const posts = [];
    const drawn = [];
    const context = recoveryContext({
        Ui: { post: (...message) => posts.push(message.join('|')) },
        Tree: { render: () => drawn.push('tree'), renderLine: (id) => drawn.push('line ' + id) > 0, markSelection() {} },
        Props: { render: () => drawn.push('props') },
        StatusBar: { render: () => drawn.push('status') },
    });
    const E = context.Editor;
    const opened = D.parseDocument('{"type": "group", "id": 1, "children": [' +
        '{"type": "echo", "id": 2, "props": {"message": ["hi", true]}}, {"type": "wait", "id": 3}]}').root;
    E.replaceDocument(opened, '/a.qnsc', true);
    const message = () => E.node(2).props.message[0];
    const fieldA = { name: 'message field' };
    const fieldB = { name: 'duration field' };
    const type = (field, id, key, value) => () => E.typeInto(field, () => E.setLiteral(id, key, value));
    const steps = [
        { name: 'the first keystroke', act: type(fieldA, 2, 'message', 'hi t'), message: 'hi t', undoSteps: 1, dirty: true },
        { name: 'more keystrokes join it', act: type(fieldA, 2, 'message', 'hi typ'), message: 'hi typ', undoSteps: 1, dirty: true },
        { name: 'the field is left', act: () => E.endTyping(), message: 'hi typ', undoSteps: 1, dirty: true },
        { name: 'typed again: a new step', act: type(fieldA, 2, 'message', 'hi typed'), message: 'hi typed', undoSteps: 2, dirty: true },
        { name: 'another field: a new step', act: type(fieldB, 3, 'duration', 5), message: 'hi typed', undoSteps: 3, dirty: true },
        { name: 'a change of another kind ends the edit', act: () => E.setLiteral(3, 'duration', 6), message: 'hi typed', undoSteps: 4, dirty: true },
        { name: 'the field typed into after it', act: type(fieldB, 3, 'duration', 7), message: 'hi typed', undoSteps: 5, dirty: true },
        { name: 'undo the last edit', act: () => E.undo(), message: 'hi typed', undoSteps: 4, dirty: true },
        { name: 'undo', act: () => { E.undo(); E.undo(); }, message: 'hi typed', undoSteps: 2, dirty: true },
        { name: 'undo the second edit of the message', act: () => E.undo(), message: 'hi typ', undoSteps: 1, dirty: true },
        { name: 'undo its first edit: the saved document', act: () => E.undo(), message: 'hi', undoSteps: 0, dirty: false },
    ];
    for (const step of steps) {
        step.act();
        assert.equal(message(), step.message, step.name);
        assert.equal(E.history.past.length, step.undoSteps, step.name + ': undo steps');
        assert.equal(E.dirty, step.dirty, step.name + ': the unsaved mark');
    }
    assert.match(posts[0], /^qn_recovery_copy\|\/a\.qnsc\|.*"hi t"/, 'the first keystroke reaches the program at once');

    // A keystroke into a document already unsaved leaves the rest as it is:
    // the status bar and the index of the blocks, each made over the whole
    // tree.
    drawn.length = 0;
    type(fieldA, 2, 'message', 'a')();
    same(drawn, ['status', 'line 2'], 'the first keystroke into the saved document marks it unsaved');
    assert.ok(E.dirty);
    E.node(2);
    const index = E.index;
    const postsBefore = posts.length;
    drawn.length = 0;
    type(fieldA, 2, 'message', 'ab')();
    same(drawn, ['line 2'], 'a keystroke draws the block\'s line, not the panel');
    assert.equal(E.index, index, 'a keystroke keeps the index of the blocks');
    assert.ok(E.dirty, 'a keystroke keeps the unsaved mark');
    assert.equal(posts.length, postsBefore + 1, 'a keystroke still reaches the program');
    assert.equal(posts[posts.length - 1], 'qn_recovery_edit|/a.qnsc|2|message|"b"|1|0', 'alone, as a change');
    drawn.length = 0;
    E.setLiteral(2, 'message', 'b');
    same(drawn, ['status', 'tree', 'props'], 'other changes draw all');
});

test('recent files: one opened before the kept list came leads it, each path once, at most eight, saved with the settings', () => {
    const posts = [];
    const context = vm.createContext({
        console, QnDoc: D, _OT: (text) => text, _NT: (text) => text,
        Ui: { post: (...message) => posts.push(message) },
        $: { extend: (deep, target, ...sources) => Object.assign(target, ...sources.map((s) => JSON.parse(JSON.stringify(s)))) }
    });
    vm.runInContext(read('apps/quennel/options.js'), context, { filename: 'options.js' });
    const recent = vm.runInContext('RecentFiles', context);
    const options = vm.runInContext('Options', context);
    const saves = () => posts.filter((message) => message[0] === 'qn_save_options').map((message) => JSON.parse(message[1]));

    recent.add('/home/u/a.qnsc');
    same(posts, [['qn_request_options']], 'the settings are asked for before the list is saved');
    const kept = ['/k/1.qnsc', '/home/u/a.qnsc'].concat([2, 3, 4, 5, 6, 7, 8, 9].map((n) => '/k/' + n + '.qnsc'));
    options.onSettings({ language: 'de', induction: { value: 2 }, recent_files: kept });
    const list = ['/home/u/a.qnsc', '/k/1.qnsc', '/k/2.qnsc', '/k/3.qnsc', '/k/4.qnsc', '/k/5.qnsc', '/k/6.qnsc', '/k/7.qnsc'];
    same(recent.list, list, 'the newest first, then the kept ones not already there');
    same(saves(), [{ language: 'de', induction: { value: 2 }, recent_files: list }], 'saved with the settings as they were');

    options.onSettings({ recent_files: ['/elsewhere.qnsc'] });
    same(recent.list, list, 'a later answer leaves the page\'s own list');
    recent.add('/home/u/a.qnsc');
    same(saves().length, 1, 'the same list is not saved again');
    recent.add('/k/3.qnsc');
    options.onSettings({ language: 'de' });
    same(saves().pop().recent_files, ['/k/3.qnsc'].concat(list.filter((path) => path !== '/k/3.qnsc')), 'moved to the front, once');
    same(recent.menuItems().slice(0, 2).map((item) => [item.label, item.detail]), [['1  3.qnsc', '/k'], ['2  a.qnsc', '/home/u']]);
});
