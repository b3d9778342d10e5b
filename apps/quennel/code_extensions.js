// What the code editor of scripts and command lines is made of (CodeMirror,
// quennel/codemirror.js): the language of the script's kind (Lua, or the
// shell's words for a command line), its highlighting and indentation,
// search and replace, matching and closing brackets, special characters
// shown as marks, and the keys that come with them. The editor page adds
// its own listeners (editors.js); a page that holds the code editor alone
// is made with the same list.

// The line break a text keeps: its first one. The
// code editor then breaks lines at that one only, and gives the text back
// with the very line ends it was given: a lone CR or LF in a CRLF script
// is a character of its line, shown as a mark.
// A text without a CR gets CodeMirror's own reading (null), which also
// makes a pasted CRLF a plain line break.
function codeLineBreak(text) {
    if (String(text).indexOf('\r') < 0) {
        return null;
    }
    return /\r\n?|\n/.exec(text)[0];
}

// Marks for what would otherwise not be seen, beside CodeMirror's own list
// (control characters, NUL among them, U+202D and U+202E): the other
// direction controls and isolates, and no-break spaces.
var CODE_SPECIAL_CHARS = /[\u00a0\u202a-\u202c\u2068\u202f]/;

var CodeLanguages = {
    // One language object per kind, so that a state tells which it has.
    made: {},
    of: function (kind) {
        if (!CodeLanguages.made[kind]) {
            CodeLanguages.made[kind] = CodeMirror.StreamLanguage.define(kind === 'cmd' ? CodeMirror.shell : CodeMirror.lua);
        }
        return CodeLanguages.made[kind];
    }
};

// The code editor's extensions for a script of `kind` ("lua" or "cmd")
// whose line break is `lineBreak`; `language` (a CodeMirror compartment,
// or none) holds the language so that a change of kind can swap it.
function codeEditorExtensions(kind, lineBreak, language) {
    var languageOf = CodeLanguages.of(kind);
    return [
        CodeMirror.lineNumbers(),
        CodeMirror.highlightSpecialChars({ addSpecialChars: CODE_SPECIAL_CHARS }),
        CodeMirror.history(),
        CodeMirror.drawSelection(),
        CodeMirror.EditorState.allowMultipleSelections.of(true),
        CodeMirror.indentOnInput(),
        CodeMirror.syntaxHighlighting(CodeMirror.defaultHighlightStyle, { fallback: true }),
        CodeMirror.bracketMatching(),
        CodeMirror.closeBrackets(),
        CodeMirror.highlightSelectionMatches(),
        CodeMirror.search({ top: true }),
        CodeMirror.EditorView.lineWrapping,
        CodeMirror.indentUnit.of('    '),
        lineBreak ? CodeMirror.EditorState.lineSeparator.of(lineBreak) : [],
        language ? language.of(languageOf) : languageOf,
        // Tab and Shift+Tab indent and unindent the selected lines; Escape
        // closes the search, else leaves the field (the page's key).
        CodeMirror.keymap.of([{ key: 'Mod-h', run: CodeMirror.openSearchPanel, scope: 'editor search-panel' },
            CodeMirror.indentWithTab].concat(CodeMirror.closeBracketsKeymap, CodeMirror.searchKeymap,
            CodeMirror.historyKeymap, CodeMirror.defaultKeymap)),
        CodeMirror.EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' })
    ];
}
