// What the editor page takes from CodeMirror, bundled at set-up by
// scripts/setup into quennel/codemirror.js as the global `CodeMirror`.
export { EditorView, keymap, lineNumbers, highlightSpecialChars, drawSelection, highlightActiveLine } from '@codemirror/view';
export { EditorState, EditorSelection, Transaction, Compartment } from '@codemirror/state';
export { standardKeymap, defaultKeymap, history, historyKeymap, indentWithTab, undo, redo } from '@codemirror/commands';
export {
    indentUnit, StreamLanguage, bracketMatching, indentOnInput, syntaxHighlighting, defaultHighlightStyle
} from '@codemirror/language';
export { search, searchKeymap, highlightSelectionMatches, openSearchPanel } from '@codemirror/search';
export { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
export { lua } from '@codemirror/legacy-modes/mode/lua';
export { shell } from '@codemirror/legacy-modes/mode/shell';
