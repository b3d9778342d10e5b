// The document being edited: the selection, the unsaved mark, undo and
// every change a person makes, each one redrawing what it touches.

var Editor = {
    root: QnDoc.newDocument(),
    selectedId: null,
    clipboard: null,
    history: new QnDoc.History(300),
    dirty: false,
    currentPath: '',
    // The document as its file holds it (QnDoc.serialize), null when no
    // file does: undo and redo back to it take the unsaved mark away.
    savedText: null,

    // id -> {node, parent, index}, built again after a change.
    index: null,

    // A field's text is a change of the document at every keystroke, so
    // that a page that dies meanwhile loses nothing typed; the keystrokes
    // of one edit of a field make one undo step together. `typingField` is
    // the field of that open edit (null when none is open): leaving the
    // field, Enter or any other change ends it. `keystrokeOf` is the field
    // while one of its keystrokes is written.
    typingField: null,
    keystrokeOf: null,

    // While a kept copy is offered, the document the window names in its
    // title and status bar in place of the open one: {path, count}; null
    // when none is offered.
    offered: null,

    // Who listens to the document, by event: 'change' after every change
    // of the document or of its unsaved mark, with the keystroke's
    // {block, key, value} when that is all that changed (value undefined:
    // the property is gone), else nothing; 'settle' before someone
    // decides about the unsaved changes (close, new, open), so that work
    // still on its way into the document is there first; 'replace' once
    // another document has taken the edited one's place (opened, new, a
    // kept copy restored).
    listeners: { change: [], settle: [], replace: [] },

    on: function (event, listener) {
        Editor.listeners[event].push(listener);
    },

    announce: function (event, detail) {
        Editor.listeners[event].forEach(function (listener) {
            listener(detail);
        });
    },

    node: function (id) {
        return Editor.entry(id) ? Editor.entry(id).node : null;
    },

    entry: function (id) {
        if (!Editor.index) {
            Editor.index = QnDoc.indexTree(Editor.root);
        }
        return Editor.index.get(id) || null;
    },

    invalidate: function () {
        Editor.index = null;
    },

    snapshot: function () {
        return QnDoc.snapshotOf(Editor.root);
    },

    // Every change goes through here: one undo step, one repaint. A
    // keystroke's change of block `id` joins the open edit of its field and
    // leaves the property panel as it is, the caret in it: only the block's
    // line is drawn again. `edit` says what a keystroke changed
    // ({block, key, value}), for those who follow the document change by
    // change.
    change: function (mutate, id, edit) {
        var field = Editor.keystrokeOf;
        var continues = field !== null && Editor.typingField === field;
        var before = continues ? null : Editor.snapshot();
        var result = mutate();
        // A keystroke changes a property, never which blocks there are.
        if (field === null) {
            Editor.invalidate();
        }
        if (result === false) {
            if (field === null) {
                Editor.typingField = null;
            }
            return false;
        }
        if (!continues) {
            Editor.history.record(before);
        }
        Editor.typingField = field;
        if (field === null || !Editor.dirty) {
            Editor.setDirty(true);
        } else {
            // Already marked unsaved: title and status bar stay as they are,
            // and redrawing the status bar walks the whole tree.
            Editor.announce('change', edit);
        }
        if (field !== null && id !== undefined && Tree.renderLine(id)) {
            return true;
        }
        Tree.render();
        if (field === null) {
            Props.render();
        }
        return true;
    },

    // A keystroke in `field`: `write` changes the document as the field's
    // own commit does.
    typeInto: function (field, write) {
        Editor.keystrokeOf = field;
        try {
            write();
        } finally {
            Editor.keystrokeOf = null;
        }
    },

    endTyping: function () {
        Editor.typingField = null;
    },

    // `saved`: the root is what the file at `path` holds (or a new, empty
    // document), not a copy of unsaved work.
    replaceDocument: function (root, path, saved) {
        Editor.root = root;
        Editor.invalidate();
        Editor.currentPath = path;
        Editor.savedText = saved ? QnDoc.serialize(root) : null;
        Editor.selectedId = null;
        Editor.typingField = null;
        Editor.history.clear();
        Editor.announce('replace');
        Editor.setDirty(false);
        Tree.render(true);
        Props.render();
        StatusBar.render();
        Page.show();
    },

    setDirty: function (dirty) {
        Editor.dirty = dirty;
        Editor.updateTitle();
        Editor.announce('change');
    },

    // The window's title changes at once, the page only when it is drawn
    // next, which for a long document comes late: the title waits for that
    // drawing, so that title and status bar name the same document.
    updateTitle: function () {
        StatusBar.render();
        afterNextFrame('title', function () {
            document.title = Editor.title();
        });
    },

    title: function () {
        var shown = Editor.shown();
        var name = shown.path ? QnDoc.fileName(shown.path) : _OT('Untitled');
        return (shown.dirty ? '\u25CF ' : '') + name + ' \u2014 ' + PRODUCT_NAME;
    },

    // The document the window names: the one offered, else the open one.
    shown: function () {
        if (Editor.offered) {
            return { path: Editor.offered.path, dirty: false, count: Editor.offered.count, selectedId: null };
        }
        return { path: Editor.currentPath, dirty: Editor.dirty, count: Editor.count(), selectedId: Editor.selectedId };
    },

    select: function (id, focus) {
        Editor.selectedId = id;
        Tree.markSelection(focus);
        Props.render();
        StatusBar.render();
    },

    undo: function () {
        var previous = Editor.history.undo(Editor.snapshot());
        if (previous !== null) {
            Editor.restore(previous);
        }
    },

    redo: function () {
        var next = Editor.history.redo(Editor.snapshot());
        if (next !== null) {
            Editor.restore(next);
        }
    },

    // Unsaved unless the document is what its file holds.
    markAgainstSaved: function () {
        var dirty = QnDoc.serialize(Editor.root) !== Editor.savedText;
        if (dirty !== Editor.dirty) {
            Editor.setDirty(dirty);
        }
    },

    restore: function (snapshot) {
        Editor.typingField = null;
        Editor.root = QnDoc.parseDocument(snapshot).root;
        Editor.invalidate();
        if (Editor.selectedId !== null && !Editor.node(Editor.selectedId)) {
            Editor.selectedId = null;
        }
        Editor.setDirty(QnDoc.serialize(Editor.root) !== Editor.savedText);
        Tree.render();
        Props.render();
    },

    // Where a new block goes: after the selected block, or into the
    // selected container, or at the end of the macro.
    insertionPoint: function () {
        var entry = Editor.selectedId !== null ? QnDoc.indexTree(Editor.root).get(Editor.selectedId) : null;
        if (!entry || !entry.parent) {
            return { parent: Editor.root, index: Editor.root.children.length };
        }
        var node = entry.node;
        if (QnDoc.hasChildren(node.type) && !QnDoc.slotsOf(node.type)) {
            return { parent: node, index: node.children.length };
        }
        return { parent: entry.parent, index: entry.index + 1 };
    },

    insert: function (nodes, point) {
        point = point || Editor.insertionPoint();
        Editor.change(function () {
            var parent = Editor.node(point.parent.id) || Editor.root;
            Array.prototype.splice.apply(parent.children, [point.index, 0].concat(nodes));
        });
        Editor.select(nodes[nodes.length - 1].id, true);
    },

    // A new block of a type, or a ready-made tree of the palette.
    insertFromPalette: function (item, point) {
        var allocator = new QnDoc.IdAllocator(Editor.root);
        var node = item.script ? QnDoc.importScriptRecord(g_blockScripts[item.script][0], allocator)
            : QnDoc.createBlock(item.type, allocator);
        Editor.insert([node], point);
    },

    // A slot of "if"/"while" is never empty: removing its block leaves an
    // empty group there.
    isSlot: function (entry) {
        return !!(entry && entry.parent && QnDoc.slotsOf(entry.parent.type));
    },

    remove: function (id) {
        var entry = QnDoc.indexTree(Editor.root).get(id);
        if (!entry || !entry.parent) {
            return;
        }
        var next = entry.parent.children[entry.index + 1] || entry.parent.children[entry.index - 1] || entry.parent;
        Editor.change(function () {
            var removed = QnDoc.idsIn([entry.node]);
            if (Editor.isSlot(entry)) {
                if (entry.node.type === 'group' && !entry.node.children.length) {
                    return false;
                }
                var allocator = new QnDoc.IdAllocator(Editor.root);
                entry.parent.children[entry.index] = { type: 'group', id: allocator.take(), props: {}, children: [] };
            } else {
                entry.parent.children.splice(entry.index, 1);
            }
            QnDoc.dropLinksTo(Editor.root, removed);
        });
        Editor.select(next && next !== Editor.root && Editor.node(next.id) ? next.id : null, true);
    },

    // Moves block `id` to `index` of `parentId` (a copy when `copy`).
    move: function (id, parentId, index, copy) {
        var tree = QnDoc.indexTree(Editor.root);
        var entry = tree.get(id);
        var target = tree.get(parentId);
        if (!entry || !target || !entry.parent || QnDoc.isInside(entry.node, target.node)) {
            return;
        }
        if (copy) {
            var copies = QnDoc.cloneWithNewIds([entry.node], new QnDoc.IdAllocator(Editor.root));
            Editor.insert(copies, { parent: target.node, index: index });
            return;
        }
        if (Editor.isSlot(entry)) {
            // Moving out of a slot leaves an empty group behind.
            Editor.change(function () {
                var allocator = new QnDoc.IdAllocator(Editor.root);
                target.node.children.splice(index, 0, entry.node);
                entry.parent.children[entry.parent.children.indexOf(entry.node)] =
                    { type: 'group', id: allocator.take(), props: {}, children: [] };
            });
        } else {
            Editor.change(function () {
                if (entry.parent === target.node && entry.index < index) {
                    index -= 1;
                }
                entry.parent.children.splice(entry.index, 1);
                target.node.children.splice(index, 0, entry.node);
            });
        }
        Editor.select(id, true);
    },

    moveBy: function (id, step) {
        var entry = QnDoc.indexTree(Editor.root).get(id);
        if (!entry || !entry.parent || Editor.isSlot(entry)) {
            return;
        }
        var index = entry.index + step;
        if (index < 0 || index >= entry.parent.children.length) {
            return;
        }
        Editor.change(function () {
            entry.parent.children.splice(entry.index, 1);
            entry.parent.children.splice(index, 0, entry.node);
        });
        Editor.select(id, true);
    },

    copy: function () {
        var node = Editor.selectedId !== null ? Editor.node(Editor.selectedId) : null;
        if (node && node !== Editor.root) {
            Editor.clipboard = QnDoc.writeJson(node);
            Ui.notify(_OTf('Copied {0}', blockName(node.type)));
        }
    },

    cut: function () {
        Editor.copy();
        if (Editor.clipboard && Editor.selectedId !== null) {
            Editor.remove(Editor.selectedId);
        }
    },

    paste: function () {
        if (!Editor.clipboard) {
            return;
        }
        var copies = QnDoc.cloneWithNewIds([QnDoc.readJson(Editor.clipboard)], new QnDoc.IdAllocator(Editor.root));
        Editor.insert(copies);
    },

    setProp: function (id, key, value) {
        var edit = { block: id, key: key, value: value };
        Editor.change(function () {
            var node = Editor.node(id);
            if (!node) {
                return false;
            }
            node.props = node.props || {};
            if (value === undefined) {
                if (!(key in node.props)) {
                    return false;
                }
                delete node.props[key];
            } else {
                // A key typed into code says what it changed: comparing
                // texts of megabytes would make them whole at every key.
                var typed = Array.isArray(value) && value[0] && value[0].typed;
                if (!typed && QnDoc.sameValue(node.props[key], value)) {
                    return false;
                }
                // What a keystroke replaced, which those who follow the
                // typing compare the new value with.
                edit.before = node.props[key];
                node.props[key] = value;
            }
        }, id, edit);
    },

    // `written`: a number literal's text as typed, kept when it holds more
    // digits than the number (QnDoc.withNumberText).
    setLiteral: function (id, key, literal, written) {
        Editor.setProp(id, key, QnDoc.withNumberText([literal, true], 0, written));
    },

    toggleCollapsed: function (id, collapsed) {
        var node = Editor.node(id);
        if (!node || !QnDoc.hasChildren(node.type)) {
            return;
        }
        node.ui = node.ui || {};
        node.ui.collapsed = collapsed === undefined ? !node.ui.collapsed : collapsed;
        if (!node.ui.collapsed) {
            delete node.ui;
        }
        Tree.render();
    },

    count: function () {
        return QnDoc.placedCount(Editor.root);
    }
};
