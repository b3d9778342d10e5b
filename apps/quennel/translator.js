// Page translations. `_OT` must exist before the program's bootstrap
// functions run, because their labels and descriptions call it.
//
// g_autoTranslations (auto_translations.js) maps an English source text to
// its translations, in the column order of g_translationLanguages.

function _OT(text) {
    var source = String(text);
    try {
        var row = g_autoTranslations[source];
        var column = g_translationLanguages.indexOf(g_language);
        if (row && column >= 0 && row[column]) {
            return row[column];
        }
        if (column < 0 && Object.prototype.hasOwnProperty.call(g_englishWording, source)) {
            return g_englishWording[source];
        }
    } catch (error) {
        // A missing table or language leaves the English text.
    }
    return source;
}

// The text with {0}, {1}, ... replaced by values[0], values[1], ...; a place
// without a value stays as it is.
function fillPlaces(text, values) {
    return text.replace(/\{(\d+)\}/g, function (whole, index) {
        var value = values[Number(index)];
        return value === undefined ? whole : String(value);
    });
}

// _OT with numbered places: _OTf('Block {0} of {1}', 3, 7).
function _OTf(text) {
    return fillPlaces(_OT(text), Array.prototype.slice.call(arguments, 1));
}

// A text that depends on a number: `one` and `other` are the English forms
// (the table is keyed by `other`), `count` chooses the form by the plural
// rules of the language shown, the further arguments fill {0}, {1}, ...:
// _OTn(n, '{0} block', '{0} blocks', n). A translation with several forms
// names each by its plural category: "one:{0} блок|few:{0} блока|many:...".
function _OTn(count, one, other) {
    var forms = { one: String(one), other: String(other) };
    var language = 'en';
    var translated = _OT(other);
    if (translated !== String(other)) {
        forms = Translator.pluralForms(translated);
        language = g_language;
    }
    var text = forms[Translator.pluralCategory(language, count)] || forms.other;
    return fillPlaces(text, Array.prototype.slice.call(arguments, 3));
}

// Key names in a shortcut as the keyboards of the page's language print
// them: "Ctrl+S" is "Strg+S" in German. Names the table does not know, and
// languages whose keyboards print the English names, stay as they are.
function _OTkeys(text) {
    var column = g_translationLanguages.indexOf(g_language);
    return String(text).replace(/\b(Ctrl|Shift|Alt|Del|Delete|Esc|Enter)\b/g, function (name) {
        var row = typeof g_keyNames !== 'undefined' ? g_keyNames[name] : null;
        return row && column >= 0 && row[column] ? row[column] : name;
    });
}

// Marks a text for translation where it is written; `_OT` translates it
// where it is shown, so a language switch shows it in the new language.
function _NT(text) {
    return text;
}

var Translator = {
    // Texts that hold `_OT('...')` markers as plain text (the save and image
    // errors) are translated marker by marker, never evaluated.
    markerPattern: /_OT\('((?:[^'\\]|\\.)*)'\)/g,

    translateMarkers: function (text) {
        return String(text).replace(Translator.markerPattern, function (whole, inner) {
            return _OT(inner.replace(/\\(.)/g, '$1'));
        });
    },

    // The save error joins two markers with the quoted text '<br /><br />'.
    translateSaveError: function (text) {
        return Translator.translateMarkers(String(text).split("'<br /><br />'").join('<br /><br />'));
    },

    // Plain English engine messages: looked up after the final line feed is
    // trimmed; texts with a number or character inside stay as they are.
    translateEngineMessage: function (text) {
        var trimmed = String(text).replace(/\n$/, '');
        var translated = _OT(trimmed);
        return translated === trimmed ? String(text) : translated;
    },

    // "one:A|other:B" -> {one: 'A', other: 'B'}; a text without categories
    // serves every count.
    pluralForms: function (text) {
        var forms = {};
        String(text).split('|').forEach(function (part) {
            var match = /^(zero|one|two|few|many|other):([\s\S]*)$/.exec(part);
            if (match) {
                forms[match[1]] = match[2];
            }
        });
        if (forms.other === undefined) {
            forms = { other: String(text) };
        }
        return forms;
    },

    // Plural rules are made once per language: making them costs far more
    // than asking them.
    pluralRules: {},

    pluralCategory: function (language, count) {
        if (!Object.prototype.hasOwnProperty.call(Translator.pluralRules, language)) {
            try {
                Translator.pluralRules[language] = new Intl.PluralRules(language);
            } catch (error) {
                Translator.pluralRules[language] = null;
            }
        }
        var rules = Translator.pluralRules[language];
        if (rules) {
            return rules.select(Number(count));
        }
        return Number(count) === 1 ? 'one' : 'other';
    },

    // The English source of a text `_OT` gave in `language`, or null: texts
    // the program hands over translated (its messages in the log) are shown
    // again in a new language through it.
    sources: {},

    sourceOf: function (text, language) {
        var column = g_translationLanguages.indexOf(language);
        if (!Object.prototype.hasOwnProperty.call(Translator.sources, language)) {
            var reverse = new Map();
            Object.keys(g_autoTranslations).forEach(function (source) {
                var shown = column >= 0 ? g_autoTranslations[source][column] : (g_englishWording[source] || source);
                if (shown && !reverse.has(shown)) {
                    reverse.set(shown, source);
                }
            });
            Translator.sources[language] = reverse;
        }
        var source = Translator.sources[language].get(String(text));
        return source === undefined ? null : source;
    },

    // A text `_OT` gave in `language`, in the page's language now; any
    // other text as it stands.
    again: function (text, language) {
        if (language === g_language) {
            return String(text);
        }
        var source = Translator.sourceOf(text, Translator.effectiveLanguage(language));
        return source === null ? String(text) : _OT(source);
    },

    isRightToLeft: function () {
        return g_language === 'ar';
    },

    // The languages the page knows; an unknown code counts as English.
    effectiveLanguage: function (code) {
        return code === 'en' || g_translationLanguages.indexOf(code) >= 0 ? code : 'en';
    }
};
