// Numbers as the page shows and reads them: in the page's language, never
// the system's locale, and the same wherever they appear (fields, tree).

// Number fields are text fields read and written by the page itself: a
// browser's own number field follows the browser's languages (the page host
// offers Russian ones), not the page's, and would show "0,5" on an English
// page.
function numberField(extraClass) {
    return $('<input type="text" inputmode="decimal" class="num" autocomplete="off" spellcheck="false">')
        .addClass(extraClass || '');
}

// Making a number format costs more than the rest of a tree row: the
// separator is looked up once per language.
var g_decimalSeparators = {};

function decimalSeparator(language) {
    var code = language || 'en';
    if (!Object.prototype.hasOwnProperty.call(g_decimalSeparators, code)) {
        g_decimalSeparators[code] = formattedDecimalSeparator(code);
    }
    return g_decimalSeparators[code];
}

function formattedDecimalSeparator(language) {
    try {
        var parts = new Intl.NumberFormat(language).formatToParts(1.5);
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

// A number as its document wrote it (digits a double cannot hold), in the
// page's language.
function writtenNumberText(text, language) {
    return String(text).replace('.', decimalSeparator(language || pageLanguage()));
}

// The text a number field shows for the number at `container[key]`: as its
// document wrote it while it holds that number, else as numberText.
function fieldNumberText(container, key, value) {
    var written = QnDoc.numberTextOf(container, key);
    return written !== null ? writtenNumberText(written) : numberText(value);
}

// What sets values apart in a row of them, as in "(1.25, 0)". Where the
// decimal separator is the comma, a semicolon keeps numbers whole:
// "(1,25; 0)".
function listSeparator(language) {
    return decimalSeparator(language || pageLanguage()) === ',' ? '; ' : ', ';
}

function numberListText(values, language) {
    return values.map(function (value) {
        return numberText(value, language);
    }).join(listSeparator(language));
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

// The text of a number field as JSON writes a number (the point as
// separator), for keeping digits beyond a double's; null when it is none.
function readNumberText(text, language) {
    var trimmed = String(text).trim();
    var separator = decimalSeparator(language || pageLanguage());
    return readNumber(trimmed, language) === null ? null : (separator === '.' ? trimmed : trimmed.split(separator).join('.'));
}

// What values a number property takes, by its key: a time is never below
// zero, and a block is repeated a whole number of times.
var NUMBER_RANGES = {
    duration: { min: 0 },
    count: { min: 0, whole: true }
};

// Why the text of a number field is no value the property takes, in the
// page's language; null when it is one (or the field is empty).
function numberProblem(text, key, language) {
    var number = readNumber(text, language);
    if (number === null) {
        return null;
    }
    var range = Object.prototype.hasOwnProperty.call(NUMBER_RANGES, key) ? NUMBER_RANGES[key] : {};
    if (!isFinite(number)) {
        return _OT('Write a number.');
    }
    if (range.whole && (number < range.min || Math.floor(number) !== number)) {
        return _OT('Write a whole number of 0 or more.');
    }
    if (range.min !== undefined && number < range.min) {
        return _OT('Write a number of 0 or more.');
    }
    return null;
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
// A duration too large for hundredths to matter (past 2^53 / 100, where
// the product would lose digits or overflow) is shown as it is.
function shownDuration(value) {
    if (typeof value !== 'number' || !isFinite(value) || Math.abs(value) >= 9e13) {
        return value;
    }
    return Math.round(value * 100) / 100;
}
