// What the editor page takes from CodeMirror, bundled at set-up by
// scripts/setup into quennel/codemirror.js as the global `CodeMirror`.
export { EditorView, keymap, lineNumbers } from '@codemirror/view';
export { EditorState, EditorSelection } from '@codemirror/state';
export { standardKeymap, history, historyKeymap, undo, redo } from '@codemirror/commands';
