// What the editor page takes from CodeMirror, bundled at set-up by
// scripts/setup into quennel/codemirror.js as the global `CodeMirror`.
export { EditorView, keymap, lineNumbers } from '@codemirror/view';
export { EditorState, EditorSelection, Transaction } from '@codemirror/state';
export { standardKeymap, history, historyKeymap, indentWithTab, undo, redo } from '@codemirror/commands';
export { indentUnit } from '@codemirror/language';
