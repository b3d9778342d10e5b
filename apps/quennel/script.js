// The editor: palette, block tree, property editor, log, documents, runs,
// commands, recording, options. The program talks to it through the
// globals at the end of this file (g_docManager, g_algManager, g_propsIO,
// logicBlock, g_pdb, g_appCommands, docManagerSettings, showIntro,
// correctBlockPositions); the page answers through Ui.post.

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

var LEVEL_NAMES = { OK: _NT('OK'), Info: _NT('Info'), Warning: _NT('Warning'), Fail: _NT('Fail'), Fatal: _NT('Fatal') };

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

function numberField(step, extraClass) {
    return $('<input type="number" class="num">').addClass(extraClass || '').attr('step', step);
}

// A number field holding text it cannot read reports an empty value; the
// edit is dropped and the field shows the value it had rather than
// clearing the property.
function isUnreadable(input) {
    return !!input.get(0).validity && input.get(0).validity.badInput;
}

function isEditable(element) {
    return !!element && ($(element).is('input, textarea, select') || element.isContentEditable);
}

// ===================================================================
// The document being edited
// ===================================================================

var Editor = {
    root: QnDoc.newDocument(),
    selectedId: null,
    clipboard: null,
    history: new QnDoc.History(300),
    dirty: false,
    currentPath: '',

    // id -> {node, parent, index}, built again after a change.
    index: null,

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
        return JSON.stringify(Editor.root);
    },

    // Every change goes through here: one undo step, one repaint.
    change: function (mutate) {
        var before = Editor.snapshot();
        var result = mutate();
        Editor.invalidate();
        if (result === false) {
            return false;
        }
        Editor.history.record(before);
        Editor.setDirty(true);
        Tree.render();
        Props.render();
        return true;
    },

    replaceDocument: function (root, path) {
        Editor.root = root;
        Editor.invalidate();
        Editor.currentPath = path;
        Editor.selectedId = null;
        Editor.history.clear();
        Editor.setDirty(false);
        Tree.render();
        Props.render();
        StatusBar.render();
    },

    setDirty: function (dirty) {
        Editor.dirty = dirty;
        Editor.updateTitle();
    },

    updateTitle: function () {
        var name = Editor.currentPath ? QnDoc.fileName(Editor.currentPath) : _OT('Untitled');
        document.title = (Editor.dirty ? '\u25CF ' : '') + name + ' \u2014 Quennel';
        StatusBar.render();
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

    restore: function (snapshot) {
        Editor.root = JSON.parse(snapshot);
        Editor.invalidate();
        if (Editor.selectedId !== null && !Editor.node(Editor.selectedId)) {
            Editor.selectedId = null;
        }
        Editor.setDirty(true);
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
            Editor.clipboard = JSON.stringify(node);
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
        var copies = QnDoc.cloneWithNewIds([JSON.parse(Editor.clipboard)], new QnDoc.IdAllocator(Editor.root));
        Editor.insert(copies);
    },

    setProp: function (id, key, value) {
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
                if (JSON.stringify(node.props[key]) === JSON.stringify(value)) {
                    return false;
                }
                node.props[key] = value;
            }
        });
    },

    setLiteral: function (id, key, literal) {
        Editor.setProp(id, key, [literal, true]);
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
        var n = 0;
        QnDoc.walk(Editor.root, function () {
            n += 1;
        });
        return n - 1;
    }
};

// ===================================================================
// Short texts that describe values in the tree
// ===================================================================

var Describe = {
    link: function (id) {
        var source = Editor.node(id);
        return '\u21D0 #' + id + (source ? ' ' + blockName(source.type) : ' ?');
    },

    literal: function (type, value, key) {
        switch (type) {
        case 'position': case 'offset':
            return Array.isArray(value) ? '(' + value[0] + ', ' + value[1] + ')' : '';
        case 'number':
            return key === 'duration' ? value + ' s' : (key === 'count' ? value + '\u00D7' : String(value));
        case 'boolean':
            return value ? '\u2713 ' : '\u2717';
        case 'keycommand':
            return Array.isArray(value) ? value.join('+') : '';
        case 'script':
            return value && value.type ? value.type + ': ' + String(value.content || '').split('\n')[0] : '';
        case 'capture':
            return '';
        case 'variant':
            return Array.isArray(value) ? JSON.stringify(value[0]) : '';
        case 'text':
            return '\u201C' + value + '\u201D';
        default:
            return typeof value === 'string' ? value : JSON.stringify(value);
        }
    },

    call: function (value) {
        if (!Array.isArray(value) || !QnDoc.isLink(value[0])) {
            return '';
        }
        var args = value.slice(1).map(function (arg) {
            return QnDoc.isLink(arg) ? '#' + arg[0] : JSON.stringify(arg[0]);
        });
        return '\u2192 ' + _OT('Function') + ' #' + value[0][0] + '(' + args.join(', ') + ')';
    },

    // HTML of the block's line: its properties in short.
    summary: function (node) {
        var parts = [];
        QnDoc.paramsOf(node.type).forEach(function (param) {
            var value = node.props ? node.props[param.key] : undefined;
            if (value === undefined) {
                return;
            }
            if (param.type === 'call') {
                parts.push('<span class="v-call">' + Ui.escapeHtml(Describe.call(value)) + '</span>');
            } else if (QnDoc.isLink(value)) {
                parts.push('<span class="v-link" data-link="' + value[0] + '">' + Ui.escapeHtml(Describe.link(value[0])) + '</span>');
            } else if (QnDoc.isLiteral(value) && param.type === 'capture' && /^data:image\//.test(String(value[0]))) {
                parts.push('<img class="v-image" alt="" src="' + Ui.escapeHtml(String(value[0]).replace(/,\s+/, ',')) + '">');
            } else if (QnDoc.isLiteral(value)) {
                var text = Describe.literal(param.type, value[0], param.key);
                if (text !== '') {
                    parts.push('<span class="v-literal" dir="auto">' + Ui.escapeHtml(text.length > 60 ? text.slice(0, 57) + '\u2026' : text) + '</span>');
                }
            }
        });
        return parts.join('<span class="v-sep"> \u00B7 </span>');
    }
};

// ===================================================================
// The block tree
// ===================================================================

var Tree = {
    element: null,

    build: function (container) {
        Tree.element = $('<div id="tree" tabindex="0" role="tree"></div>').appendTo(container);
        Tree.element.on('click', '.block-head', function (event) {
            var id = Number($(this).closest('.block').attr('data-id'));
            if ($(event.target).is('.toggle')) {
                Editor.toggleCollapsed(id);
            }
            if ($(event.target).is('.v-link')) {
                Editor.select(Number($(event.target).attr('data-link')), true);
                return;
            }
            Editor.select(id, true);
        });
        Tree.element.on('dblclick', '.block-head', function () {
            var id = Number($(this).closest('.block').attr('data-id'));
            Editor.toggleCollapsed(id);
        });
        Tree.element.on('click', function (event) {
            if (event.target === Tree.element.get(0) || $(event.target).is('.root-children')) {
                Editor.select(null, true);
            }
        });
        Tree.element.on('contextmenu', '.block-head', function (event) {
            event.preventDefault();
            var id = Number($(this).closest('.block').attr('data-id'));
            Editor.select(id, true);
            Ui.showMenu(null, Tree.contextItems(), event.pageX, event.pageY);
        });
        Tree.element.on('contextmenu', function (event) {
            event.preventDefault();
        });
    },

    contextItems: function () {
        var has = function () {
            return Editor.selectedId !== null;
        };
        return [
            { label: _OT('Cut'), shortcut: 'Ctrl+X', action: Editor.cut, enabled: has },
            { label: _OT('Copy'), shortcut: 'Ctrl+C', action: Editor.copy, enabled: has },
            { label: _OT('Paste'), shortcut: 'Ctrl+V', action: Editor.paste, enabled: function () { return !!Editor.clipboard; } },
            { label: _OT('Delete'), shortcut: 'Del', action: function () { Editor.remove(Editor.selectedId); }, enabled: has },
            { separator: true },
            { label: _OT('Move up'), shortcut: 'Alt+\u2191', action: function () { Editor.moveBy(Editor.selectedId, -1); }, enabled: has },
            { label: _OT('Move down'), shortcut: 'Alt+\u2193', action: function () { Editor.moveBy(Editor.selectedId, 1); }, enabled: has }
        ];
    },

    blockHtml: function (node, out) {
        var info = QnDoc.blockInfo(node.type);
        var container = QnDoc.hasChildren(node.type);
        var collapsed = !!(node.ui && node.ui.collapsed);
        out.push('<div class="block', container ? ' container' : '', collapsed ? ' collapsed' : '',
            '" data-id="', node.id, '" data-type="', Ui.escapeHtml(node.type), '" role="treeitem" style="--block-color:',
            Ui.escapeHtml(blockColor(node.type)), '">');
        out.push('<div class="block-head" title="', Ui.escapeHtml(info ? info.description || '' : ''), '">');
        out.push('<span class="toggle">', container ? (collapsed ? '\u25B8' : '\u25BE') : '', '</span>');
        out.push('<span class="block-name">', Ui.escapeHtml(blockName(node.type)), '</span>');
        out.push('<span class="block-summary">', Describe.summary(node), '</span>');
        out.push('<span class="block-id">#', node.id, '</span></div>');
        if (container && !collapsed) {
            var slots = QnDoc.slotsOf(node.type);
            if (slots) {
                out.push('<div class="slots">');
                slots.forEach(function (slot, i) {
                    var child = node.children[i];
                    out.push('<div class="slot"><div class="slot-label">',
                        Ui.escapeHtml(SLOT_NAMES[slot] ? _OT(SLOT_NAMES[slot]) : slot), '</div>');
                    if (child && child.type === 'group') {
                        Tree.childrenHtml(child, out, ' slot-group');
                    } else if (child) {
                        out.push('<div class="children" data-fixed="1">');
                        Tree.blockHtml(child, out);
                        out.push('</div>');
                    }
                    out.push('</div>');
                });
                for (var extra = slots.length; extra < node.children.length; ++extra) {
                    Tree.blockHtml(node.children[extra], out);
                }
                out.push('</div>');
            } else {
                Tree.childrenHtml(node, out, '');
            }
        }
        out.push('</div>');
    },

    childrenHtml: function (node, out, extraClass) {
        out.push('<div class="children', extraClass, '" data-parent="', node.id, '">');
        if (!node.children.length) {
            out.push('<div class="drop-hint">', Ui.escapeHtml(_OT('Drop blocks here')), '</div>');
        }
        node.children.forEach(function (child) {
            Tree.blockHtml(child, out);
        });
        out.push('</div>');
    },

    render: function () {
        if (!Tree.element) {
            return;
        }
        var scroll = Tree.element.scrollTop();
        var out = ['<div class="children root-children" data-parent="', Editor.root.id, '">'];
        if (!Editor.root.children.length) {
            out.push('<div class="empty-macro">', Ui.escapeHtml(_OT('Drag blocks from the palette here, or double-click them.')), '</div>');
        }
        Editor.root.children.forEach(function (child) {
            Tree.blockHtml(child, out);
        });
        out.push('</div>');
        Tree.element.get(0).innerHTML = out.join('');
        if (scroll) {
            Tree.element.scrollTop(scroll);
        }
        Tree.markSelection(false);
        StatusBar.render();
    },

    markSelection: function (focus) {
        Tree.element.find('.block.selected').removeClass('selected').attr('aria-selected', 'false');
        if (Editor.selectedId === null) {
            return;
        }
        var block = Tree.element.find('.block[data-id="' + Editor.selectedId + '"]');
        block.addClass('selected').attr('aria-selected', 'true');
        if (block.length && focus) {
            var head = block.children('.block-head').get(0);
            if (head.scrollIntoViewIfNeeded) {
                head.scrollIntoViewIfNeeded(false);
            } else {
                head.scrollIntoView({ block: 'nearest' });
            }
            if (!isEditable(document.activeElement) && !Ui.topDialog()) {
                Tree.element.trigger('focus');
            }
        }
    },

    // The blocks in the order they are shown, for the arrow keys.
    visibleIds: function () {
        return Tree.element.find('.block').filter(function () {
            return $(this).parents('.block.collapsed').length === 0;
        }).map(function () {
            return Number($(this).attr('data-id'));
        }).get();
    },

    step: function (offset) {
        var ids = Tree.visibleIds();
        if (!ids.length) {
            return;
        }
        var at = ids.indexOf(Editor.selectedId);
        var next = at < 0 ? (offset > 0 ? 0 : ids.length - 1) : Math.max(0, Math.min(ids.length - 1, at + offset));
        Editor.select(ids[next], true);
    },

    flash: function (id, level) {
        var block = Tree.element.find('.block[data-id="' + id + '"]').first();
        block.removeClass('flash-Info flash-OK flash-Warning flash-Fail flash-Fatal');
        void block.get(0);
        block.addClass('flash-' + level);
        setTimeout(function () {
            block.removeClass('flash-' + level);
        }, 900);
    }
};

// ===================================================================
// Drag and drop with the pointer: from the palette, and of blocks
// ===================================================================

var Drag = {
    start: null,
    active: false,
    ghost: null,
    marker: null,
    target: null,

    begin: function (event, source) {
        if (event.button !== 0) {
            return;
        }
        Drag.start = { x: event.pageX, y: event.pageY, source: source };
    },

    onMove: function (event) {
        if (!Drag.start) {
            return;
        }
        if (!Drag.active) {
            if (Math.abs(event.pageX - Drag.start.x) + Math.abs(event.pageY - Drag.start.y) < 5) {
                return;
            }
            Drag.active = true;
            $(document.body).addClass('dragging');
            Drag.ghost = $('<div class="drag-ghost"></div>').text(Drag.start.source.label)
                .css('background', Drag.start.source.color).appendTo(document.body);
            Drag.marker = $('<div class="drop-marker"></div>').appendTo(document.body).hide();
        }
        event.preventDefault();
        Drag.ghost.css({ left: event.pageX + 12, top: event.pageY + 8 });
        Drag.target = Drag.findTarget(event.clientX, event.clientY);
        Drag.showMarker();
    },

    // {parentId, index, element (the children box), y} or {remove: true}
    findTarget: function (x, y) {
        var element = document.elementFromPoint(x, y);
        if (!element) {
            return null;
        }
        if ($(element).closest('#palette').length && Drag.start.source.id !== undefined) {
            return { remove: true };
        }
        var box = $(element).closest('.children:not([data-fixed])');
        if (!box.length) {
            if (!$(element).closest('#tree').length) {
                return null;
            }
            box = Tree.element.find('.root-children');
        }
        var parentId = Number(box.attr('data-parent'));
        var moving = Drag.start.source.id !== undefined ? Editor.node(Drag.start.source.id) : null;
        var parent = Editor.node(parentId);
        if (!parent || (moving && QnDoc.isInside(moving, parent))) {
            return null;
        }
        var blocks = box.children('.block');
        var index = blocks.length;
        var markY = null;
        blocks.each(function (i) {
            var rect = this.getBoundingClientRect();
            if (y < rect.top + Math.min(rect.height, 28) / 2) {
                index = i;
                markY = rect.top;
                return false;
            }
        });
        if (markY === null) {
            var last = blocks.last().get(0);
            markY = last ? last.getBoundingClientRect().bottom : box.get(0).getBoundingClientRect().top + 4;
        }
        return { parentId: parentId, index: index, element: box, y: markY };
    },

    showMarker: function () {
        var target = Drag.target;
        $('.drop-into').removeClass('drop-into');
        $('#palette').toggleClass('drop-remove', !!(target && target.remove));
        if (!target || target.remove) {
            Drag.marker.hide();
            return;
        }
        var rect = target.element.get(0).getBoundingClientRect();
        target.element.addClass('drop-into');
        Drag.marker.show().css({ left: rect.left + 4, top: target.y - 2 + window.pageYOffset, width: Math.max(40, rect.width - 8) });
    },

    onUp: function (event) {
        var start = Drag.start, target = Drag.target, active = Drag.active;
        Drag.cancel();
        if (!active || !start || !target) {
            return;
        }
        if (target.remove) {
            Editor.remove(start.source.id);
        } else if (start.source.id !== undefined) {
            Editor.move(start.source.id, target.parentId, target.index, event.ctrlKey);
        } else {
            Editor.insertFromPalette(start.source, { parent: Editor.node(target.parentId), index: target.index });
        }
    },

    cancel: function () {
        var wasActive = Drag.active;
        Drag.start = null;
        Drag.active = false;
        Drag.target = null;
        if (Drag.ghost) {
            Drag.ghost.remove();
            Drag.marker.remove();
            Drag.ghost = Drag.marker = null;
        }
        $('.drop-into').removeClass('drop-into');
        $('#palette').removeClass('drop-remove');
        $(document.body).removeClass('dragging');
        return wasActive;
    }
};

// ===================================================================
// The palette
// ===================================================================

var Palette = {
    element: null,

    build: function (container) {
        Palette.element = $('<div id="palette" class="side-panel" data-panel="blocks"></div>').appendTo(container);
        Palette.element.on('mousedown', '.palette-item', function (event) {
            Drag.begin(event, Palette.itemOf($(this)));
        });
        Palette.element.on('dblclick', '.palette-item', function () {
            Editor.insertFromPalette(Palette.itemOf($(this)));
        });
        Palette.element.on('keydown', '.palette-item', function (event) {
            if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                Editor.insertFromPalette(Palette.itemOf($(this)));
            }
        });
        Palette.element.on('input', '.palette-search', function () {
            Palette.filter($(this).val());
        });
    },

    itemOf: function (element) {
        return {
            type: element.attr('data-type'),
            script: element.attr('data-script') || undefined,
            label: element.find('.palette-name').text(),
            color: blockColor(element.attr('data-type'))
        };
    },

    render: function () {
        var out = ['<div class="panel-title">', Ui.escapeHtml(_OT('Blocks')), '</div>',
            '<input type="search" class="palette-search" placeholder="', Ui.escapeHtml(_OT('Search blocks')), '">',
            '<div class="palette-groups">'];
        Object.keys(g_blockClasses).forEach(function (cls) {
            var info = g_blockClasses[cls];
            out.push('<div class="palette-group"><div class="palette-class" style="--block-color:', Ui.escapeHtml(info.color),
                '" title="', Ui.escapeHtml(info.description), '">', Ui.escapeHtml(info.localName), '</div>');
            Object.keys(g_blockTypes2).forEach(function (type) {
                if (g_blockTypes2[type]['class'] === cls) {
                    Palette.itemHtml(out, type, null, blockName(type), g_blockTypes2[type].description || '', info.color);
                }
            });
            out.push('</div>');
        });
        var scripts = Object.keys(g_blockScripts);
        if (scripts.length) {
            out.push('<div class="palette-group"><div class="palette-class ready-made">', Ui.escapeHtml(_OT('Ready-made')), '</div>');
            scripts.forEach(function (name) {
                var label = g_blockScripts[name][1] || (READY_MADE_NAMES[name] ? _OT(READY_MADE_NAMES[name]) : name);
                Palette.itemHtml(out, 'function', name, label, label, blockColor('function'));
            });
            out.push('</div>');
        }
        out.push('</div>');
        Palette.element.html(out.join(''));
    },

    itemHtml: function (out, type, script, label, description, color) {
        out.push('<div class="palette-item" tabindex="0" role="button" data-type="', Ui.escapeHtml(type), '"',
            script ? ' data-script="' + Ui.escapeHtml(script) + '"' : '', ' style="--block-color:', Ui.escapeHtml(color),
            '" title="', Ui.escapeHtml(description), '"><span class="palette-name">', Ui.escapeHtml(label), '</span></div>');
    },

    filter: function (text) {
        var needle = String(text).toLowerCase();
        Palette.element.find('.palette-item').each(function () {
            var item = $(this);
            var hay = (item.text() + ' ' + item.attr('title') + ' ' + item.attr('data-type')).toLowerCase();
            item.toggle(hay.indexOf(needle) >= 0);
        });
        // A class heading without a matching block only takes room.
        Palette.element.find('.palette-group').each(function () {
            var group = $(this);
            group.toggle(group.find('.palette-item').filter(function () {
                return this.style.display !== 'none';
            }).length > 0);
        });
    }
};

// ===================================================================
// The property editor
// ===================================================================

// Control names the program hands back: "p_<block id>_<key>".
function controlName(id, key) {
    return 'p_' + id + '_' + key;
}

function parseControlName(name) {
    var match = /^p_(\d+)_([A-Za-z0-9_]+)$/.exec(String(name));
    return match ? { id: Number(match[1]), key: match[2] } : null;
}

var Props = {
    element: null,

    build: function (container) {
        Props.element = $('<div id="props" class="side-panel" data-panel="props"></div>').appendTo(container);
        // A field commits when it is left, and the panel is drawn again: Tab
        // commits first and then moves on in the new panel, so typing goes
        // from field to field without losing the focus.
        Props.element.on('keydown', 'input, select, textarea, button', function (event) {
            if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.isDefaultPrevented()) {
                return;
            }
            var at = Props.focusables().index(this);
            event.preventDefault();
            $(this).trigger('change');
            var next = Props.focusables().eq(at + (event.shiftKey ? -1 : 1));
            if (at + (event.shiftKey ? -1 : 1) >= 0 && next.length) {
                next.trigger('focus');
            } else {
                Tree.element.trigger('focus');
            }
        });
    },

    focusables: function () {
        return Props.element.find('input, select, textarea, button').filter(':visible:not(:disabled)');
    },

    render: function () {
        if (!Props.element) {
            return;
        }
        var focusedKey = $(document.activeElement).closest('.prop').attr('data-key');
        Props.element.empty();
        Props.element.append($('<div class="panel-title"></div>').text(_OT('Properties')));
        var node = Editor.selectedId !== null ? Editor.node(Editor.selectedId) : null;
        if (!node) {
            Props.element.append($('<div class="props-empty"></div>').text(_OT('Select a block to edit its properties.')));
            return;
        }
        var info = QnDoc.blockInfo(node.type) || {};
        var head = $('<div class="props-head"></div>').css('--block-color', blockColor(node.type));
        head.append($('<span class="props-name"></span>').text(blockName(node.type)));
        head.append($('<span class="props-id"></span>').text('#' + node.id));
        Props.element.append(head);
        if (info.description) {
            Props.element.append($('<div class="props-description"></div>').text(info.description));
        }
        var params = QnDoc.paramsOf(node.type);
        if (!params.length) {
            Props.element.append($('<div class="props-empty"></div>').text(_OT('This block has no properties.')));
        }
        params.forEach(function (param) {
            Props.element.append(Props.row(node, param));
        });
        if (node.type === 'function') {
            Props.element.append($('<div class="props-note"></div>').text(
                _OTf('Arguments: {0}. Call it with a "Call function" or "Command" block.', QnDoc.argumentsOf(node).length)));
        }
        var stored = $('<button type="button" class="ui-button small pdb-view"></button>').text(_OT('Stored result'));
        stored.on('click', function () {
            g_pdb.request(node.id);
        });
        Props.element.append($('<div class="props-tools"></div>').append(stored, '<div class="pdb-result"></div>'));
        if (focusedKey) {
            Props.element.find('.prop[data-key="' + focusedKey + '"]').find('input, select, textarea').first().trigger('focus');
        }
    },

    row: function (node, param) {
        var value = node.props ? node.props[param.key] : undefined;
        var row = $('<div class="prop"></div>').attr('data-key', param.key).attr('data-type', param.type);
        var label = $('<label class="prop-label"></label>').text(param.label);
        row.append(label);
        var linked = QnDoc.isLink(value);
        var body = $('<div class="prop-body"></div>');
        if (param.type === 'call') {
            body.append(Editors.call(node, param, value));
        } else if (linked) {
            body.append(Props.linkEditor(node, param, value));
        } else {
            var literal = QnDoc.isLiteral(value) ? value[0] : undefined;
            var editor = Editors[param.type] || Editors.text;
            body.append(editor(node, param, literal));
        }
        row.append(body);
        if (param.type !== 'call') {
            row.append(Props.linkChooser(node, param, value));
        }
        return row;
    },

    // The select that switches between a value and another block's result.
    linkChooser: function (node, param, value) {
        var select = $('<select class="link-select"></select>').attr('title', _OT('Take the value from the result of another block'));
        select.append($('<option value=""></option>').text(_OT('Value')));
        QnDoc.linkCandidates(Editor.root, node, param.type).forEach(function (candidate) {
            select.append($('<option></option>').attr('value', candidate.id)
                .text(_OTf('Result of #{0} {1}', candidate.id, blockName(candidate.type))));
        });
        select.val(QnDoc.isLink(value) ? String(value[0]) : '');
        select.on('change', function () {
            var id = Number(select.val());
            if (id) {
                Editor.setProp(node.id, param.key, [id, false]);
            } else {
                Editor.setProp(node.id, param.key, undefined);
            }
        });
        return $('<div class="prop-link"></div>').append($('<span class="link-icon">\u21D0</span>'), select);
    },

    linkEditor: function (node, param, value) {
        var source = Editor.node(value[0]);
        var go = $('<button type="button" class="link-target"></button>')
            .text(_OTf('Result of #{0} {1}', value[0], source ? blockName(source.type) : '?'));
        go.on('click', function () {
            Editor.select(value[0], true);
        });
        return go;
    }
};

// One editor per parameter type: (node, param, literal) -> element.
// Edits commit on "change" (Enter or leaving the field).
var Editors = {
    number: function (node, param, literal) {
        var input = numberField('any').val(literal === undefined ? '' : literal);
        if (param.key === 'count') {
            input.attr({ min: 0, step: 1 });
        }
        if (param.key === 'duration') {
            input.attr({ min: 0, step: 0.1 });
        }
        input.attr('placeholder', '0');
        input.on('change', function () {
            var text = input.val();
            var number = Number(text);
            if (isUnreadable(input)) {
                input.val(literal === undefined ? '' : literal);
            } else if (text === '') {
                Editor.setProp(node.id, param.key, undefined);
            } else if (isFinite(number)) {
                Editor.setLiteral(node.id, param.key, number);
            }
        });
        return input;
    },

    text: function (node, param, literal) {
        var input = $('<input type="text" class="txt">').val(literal === undefined ? '' : String(literal));
        var warning = $('<div class="prop-warning"></div>').text(
            _OT('The words true, false and null are read as values, not as text.')).toggle(QnDoc.isReservedText(literal));
        input.on('input', function () {
            warning.toggle(QnDoc.isReservedText(input.val()));
        });
        input.on('change', function () {
            var text = input.val();
            if (text === '' && param.key !== 'text') {
                Editor.setProp(node.id, param.key, undefined);
            } else {
                Editor.setLiteral(node.id, param.key, text);
            }
        });
        return $('<div></div>').append(input, warning);
    },

    boolean: function (node, param, literal) {
        var box = $('<input type="checkbox">').prop('checked', literal === true);
        box.on('change', function () {
            Editor.setLiteral(node.id, param.key, box.prop('checked'));
        });
        return $('<label class="check"></label>').append(box, $('<span></span>').text(_OT('Yes')));
    },

    keyList: function () {
        var select = $('<select class="key-select"></select>');
        (g_enumCategoryLists.keycode || []).forEach(function (name) {
            select.append($('<option></option>').attr('value', name).text(name));
        });
        return select;
    },

    keycode: function (node, param, literal) {
        var select = Editors.keyList().val(literal === undefined ? null : literal);
        select.on('change', function () {
            Editor.setLiteral(node.id, param.key, select.val());
        });
        var record = $('<button type="button" class="ui-button small record-key"></button>').text(_OT('Record key'))
            .attr('title', _OT('Press any key or mouse button after clicking'));
        record.on('click', function () {
            g_propsIO.keycode.record(node.id, param.key, record);
        });
        return $('<div class="inline"></div>').append(select, record);
    },

    keycommand: function (node, param, literal) {
        var keys = Array.isArray(literal) ? literal.slice() : [];
        var chips = $('<div class="chips"></div>');
        keys.forEach(function (key, i) {
            var chip = $('<span class="chip"></span>').text(key);
            var remove = $('<button type="button" class="chip-remove">&times;</button>').attr('title', _OT('Remove'));
            remove.on('click', function () {
                keys.splice(i, 1);
                Editor.setProp(node.id, param.key, keys.length ? [keys, true] : undefined);
            });
            chips.append(chip.append(remove));
        });
        if (!keys.length) {
            chips.append($('<span class="muted"></span>').text(_OT('No keys')));
        }
        var add = Editors.keyList();
        add.prepend($('<option value=""></option>').text(_OT('Add key\u2026'))).val('');
        add.on('change', function () {
            if (add.val()) {
                Editor.setLiteral(node.id, param.key, keys.concat([add.val()]));
            }
        });
        var record = $('<button type="button" class="ui-button small record-key"></button>').text(_OT('Record key'));
        record.on('click', function () {
            g_propsIO.keycode.record(node.id, param.key, record);
        });
        var hint = $('<div class="prop-hint"></div>').text(_OT('Use the left or right key: LeftCtrl, RightShift, ...'));
        return $('<div></div>').append(chips, $('<div class="inline"></div>').append(add, record), hint);
    },

    pair: function (node, param, literal, names) {
        var value = Array.isArray(literal) ? literal : [0, 0];
        var x = numberField(1, 'short').val(value[0]).attr('aria-label', names[0]);
        var y = numberField(1, 'short').val(value[1]).attr('aria-label', names[1]);
        var commit = function () {
            if (isUnreadable(x) || isUnreadable(y)) {
                x.val(value[0]);
                y.val(value[1]);
                return;
            }
            var nx = Number(x.val()), ny = Number(y.val());
            if (isFinite(nx) && isFinite(ny)) {
                Editor.setLiteral(node.id, param.key, [nx, ny]);
            }
        };
        x.on('change', commit);
        y.on('change', commit);
        return $('<div class="inline"></div>').append($('<span class="axis"></span>').text(names[0]), x,
            $('<span class="axis"></span>').text(names[1]), y);
    },

    position: function (node, param, literal) {
        var editor = Editors.pair(node, param, literal, ['x', 'y']);
        var pick = $('<button type="button" class="ui-button small pick-position"></button>').text(_OT('Pick on screen'));
        pick.on('click', function () {
            g_propsIO.position.pick(node.id, param.key);
        });
        var show = $('<button type="button" class="ui-button small show-position"></button>').text(_OT('Show'));
        show.on('click', function () {
            var value = Array.isArray(literal) ? literal : [0, 0];
            Ui.post('qn_show_position', Math.round(value[0]), Math.round(value[1]));
        });
        return $('<div></div>').append(editor, $('<div class="inline"></div>').append(pick, show));
    },

    offset: function (node, param, literal) {
        return Editors.pair(node, param, literal, ['dx', 'dy']);
    },

    timestamp: function (node, param, literal) {
        var input = $('<input type="text" class="txt mono" placeholder="YYYY-MM-DD HH:MM:SS:mmm">')
            .val(literal === undefined ? '' : literal);
        var warning = $('<div class="prop-warning"></div>').text(_OT('Write the time as YYYY-MM-DD HH:MM:SS:mmm.'));
        warning.toggle(literal !== undefined && !QnDoc.isTimestamp(literal));
        input.on('change', function () {
            var text = input.val().trim();
            warning.toggle(text !== '' && !QnDoc.isTimestamp(text));
            if (text === '') {
                Editor.setProp(node.id, param.key, undefined);
            } else if (QnDoc.isTimestamp(text)) {
                Editor.setLiteral(node.id, param.key, text);
            }
        });
        var now = $('<button type="button" class="ui-button small time-now"></button>').text(_OT('Now'));
        now.on('click', function () {
            Ui.post('qn_get_time_now', 'g_propsIO.timestamp._setNow', controlName(node.id, param.key));
        });
        return $('<div></div>').append($('<div class="inline"></div>').append(input, now), warning);
    },

    capture: function (node, param, literal) {
        var box = $('<div class="capture"></div>');
        var image = typeof literal === 'string' && /^data:image\//.test(literal) ? literal.replace(/,\s+/, ',') : '';
        var preview = $('<div class="capture-preview"></div>');
        if (image) {
            preview.append($('<img alt="">').attr('src', image));
        } else {
            preview.append($('<span class="muted"></span>').text(_OT('No image yet')));
        }
        var modes = $('<div class="inline capture-modes"></div>');
        var delay = $('<select class="capture-delay"></select>').attr('title', _OT('Delay before the capture'));
        [0, 1, 2, 3, 5].forEach(function (seconds) {
            delay.append($('<option></option>').attr('value', seconds).text(seconds ? _OTf('{0} s', seconds) : _OT('No delay')));
        });
        [['screenshot', _OT('Rectangle')], ['lasso', _OT('Lasso')], ['click', _OT('Object')], ['motion', _OT('Motion')]]
            .forEach(function (mode) {
                var button = $('<button type="button" class="ui-button small"></button>').text(mode[1])
                    .attr('data-mode', mode[0]);
                button.on('click', function () {
                    g_propsIO.capture.start(node.id, param.key, mode[0], Number(delay.val()));
                });
                modes.append(button);
            });
        var files = $('<div class="inline"></div>');
        var load = $('<button type="button" class="ui-button small load-image"></button>').text(_OT('Load image\u2026'));
        load.on('click', function () {
            g_propsIO.capture.load(node.id, param.key);
        });
        var save = $('<button type="button" class="ui-button small save-image"></button>').text(_OT('Save image\u2026'))
            .prop('disabled', !image);
        save.on('click', function () {
            g_propsIO.capture.save(image);
        });
        files.append(load, save);
        return box.append(preview, modes.append(delay), files);
    },

    script: function (node, param, literal) {
        var value = literal && typeof literal === 'object' ? literal : { type: 'lua', content: QnDoc.defaultScript('lua') };
        var kind = $('<select class="script-kind"></select>');
        Object.keys(g_supportedScripts).forEach(function (name) {
            kind.append($('<option></option>').attr('value', name).text(name === 'lua' ? 'Lua' : _OT('Command line')));
        });
        kind.val(value.type);
        var description = $('<div class="prop-hint"></div>').text(g_supportedScripts[value.type] ? g_supportedScripts[value.type][1] : '');
        var code = CodeArea.create(String(value.content || ''));
        kind.on('change', function () {
            var content = code.value();
            if (content === '' || content === QnDoc.defaultScript(value.type)) {
                content = QnDoc.defaultScript(kind.val());
            }
            Editor.setLiteral(node.id, param.key, { type: kind.val(), content: content });
        });
        code.onChange(function (content) {
            Editor.setLiteral(node.id, param.key, { type: kind.val(), content: content });
        });
        return $('<div></div>').append(kind, description, code.element);
    },

    // Any JSON value: text, a number, or JSON written out.
    custom: function (node, param, literal) {
        var kind = $('<select class="custom-kind"></select>');
        kind.append($('<option value="text"></option>').text(_OT('Text')));
        kind.append($('<option value="number"></option>').text(_OT('Number')));
        kind.append($('<option value="json"></option>').text('JSON'));
        var current = literal === undefined ? 'text' : (typeof literal === 'string' ? 'text' : (typeof literal === 'number' ? 'number' : 'json'));
        kind.val(current);
        var input = $('<input type="text" class="txt">').val(literal === undefined ? '' :
            (current === 'json' ? JSON.stringify(literal) : String(literal)));
        var warning = $('<div class="prop-warning"></div>').hide();
        var commit = function () {
            var text = input.val();
            warning.hide();
            if (text === '') {
                Editor.setProp(node.id, param.key, undefined);
                return;
            }
            if (kind.val() === 'text') {
                Editor.setLiteral(node.id, param.key, text);
            } else if (kind.val() === 'number') {
                if (isFinite(Number(text))) {
                    Editor.setLiteral(node.id, param.key, Number(text));
                } else {
                    warning.text(_OT('Write a number.')).show();
                }
            } else {
                try {
                    var parsed = JSON.parse(text);
                    if (!QnDoc.isWritableProp(param.key, [parsed, true])) {
                        throw new Error('empty');
                    }
                    Editor.setLiteral(node.id, param.key, parsed);
                } catch (error) {
                    warning.text(_OT('This is not valid JSON, or it holds null or an empty list.')).show();
                }
            }
        };
        input.on('change', commit);
        kind.on('change', commit);
        return $('<div></div>').append($('<div class="inline"></div>').append(kind, input), warning);
    },

    // The constant block's value: [VALUE, "PARAMTYPE"].
    variant: function (node, param, literal) {
        var value = Array.isArray(literal) ? literal : [0, 'number'];
        var kind = $('<select class="variant-kind"></select>');
        [['number', _OT('Number')], ['text', _OT('Text')], ['boolean', _OT('Yes or no')], ['position', _OT('Position')],
            ['keycode', _OT('Key')]].forEach(function (entry) {
            kind.append($('<option></option>').attr('value', entry[0]).text(entry[1]));
        });
        kind.val(value[1]);
        var inner;
        var commit = function (literalValue) {
            Editor.setLiteral(node.id, param.key, [literalValue, kind.val()]);
        };
        // The inner editor writes through a stand-in so the pair keeps its type.
        var proxy = {
            number: function () {
                inner = numberField('any').val(typeof value[0] === 'number' ? value[0] : 0);
                inner.on('change', function () {
                    if (isUnreadable(inner)) {
                        inner.val(typeof value[0] === 'number' ? value[0] : 0);
                    } else if (isFinite(Number(inner.val()))) {
                        commit(Number(inner.val()));
                    }
                });
                return inner;
            },
            text: function () {
                inner = $('<input type="text" class="txt">').val(typeof value[0] === 'string' ? value[0] : '');
                inner.on('change', function () {
                    commit(inner.val());
                });
                return inner;
            },
            boolean: function () {
                inner = $('<input type="checkbox">').prop('checked', value[0] === true);
                inner.on('change', function () {
                    commit(inner.prop('checked'));
                });
                return $('<label class="check"></label>').append(inner, $('<span></span>').text(_OT('Yes')));
            },
            position: function () {
                var pair = Array.isArray(value[0]) ? value[0] : [0, 0];
                var x = numberField(1, 'short').val(pair[0]);
                var y = numberField(1, 'short').val(pair[1]);
                var both = function () {
                    if (isUnreadable(x) || isUnreadable(y)) {
                        x.val(pair[0]);
                        y.val(pair[1]);
                        return;
                    }
                    commit([Number(x.val()) || 0, Number(y.val()) || 0]);
                };
                x.on('change', both);
                y.on('change', both);
                return $('<div class="inline"></div>').append('x', x, 'y', y);
            },
            keycode: function () {
                inner = Editors.keyList().val(typeof value[0] === 'string' ? value[0] : 'Enter');
                inner.on('change', function () {
                    commit(inner.val());
                });
                return inner;
            }
        };
        var holder = $('<div class="variant-value"></div>').append((proxy[value[1]] || proxy.number)());
        kind.on('change', function () {
            var empty = { number: 0, text: '', boolean: false, position: [0, 0], keycode: 'Enter' }[kind.val()];
            commit(empty);
        });
        return $('<div></div>').append(kind, holder);
    },

    language: function (node, param, literal) {
        var select = $('<select></select>');
        Object.keys(g_enumCategoryLists.language || {}).forEach(function (code) {
            select.append($('<option></option>').attr('value', code).text(g_enumCategoryLists.language[code]));
        });
        select.val(literal || 'en');
        select.on('change', function () {
            Editor.setLiteral(node.id, param.key, select.val());
        });
        return select;
    },

    // [[FUNCTION_ID, false], ARG1, ...]: a function block, then one value or
    // link per argument of that function.
    call: function (node, param, value) {
        var call = Array.isArray(value) ? value : [];
        var fnId = QnDoc.isLink(call[0]) ? call[0][0] : 0;
        var select = $('<select class="call-function"></select>');
        select.append($('<option value=""></option>').text(_OT('Choose a function\u2026')));
        QnDoc.functionBlocks(Editor.root).forEach(function (fn) {
            select.append($('<option></option>').attr('value', fn.id)
                .text(_OTf('Function #{0} ({1} arguments)', fn.id, QnDoc.argumentsOf(fn).length)));
        });
        select.val(fnId ? String(fnId) : '');
        var fn = fnId ? Editor.node(fnId) : null;
        var args = $('<div class="call-args"></div>');
        var count = fn ? QnDoc.argumentsOf(fn).length : 0;
        var write = function (parts) {
            Editor.setProp(node.id, param.key, [[fnId, false]].concat(parts));
        };
        var current = [];
        for (var i = 0; i < count; ++i) {
            current.push(call[i + 1] && (QnDoc.isLiteral(call[i + 1]) || QnDoc.isLink(call[i + 1])) ? call[i + 1] : ['', true]);
        }
        current.forEach(function (arg, i) {
            var row = $('<div class="inline call-arg"></div>');
            row.append($('<span class="axis"></span>').text(_OTf('Argument {0}', i + 1)));
            var input = $('<input type="text" class="txt">').val(QnDoc.isLink(arg) ? '' : String(arg[0]))
                .prop('disabled', QnDoc.isLink(arg));
            var source = $('<select class="link-select"></select>');
            source.append($('<option value=""></option>').text(_OT('Value')));
            QnDoc.linkCandidates(Editor.root, node, 'custom').forEach(function (candidate) {
                source.append($('<option></option>').attr('value', candidate.id)
                    .text(_OTf('Result of #{0} {1}', candidate.id, blockName(candidate.type))));
            });
            source.val(QnDoc.isLink(arg) ? String(arg[0]) : '');
            var commit = function () {
                var parts = current.slice();
                var link = Number(source.val());
                if (link) {
                    parts[i] = [link, false];
                } else {
                    var text = input.val();
                    var number = Number(text);
                    parts[i] = [text !== '' && isFinite(number) && /^-?[\d.]+$/.test(text) ? number : text, true];
                }
                write(parts);
            };
            input.on('change', commit);
            source.on('change', commit);
            args.append(row.append(input, source));
        });
        select.on('change', function () {
            var id = Number(select.val());
            if (!id) {
                Editor.setProp(node.id, param.key, undefined);
                return;
            }
            var chosen = Editor.node(id);
            var parts = QnDoc.argumentsOf(chosen).map(function () {
                return ['', true];
            });
            Editor.setProp(node.id, param.key, [[id, false]].concat(parts));
        });
        if (!QnDoc.functionBlocks(Editor.root).length) {
            args.append($('<div class="prop-hint"></div>').text(_OT('Add a Function block first; its Argument blocks take the values.')));
        }
        return $('<div></div>').append(select, args);
    }
};

// A monospace text area with line numbers, for scripts and command lines.
var CodeArea = {
    create: function (text) {
        var wrap = $('<div class="code-area"></div>');
        var gutter = $('<pre class="code-gutter" aria-hidden="true"></pre>');
        var area = $('<textarea class="code-text" spellcheck="false" wrap="off"></textarea>').val(text);
        var numbers = function () {
            var lines = area.val().split('\n').length;
            var out = [];
            for (var i = 1; i <= lines; ++i) {
                out.push(i);
            }
            gutter.text(out.join('\n'));
            gutter.scrollTop(area.scrollTop());
        };
        area.on('input', numbers);
        area.on('scroll', function () {
            gutter.scrollTop(area.scrollTop());
        });
        // Tab indents inside the code instead of leaving the field.
        area.on('keydown', function (event) {
            if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey) {
                event.preventDefault();
                var element = area.get(0);
                var start = element.selectionStart;
                area.val(area.val().slice(0, start) + '    ' + area.val().slice(element.selectionEnd));
                element.selectionStart = element.selectionEnd = start + 4;
                numbers();
            }
        });
        numbers();
        wrap.append(gutter, area);
        return {
            element: wrap,
            value: function () {
                return area.val();
            },
            onChange: function (fn) {
                area.on('change', function () {
                    fn(area.val());
                });
            }
        };
    }
};

// ===================================================================
// Log, status bar, command panel
// ===================================================================

var Log = {
    element: null,
    list: null,

    build: function (container) {
        Log.element = $('<div id="log" class="side-panel" data-panel="log"></div>').appendTo(container);
        Log.element.on('click', '.log-entry[data-id]', function () {
            var id = Number($(this).attr('data-id'));
            if (Editor.node(id)) {
                Editor.select(id, true);
            }
        });
    },

    render: function () {
        var entries = Log.list ? Log.list.children().detach() : $();
        Log.element.empty();
        var head = $('<div class="panel-title log-title"></div>').text(_OT('Log'));
        var clear = $('<button type="button" class="ui-button small log-clear"></button>').text(_OT('Clear'));
        clear.on('click', function () {
            Log.list.empty();
        });
        head.append(clear);
        Log.list = $('<div class="log-list" role="log" aria-live="polite"></div>').append(entries);
        Log.element.append(head, Log.list);
    },

    add: function (text, id, level) {
        var entry = $('<div class="log-entry"></div>').addClass('level-' + (level || 'none'));
        var time = new Date();
        entry.append($('<span class="log-time"></span>').text(QnDoc.formatTimestamp(time).slice(11, 19)));
        entry.append($('<span class="log-level"></span>').text(LEVEL_NAMES[level] ? _OT(LEVEL_NAMES[level]) : (level || '')));
        if (id) {
            entry.attr('data-id', id).attr('title', _OT('Click to select the block'));
            entry.append($('<span class="log-block"></span>').text('#' + id));
        }
        entry.append($('<span class="log-text" dir="auto"></span>').text(text));
        var atEnd = Log.list.get(0).scrollHeight - Log.list.scrollTop() - Log.list.innerHeight() < 30;
        Log.list.append(entry);
        while (Log.list.children().length > 2000) {
            Log.list.children().first().remove();
        }
        if (atEnd) {
            Log.list.scrollTop(Log.list.get(0).scrollHeight);
        }
    },

    separator: function (text) {
        Log.list.append($('<div class="log-separator"></div>').text(text));
        Log.list.scrollTop(Log.list.get(0).scrollHeight);
    }
};

var StatusBar = {
    render: function () {
        var bar = $('#status_bar');
        if (!bar.length) {
            return;
        }
        var state = g_algManager.recording ? _OT('Recording') : (g_algManager.run.running ? _OT('Running') : _OT('Ready'));
        var stateClass = g_algManager.recording ? 'recording' : (g_algManager.run.running ? 'running' : 'ready');
        var out = ['<span class="status-state ', stateClass, '">', Ui.escapeHtml(state), '</span>',
            '<span class="status-file"><span dir="auto">', Ui.escapeHtml(Editor.currentPath || _OT('Untitled')), '</span>',
            Editor.dirty ? ' <span class="dirty-mark">' + Ui.escapeHtml(_OT('(unsaved)')) + '</span>' : '', '</span>',
            '<span class="status-count">', Ui.escapeHtml(_OTf('{0} blocks', Editor.count())),
            Editor.selectedId !== null ? ' \u00B7 #' + Editor.selectedId : '', '</span>'];
        bar.html(out.join(''));
    }
};

var Commands = {
    // id -> {name, hotkey}; the ids the run reported, in order.
    known: [],
    busyId: null,

    clear: function () {
        Commands.known = [];
        Commands.busyId = null;
        Commands.render();
    },

    add: function (id) {
        if (Commands.known.some(function (c) { return c.id === id; })) {
            return;
        }
        var node = g_algManager.launched ? QnDoc.find(g_algManager.launched, id) : null;
        var props = node && node.props ? node.props : {};
        var name = QnDoc.isLiteral(props.name) && props.name[0] !== '' ? String(props.name[0]) : _OTf('Command #{0}', id);
        var hotkey = QnDoc.isLiteral(props.hotkey) && Array.isArray(props.hotkey[0]) ? props.hotkey[0].join('+') : '';
        // A later command with the same hotkey takes the hotkey over.
        if (hotkey) {
            Commands.known.forEach(function (c) {
                if (c.hotkey === hotkey) {
                    c.hotkey = '';
                }
            });
        }
        Commands.known.push({ id: id, name: name, hotkey: hotkey });
        Commands.render();
    },

    render: function () {
        var panel = $('#_cmd_panel_').empty();
        if (!Commands.known.length) {
            return;
        }
        panel.append($('<span class="cmd-title"></span>').text(_OT('Commands')));
        Commands.known.forEach(function (c) {
            var item = $('<span class="cmd"></span>').attr('data-id', c.id).toggleClass('busy', Commands.busyId === c.id);
            var run = $('<button type="button" class="ui-button small cmd-run"></button>').text('\u25B6 ' + c.name)
                .prop('disabled', Commands.busyId !== null);
            run.on('click', function () {
                Commands.busyId = c.id;
                Ui.post('qn_exec_command', c.id);
                Commands.render();
            });
            var cancel = $('<button type="button" class="ui-button small cmd-cancel">\u25A0</button>')
                .attr('title', _OT('Cancel the command')).prop('disabled', Commands.busyId !== c.id);
            cancel.on('click', function () {
                Ui.post('qn_cancel_command', c.id);
            });
            item.append(run);
            if (c.hotkey) {
                item.append($('<kbd></kbd>').text(c.hotkey));
            }
            panel.append(item.append(cancel));
        });
    }
};

// ===================================================================
// File dialog over the program's folder listings
// ===================================================================

var FileDialog = {
    current: null,

    // options: {title, mode: 'open'|'save', extensions: ['qnsc'], name, folder, onAccept(path)}
    open: function (options) {
        var body = $('<div class="fd"></div>');
        var places = $('<div class="fd-places" role="list"></div>');
        var bar = $('<div class="fd-bar"></div>');
        var up = $('<button type="button" class="ui-button small fd-up">\u2191</button>').attr('title', _OT('Up one folder'));
        var path = $('<input type="text" class="fd-path">').attr('aria-label', _OT('Folder'));
        bar.append(up, path);
        var list = $('<div class="fd-list" tabindex="0" role="listbox"></div>');
        var nameRow = $('<div class="fd-name-row"></div>');
        var name = $('<input type="text" class="fd-name">').val(options.name || '').attr('aria-label', _OT('File name'));
        nameRow.append($('<label></label>').text(_OT('File name')), name);
        var main = $('<div class="fd-main"></div>').append(bar, list, nameRow);
        body.append(places, main);
        var state = { options: options, folder: null, entries: [], list: list, path: path, name: name, places: places, selected: -1 };
        FileDialog.current = state;
        state.dialog = Ui.dialog({
            title: options.title,
            body: body,
            className: 'file-dialog',
            buttons: [
                { label: options.mode === 'save' ? _OT('Save') : _OT('Open'), value: 'accept', primary: true, keepOpen: true,
                    onClick: function () { FileDialog.accept(); } },
                { label: _OT('Cancel'), value: null }
            ],
            onClose: function () {
                FileDialog.current = null;
            }
        });
        up.on('click', function () {
            FileDialog.go(QnDoc.parentFolder(state.folder || ''));
        });
        path.on('keydown', function (event) {
            if (event.key === 'Enter') {
                event.preventDefault();
                FileDialog.go(path.val().replace(/\\/g, '/'));
            }
        });
        name.on('keydown', function (event) {
            if (event.key === 'Enter') {
                event.preventDefault();
                FileDialog.accept();
            }
        });
        list.on('click', '.fd-entry', function () {
            FileDialog.highlight(Number($(this).attr('data-index')));
        });
        list.on('dblclick', '.fd-entry', function () {
            FileDialog.activate(Number($(this).attr('data-index')));
        });
        list.on('keydown', function (event) {
            if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
                event.preventDefault();
                FileDialog.highlight(Math.max(0, Math.min(state.entries.length - 1, state.selected + (event.key === 'ArrowDown' ? 1 : -1))));
            } else if (event.key === 'Enter') {
                event.preventDefault();
                event.stopPropagation();
                FileDialog.activate(state.selected);
            } else if (event.key === 'Backspace') {
                event.preventDefault();
                FileDialog.go(QnDoc.parentFolder(state.folder || ''));
            }
        });
        places.on('click', '.fd-place', function () {
            FileDialog.go($(this).attr('data-path'));
        });
        Ui.post('qn_context_fd');
        FileDialog.go(options.folder !== undefined ? options.folder : '/');
        if (options.mode === 'save') {
            name.trigger('focus').get(0).select();
        } else {
            list.trigger('focus');
        }
    },

    go: function (folder) {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        state.list.empty().append($('<div class="fd-loading"></div>').text(_OT('Reading folder\u2026')));
        Ui.post('qn_fill_fd', folder);
    },

    onContext: function (context) {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        state.places.empty();
        var add = function (label, path) {
            state.places.append($('<button type="button" class="fd-place" role="listitem"></button>')
                .attr('data-path', path).attr('title', path).text(label));
        };
        ((context && context.knownFolders) || []).forEach(function (path) {
            add(QnDoc.fileName(path) || path, path);
        });
        add(_OT('Drives'), '');
    },

    onRead: function (entries, folder, ok) {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        state.folder = folder;
        state.path.val(folder);
        state.list.empty();
        if (!ok && !entries.length) {
            state.list.append($('<div class="fd-error"></div>').text(_OT('This folder cannot be opened.')));
        }
        var extensions = state.options.extensions;
        state.entries = entries.filter(function (entry) {
            var isFolder = entry[2] === '' || folder === '';
            return isFolder || extensions.indexOf(QnDoc.extensionOf(entry[0])) >= 0;
        }).map(function (entry) {
            return { name: entry[0], type: entry[1], size: entry[2], date: entry[3], folder: entry[2] === '' || folder === '' };
        });
        var head = $('<div class="fd-entry fd-head"></div>');
        [_OT('Name'), _OT('Type'), _OT('Size'), _OT('Modified')].forEach(function (text) {
            head.append($('<span></span>').text(text));
        });
        state.list.append(head);
        state.entries.forEach(function (entry, i) {
            var row = $('<div class="fd-entry" role="option"></div>').attr('data-index', i).toggleClass('folder', entry.folder);
            row.append($('<span class="fd-n"></span>').text(entry.folder ? entry.name + '/' : entry.name));
            row.append($('<span></span>').text(entry.folder && entry.type === '<DIR>' ? _OT('Folder') : entry.type));
            row.append($('<span></span>').text(entry.size));
            row.append($('<span></span>').text(entry.date));
            state.list.append(row);
        });
        state.selected = -1;
    },

    highlight: function (index) {
        var state = FileDialog.current;
        if (!state || index < 0 || index >= state.entries.length) {
            return;
        }
        state.selected = index;
        state.list.find('.fd-entry').removeClass('selected');
        var row = state.list.find('.fd-entry[data-index="' + index + '"]').addClass('selected');
        if (row.get(0).scrollIntoViewIfNeeded) {
            row.get(0).scrollIntoViewIfNeeded(false);
        }
        if (!state.entries[index].folder) {
            state.name.val(state.entries[index].name);
        }
    },

    activate: function (index) {
        var state = FileDialog.current;
        if (!state || index < 0 || index >= state.entries.length) {
            return;
        }
        var entry = state.entries[index];
        if (entry.folder) {
            FileDialog.go(QnDoc.joinPath(state.folder, entry.name));
        } else {
            state.name.val(entry.name);
            FileDialog.accept();
        }
    },

    accept: function () {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        var name = state.name.val().trim().replace(/\\/g, '/');
        if (!name) {
            state.name.trigger('focus');
            return;
        }
        if (state.folder === null || state.folder === '') {
            if (name.indexOf('/') < 0) {
                Ui.notify(_OT('Choose a folder first.'), 'error');
                return;
            }
        }
        var path = /^(\/|[A-Za-z]:\/)/.test(name) ? name : QnDoc.joinPath(state.folder, name);
        var options = state.options;
        if (options.mode === 'save') {
            path = QnDoc.withExtension(path, '.' + options.extensions[0]);
            var exists = state.entries.some(function (entry) {
                return !entry.folder && QnDoc.joinPath(state.folder, entry.name) === path;
            });
            if (exists) {
                Ui.dialog({
                    title: _OT('Replace file?'),
                    body: $('<div></div>').text(_OTf('{0} already exists. Replace it?', QnDoc.fileName(path))),
                    buttons: [{ label: _OT('Replace'), value: true, danger: true }, { label: _OT('Cancel'), value: false, primary: true }],
                    cancelValue: false,
                    onClose: function (replace) {
                        if (replace) {
                            state.dialog.close(null);
                            options.onAccept(path);
                        }
                    }
                });
                return;
            }
        }
        state.dialog.close(null);
        options.onAccept(path);
    }
};

// ===================================================================
// Views: side panels, quick and full view, menus, toolbar
// ===================================================================

var View = {
    panels: { blocks: true, props: true, log: true },
    quick: false,

    init: function () {
        var active = g_appState && Array.isArray(g_appState.active_side_panels) ? g_appState.active_side_panels : null;
        if (active) {
            PANEL_NAMES.forEach(function (name) {
                View.panels[name] = active.indexOf(name) >= 0;
            });
        }
        View.quick = !!(g_appState && g_appState.quick_view_enabled);
        View.apply();
    },

    apply: function () {
        var body = $(document.body);
        PANEL_NAMES.forEach(function (name) {
            body.toggleClass('hide-' + name, !View.panels[name]);
        });
        body.toggleClass('quick', View.quick);
        $('.tb-quick').toggleClass('active', View.quick);
    },

    togglePanel: function (name) {
        View.panels[name] = !View.panels[name];
        View.apply();
        View.postPanels();
    },

    activePanels: function () {
        return PANEL_NAMES.filter(function (name) {
            return View.panels[name];
        });
    },

    postPanels: function () {
        Ui.post.apply(null, ['qn_active_side_panels'].concat(View.activePanels()));
    },

    setQuick: function (quick) {
        View.quick = quick;
        View.apply();
        Ui.post('qn_quick_mode', quick ? '1' : '0');
    }
};

var Menus = {
    build: function () {
        var idle = function () {
            return !g_algManager.run.running;
        };
        Ui.menuBar($('#menu_panel').empty().append('<div class="menubar"></div>').find('.menubar'), [
            { id: 'file', label: _OT('File'), items: function () {
                return [
                    { label: _OT('New'), shortcut: 'Ctrl+N', action: g_docManager.askNew },
                    { label: _OT('Open\u2026'), shortcut: 'Ctrl+O', action: g_docManager.askOpen },
                    { label: _OT('Save'), shortcut: 'Ctrl+S', action: function () { g_docManager.save(); } },
                    { label: _OT('Save as\u2026'), shortcut: 'Ctrl+Shift+S', action: function () { g_docManager.saveAs(); } },
                    { separator: true },
                    { label: _OT('Options\u2026'), action: Options.open },
                    { separator: true },
                    { label: _OT('Exit'), action: g_appCommands.onClose }
                ];
            } },
            { id: 'edit', label: _OT('Edit'), items: function () {
                return [
                    { label: _OT('Undo'), shortcut: 'Ctrl+Z', action: Editor.undo, enabled: function () { return Editor.history.past.length > 0; } },
                    { label: _OT('Redo'), shortcut: 'Ctrl+Y', action: Editor.redo, enabled: function () { return Editor.history.future.length > 0; } },
                    { separator: true }
                ].concat(Tree.contextItems());
            } },
            { id: 'run', label: _OT('Run'), items: function () {
                return [
                    { label: _OT('Run'), shortcut: 'F5', action: g_algManager.launch },
                    { label: _OT('Stop'), shortcut: 'Esc', action: g_algManager.abort, enabled: function () { return g_algManager.run.running; } },
                    { separator: true },
                    { label: g_algManager.recording ? _OT('Stop recording') : _OT('Record'), action: g_algManager.toggleRecording, enabled: idle }
                ];
            } },
            { id: 'view', label: _OT('View'), items: function () {
                return [
                    { label: _OT('Blocks'), action: function () { View.togglePanel('blocks'); }, checked: function () { return View.panels.blocks; } },
                    { label: _OT('Properties'), action: function () { View.togglePanel('props'); }, checked: function () { return View.panels.props; } },
                    { label: _OT('Log'), action: function () { View.togglePanel('log'); }, checked: function () { return View.panels.log; } },
                    { separator: true },
                    { label: _OT('Quick view'), action: function () { View.setQuick(!View.quick); }, checked: function () { return View.quick; } }
                ];
            } },
            { id: 'help', label: _OT('Help'), items: function () {
                return [
                    { label: _OT('Introduction'), action: showIntro },
                    { label: _OT('Keyboard shortcuts'), action: Help.shortcuts },
                    { label: _OT('About'), action: Help.about }
                ];
            } }
        ]);
        Menus.toolbar();
    },

    toolbar: function () {
        var bar = $('<div class="toolbar" role="toolbar"></div>');
        var button = function (cls, icon, label, title, action) {
            var element = $('<button type="button" class="tb-button"></button>').addClass(cls).attr('title', title);
            element.append($('<span class="tb-icon"></span>').text(icon), $('<span class="tb-label"></span>').text(label));
            element.on('click', action);
            bar.append(element);
            return element;
        };
        button('tb-new', '+', _OT('New'), _OT('New') + ' (Ctrl+N)', g_docManager.askNew);
        button('tb-open', '\u2197', _OT('Open'), _OT('Open\u2026') + ' (Ctrl+O)', g_docManager.askOpen);
        button('tb-save', '\u2193', _OT('Save'), _OT('Save') + ' (Ctrl+S)', function () { g_docManager.save(); });
        bar.append('<span class="tb-sep"></span>');
        button('tb-undo', '\u21B6', '', _OT('Undo') + ' (Ctrl+Z)', Editor.undo);
        button('tb-redo', '\u21B7', '', _OT('Redo') + ' (Ctrl+Y)', Editor.redo);
        bar.append('<span class="tb-sep"></span>');
        button('tb-run', '\u25B6', _OT('Run'), _OT('Run') + ' (F5)', g_algManager.launch);
        button('tb-stop', '\u25A0', _OT('Stop'), _OT('Stop') + ' (Esc)', g_algManager.abort);
        button('tb-record', '\u25CF', _OT('Record'), _OT('Record your mouse and keyboard; press Escape twice to stop'), g_algManager.toggleRecording);
        bar.append('<span class="tb-grow"></span>');
        var language = $('<select class="tb-language"></select>').attr('title', _OT('Language'));
        Object.keys(g_enumCategoryLists.language || {}).forEach(function (code) {
            language.append($('<option></option>').attr('value', code).text(g_enumCategoryLists.language[code]));
        });
        language.val(Translator.effectiveLanguage(g_language));
        language.on('change', function () {
            Options.setLanguage(language.val());
        });
        bar.append(language);
        button('tb-options', '\u2699', '', _OT('Options\u2026'), Options.open);
        button('tb-quick', '\u25A3', '', _OT('Quick view'), function () { View.setQuick(!View.quick); });
        $('#menu_panel').append(bar);
        Menus.updateRunButtons();
    },

    updateRunButtons: function () {
        var running = g_algManager.run.running;
        $('.tb-stop').prop('disabled', !running);
        $('.tb-run').toggleClass('running', running);
        $('.tb-record').toggleClass('recording', g_algManager.recording)
            .prop('disabled', running)
            .find('.tb-label').text(g_algManager.recording ? _OT('Stop recording') : _OT('Record'));
        $(document.body).toggleClass('running', running).toggleClass('recording', g_algManager.recording);
        $('.tb-quick').toggleClass('active', View.quick);
        StatusBar.render();
    }
};

var Help = {
    shortcuts: function () {
        var rows = [
            ['Ctrl+N', _OT('New')], ['Ctrl+O', _OT('Open\u2026')], ['Ctrl+S', _OT('Save')], ['Ctrl+Shift+S', _OT('Save as\u2026')],
            ['Ctrl+Z', _OT('Undo')], ['Ctrl+Y', _OT('Redo')], ['Ctrl+C / Ctrl+X / Ctrl+V', _OT('Copy, cut, paste')],
            ['Delete', _OT('Delete')], ['\u2191 \u2193', _OT('Select the previous or next block')],
            ['\u2190 \u2192', _OT('Fold or unfold a block')], ['Alt+\u2191 / Alt+\u2193', _OT('Move the block up or down')],
            ['Enter', _OT('Edit the properties of the block')], ['F5', _OT('Run')], ['Esc', _OT('Stop')],
            ['Alt+F, Alt+E, Alt+R, Alt+V, Alt+H', _OT('Open a menu')]
        ];
        var table = $('<table class="shortcuts"></table>');
        rows.forEach(function (row) {
            table.append($('<tr></tr>').append($('<td></td>').append($('<kbd></kbd>').text(row[0])), $('<td></td>').text(row[1])));
        });
        Ui.dialog({ title: _OT('Keyboard shortcuts'), body: table, buttons: [{ label: _OT('OK'), primary: true }] });
    },

    about: function () {
        var body = $('<div class="about"></div>');
        body.append($('<h2></h2>').text(g_appName + ' ' + g_appVersion));
        body.append($('<p></p>').text(_OT('Build macros from blocks and let them work for you.')));
        var site = $('<a href="#"></a>').text(g_appWebsite);
        site.on('click', function (event) {
            event.preventDefault();
            Ui.post('qn_fake_href', g_appWebsite);
        });
        var mail = $('<a href="#"></a>').text(g_developerEmail);
        mail.on('click', function (event) {
            event.preventDefault();
            Ui.post('qn_fake_href', 'mailto:' + g_developerEmail);
        });
        body.append($('<p></p>').append(site), $('<p></p>').append(mail));
        Ui.dialog({ title: _OT('About'), body: body, buttons: [{ label: _OT('OK'), primary: true }] });
    }
};

// ===================================================================
// Options
// ===================================================================

var Options = {
    settings: null,
    form: null,
    pendingLanguage: null,
    afterLoad: null,

    open: function () {
        Options.afterLoad = Options.showForm;
        Ui.post('qn_request_options');
    },

    // The header's language switch saves the setting at once.
    setLanguage: function (code) {
        Options.afterLoad = function () {
            var settings = $.extend(true, {}, Options.settings);
            settings.language = code;
            Options.save(settings);
        };
        Ui.post('qn_request_options');
    },

    onSettings: function (settings) {
        Options.settings = settings && typeof settings === 'object' ? settings : {};
        var next = Options.afterLoad;
        Options.afterLoad = null;
        if (next) {
            next();
        }
    },

    save: function (settings) {
        Options.pendingLanguage = settings.language;
        Options.settings = settings;
        Ui.post('qn_save_options', JSON.stringify(settings));
    },

    onSaved: function (ok) {
        if (!ok) {
            Options.pendingLanguage = null;
            Ui.notify(_OT('The options could not be saved.'), 'error');
            return;
        }
        var language = Options.pendingLanguage;
        Options.pendingLanguage = null;
        if (language && language !== g_language) {
            Page.switchLanguage(language);
        }
        Ui.notify(_OT('Options saved'));
    },

    showForm: function () {
        var settings = $.extend(true, {}, Options.settings);
        var form = $('<div class="options-form"></div>');
        Object.keys(g_appSettings).forEach(function (name) {
            var schema = g_appSettings[name];
            var row = $('<div class="option"></div>');
            row.append($('<label class="option-label"></label>').text(schema[0]));
            var current = settings[name] !== undefined ? settings[name] : schema[2];
            if (schema[1] === 'language') {
                var select = $('<select class="opt-language"></select>');
                Object.keys(g_enumCategoryLists.language || {}).forEach(function (code) {
                    select.append($('<option></option>').attr('value', code).text(g_enumCategoryLists.language[code]));
                });
                select.val(Translator.effectiveLanguage(current));
                select.on('change', function () {
                    settings[name] = select.val();
                });
                row.append(select);
            } else if (schema[1] === 'induction') {
                var level = $.extend({}, schema[2], current);
                settings[name] = level;
                var range = $('<input type="range" class="opt-induction">').attr({ min: level.min, max: level.max, step: level.pitch || 1 }).val(level.value);
                var label = $('<div class="option-level"></div>');
                var show = function () {
                    var levels = (g_inductionSettings && g_inductionSettings.levels) || [];
                    label.text(range.val() + ' \u2014 ' + (levels[Number(range.val())] || ''));
                };
                range.on('input change', function () {
                    level.value = Number(range.val());
                    show();
                });
                show();
                row.append(range, label);
            }
            row.append($('<div class="option-description"></div>').text(schema[3] || ''));
            form.append(row);
        });
        Ui.dialog({
            title: _OT('Options'),
            body: form,
            buttons: [{ label: _OT('Save'), value: true, primary: true }, { label: _OT('Cancel'), value: false }],
            cancelValue: false,
            onClose: function (ok) {
                if (ok) {
                    Options.save(settings);
                }
            }
        });
    }
};

// ===================================================================
// The page as a whole
// ===================================================================

var Page = {
    build: function () {
        var content = $('#page_content').empty();
        var columns = $('<div class="columns"></div>').appendTo(content);
        Palette.build(columns);
        var center = $('<div class="center"></div>').appendTo(columns);
        Tree.build(center);
        Props.build(columns);
        Log.build(content);
        Page.renderAll();
    },

    renderAll: function () {
        $('html').attr('lang', Translator.effectiveLanguage(g_language)).attr('dir', Translator.isRightToLeft() ? 'rtl' : 'ltr');
        Menus.build();
        Palette.render();
        Tree.render();
        Props.render();
        Log.render();
        Commands.render();
        Editor.updateTitle();
        View.apply();
        Menus.updateRunButtons();
    },

    // The catalogue's texts were translated when the program's functions
    // ran: running them again gives the texts of the new language.
    switchLanguage: function (code) {
        g_language = code;
        initDependentData();
        initRecorderData();
        Page.renderAll();
    },

    onKeyDown: function (event) {
        var key = event.key;
        var ctrl = event.ctrlKey || event.metaKey;
        var editing = isEditable(event.target);
        if (key === 'F5' || (ctrl && (key === 'r' || key === 'R'))) {
            event.preventDefault();
            if (key === 'F5' && !Ui.topDialog()) {
                g_algManager.launch();
            }
            return;
        }
        if (Drag.active && key === 'Escape') {
            Drag.cancel();
            event.preventDefault();
            return;
        }
        if (Ui.topDialog()) {
            if (Ui.handleDialogKey(event)) {
                event.preventDefault();
                return;
            }
            if (key === 'Enter' && !$(event.target).is('textarea, button, select, .fd-list, .fd-path, .fd-name')) {
                event.preventDefault();
                Ui.topDialog().box.find('.ui-dialog-buttons .primary').first().trigger('click');
            }
            return;
        }
        if (Ui.isMenuOpen()) {
            return;
        }
        if (event.altKey && !ctrl) {
            var menu = { f: 'file', e: 'edit', r: 'run', v: 'view', h: 'help' }[key.toLowerCase()];
            if (menu) {
                event.preventDefault();
                $('.ui-menubar-item[data-menu="' + menu + '"]').trigger('click');
                return;
            }
        }
        if (ctrl) {
            var lower = key.toLowerCase();
            if (lower === 's' || lower === 'o' || lower === 'n') {
                event.preventDefault();
                if (editing) {
                    $(event.target).trigger('change');
                }
                if (lower === 's') {
                    if (event.shiftKey) {
                        g_docManager.saveAs();
                    } else {
                        g_docManager.save();
                    }
                } else if (lower === 'o') {
                    g_docManager.askOpen();
                } else {
                    g_docManager.askNew();
                }
                return;
            }
            if (editing) {
                return;
            }
            var action = { z: event.shiftKey ? Editor.redo : Editor.undo, y: Editor.redo, c: Editor.copy, x: Editor.cut, v: Editor.paste }[lower];
            if (action) {
                event.preventDefault();
                action();
            }
            return;
        }
        if (key === 'Escape') {
            if (editing) {
                event.target.blur();
                Tree.element.trigger('focus');
                return;
            }
            if (g_algManager.run.running) {
                event.preventDefault();
                g_algManager.abort();
            }
            return;
        }
        if (editing || $(event.target).closest('#palette').length && key !== 'Delete') {
            return;
        }
        Page.treeKey(event);
    },

    treeKey: function (event) {
        var id = Editor.selectedId;
        var node = id !== null ? Editor.node(id) : null;
        var handled = true;
        switch (event.key) {
        case 'ArrowDown':
            if (event.altKey) {
                Editor.moveBy(id, 1);
            } else {
                Tree.step(1);
            }
            break;
        case 'ArrowUp':
            if (event.altKey) {
                Editor.moveBy(id, -1);
            } else {
                Tree.step(-1);
            }
            break;
        case 'ArrowLeft':
            if (node && QnDoc.hasChildren(node.type) && !(node.ui && node.ui.collapsed)) {
                Editor.toggleCollapsed(id, true);
            } else if (node) {
                var entry = QnDoc.indexTree(Editor.root).get(id);
                if (entry.parent && entry.parent !== Editor.root) {
                    Editor.select(entry.parent.id, true);
                }
            }
            break;
        case 'ArrowRight':
            if (node && node.ui && node.ui.collapsed) {
                Editor.toggleCollapsed(id, false);
            }
            break;
        case 'Delete':
            if (node) {
                Editor.remove(id);
            }
            break;
        case 'Home':
            Tree.step(-1e9);
            break;
        case 'End':
            Tree.step(1e9);
            break;
        case 'Enter':
            if (node) {
                Props.element.find('input, select, textarea').first().trigger('focus');
            }
            break;
        default:
            handled = false;
        }
        if (handled) {
            event.preventDefault();
        }
    },

    start: function () {
        initDependentData();
        initRecorderData();
        View.init();
        Page.build();
        $(document).on('keydown', Page.onKeyDown);
        $(document).on('mousemove', Drag.onMove);
        $(document).on('mouseup', Drag.onUp);
        $(document).on('contextmenu', function (event) {
            event.preventDefault();
        });
        $('#tree').on('mousedown', '.block-head', function (event) {
            var block = $(this).closest('.block');
            var id = Number(block.attr('data-id'));
            Drag.begin(event, { id: id, label: blockName(block.attr('data-type')), color: blockColor(block.attr('data-type')) });
        });
        Ui.post('qn_app_ready');
    }
};

// ===================================================================
// The objects the program calls
// ===================================================================

var g_docManager = {
    pendingSave: null,

    // Runs `proceed` once unsaved changes are saved or dropped; nothing on cancel.
    confirmDiscard: function (proceed) {
        if (!Editor.dirty) {
            proceed();
            return;
        }
        Ui.dialog({
            title: _OT('Unsaved changes'),
            body: $('<div></div>').text(_OT('The macro has changes that are not saved. Save them first?')),
            buttons: [
                { label: _OT('Save'), value: 'save', primary: true },
                { label: _OT('Discard'), value: 'discard', danger: true },
                { label: _OT('Cancel'), value: null }
            ],
            cancelValue: null,
            onClose: function (choice) {
                if (choice === 'save') {
                    g_docManager.save(proceed);
                } else if (choice === 'discard') {
                    proceed();
                }
            }
        });
    },

    askNew: function () {
        g_docManager.confirmDiscard(function () {
            Ui.post('qn_file_new');
            g_docManager.newFile();
        });
    },

    askOpen: function () {
        g_docManager.confirmDiscard(function () {
            FileDialog.open({
                title: _OT('Open macro'), mode: 'open', extensions: [g_documentExtension.replace(/^\./, '')],
                folder: Editor.currentPath ? QnDoc.folderOf(Editor.currentPath) : '/',
                onAccept: function (path) {
                    Ui.post('qn_file_load', path);
                }
            });
        });
    },

    save: function (then) {
        if (!Editor.currentPath) {
            g_docManager.saveAs(then);
            return;
        }
        g_docManager.saveTo(Editor.currentPath, then);
    },

    saveAs: function (then) {
        FileDialog.open({
            title: _OT('Save macro'), mode: 'save', extensions: [g_documentExtension.replace(/^\./, '')],
            name: Editor.currentPath ? QnDoc.fileName(Editor.currentPath) : _OT('macro') + g_documentExtension,
            folder: Editor.currentPath ? QnDoc.folderOf(Editor.currentPath) : '/',
            onAccept: function (path) {
                g_docManager.saveTo(path, then);
            }
        });
    },

    saveTo: function (path, then) {
        g_docManager.pendingSave = { path: path, then: then || null, snapshot: Editor.snapshot() };
        Ui.post('qn_file_save', path, QnDoc.serialize(Editor.root));
    },

    newFile: function () {
        Editor.replaceDocument(QnDoc.newDocument(), '');
    },

    onFileLoaded: function (path, text) {
        var result = QnDoc.parseDocument(text);
        if (result.error) {
            var reason = result.error === 'empty' ? _OT('The file is empty or cannot be read.')
                : (result.error === 'type' ? _OTf('The file holds an unknown block type: {0}', result.detail)
                    : _OT('The file is not a macro document.'));
            Ui.message(_OT('Cannot open the file'), Ui.escapeHtml(path) + '<br><br>' + Ui.escapeHtml(reason));
            return;
        }
        Editor.replaceDocument(result.root, String(path));
        Log.separator(_OTf('Opened {0}', QnDoc.fileName(path)));
    },

    onFileSaved: function (path, error) {
        var pending = g_docManager.pendingSave;
        g_docManager.pendingSave = null;
        if (error !== undefined) {
            Ui.message(_OT('Cannot save the file'), Translator.translateSaveError(error));
            return;
        }
        Editor.currentPath = String(path);
        // Edits made while the save was on its way stay unsaved.
        Editor.setDirty(!!(pending && pending.snapshot !== Editor.snapshot()));
        Ui.notify(_OTf('Saved {0}', QnDoc.fileName(path)));
        if (pending && pending.then) {
            pending.then();
        }
    },

    onDirectoryRead: function (entries, folder, ok) {
        FileDialog.onRead(Array.isArray(entries) ? entries : [], String(folder), ok !== false);
    },

    onFileDialogContext: function (context) {
        FileDialog.onContext(context);
    }
};

var docManagerSettings = {
    loadFileFunc: function (path) {
        Ui.post('qn_file_load', path);
    }
};

var g_appCommands = {
    onClose: function () {
        g_docManager.confirmDiscard(function () {
            View.postPanels();
            Ui.post('qn_close_win');
        });
    }
};

var g_algManager = {
    run: new QnDoc.RunState(),
    launched: null,
    recording: false,
    recordContext: '',

    launch: function () {
        var text = QnDoc.serialize(Editor.root);
        var step = g_algManager.run.requestLaunch(text);
        if (step.abortFirst) {
            Ui.post('qn_exec_abort', 'true');
            return;
        }
        g_algManager.started(text);
        Ui.post('qn_launch', text);
    },

    started: function (text) {
        g_algManager.launched = JSON.parse(text);
        Commands.clear();
        Log.separator(_OTf('Run started at {0}', QnDoc.formatTimestamp(new Date()).slice(11, 19)));
        Menus.updateRunButtons();
    },

    abort: function () {
        if (g_algManager.run.requestAbort()) {
            Ui.post('qn_exec_abort', 'false');
        }
    },

    onLaunchEnd: function (noCommands, abortFlag) {
        var abortAnswer = abortFlag !== undefined;
        var step = g_algManager.run.onLaunchEnd(abortAnswer, abortFlag);
        if (step.ended) {
            Commands.clear();
            Log.separator(_OT('Run ended'));
        }
        if (step.launch !== null) {
            g_algManager.started(step.launch);
            Ui.post('qn_launch', step.launch);
        }
        Menus.updateRunButtons();
    },

    echoMessage: function (text, id, level) {
        // An echo block's text is JSON (a string keeps its quotes); the
        // engine's own messages are plain English.
        var shown = /^"/.test(String(text)) ? QnDoc.echoText(text) : Translator.translateEngineMessage(text);
        Log.add(String(shown).replace(/\n$/, ''), Number(id) || 0, level);
        if (id) {
            Tree.flash(id, level);
        }
    },

    onPassCommandBlock: function (id) {
        Commands.add(Number(id));
    },

    setCommandsEnabled: function (enabled, id) {
        Commands.busyId = enabled ? null : Number(id);
        Commands.render();
    },

    onCommandExecFinished: function (id, message) {
        if (message !== undefined) {
            Log.add(String(message), Number(id) || 0, 'Warning');
            if (message === _OT('Previous command not finished')) {
                return;
            }
        }
        Commands.busyId = null;
        Commands.render();
    },

    toggleRecording: function () {
        if (g_algManager.recording) {
            // From the click handler: the program drops this click's press.
            Ui.post('qn_record_stop');
            return;
        }
        if (g_algManager.run.running) {
            return;
        }
        g_algManager.recording = true;
        g_algManager.recordContext = Editor.selectedId !== null ? String(Editor.selectedId) : '';
        Ui.post('qn_record', g_algManager.recordContext);
        Ui.notify(_OT('Recording: press Escape twice or click Stop recording to finish.'));
        Menus.updateRunButtons();
    },

    onRecordFinished: function (json, context) {
        if (!g_algManager.recording) {
            return;
        }
        g_algManager.recording = false;
        Menus.updateRunButtons();
        var result = QnDoc.importRecording(json, new QnDoc.IdAllocator(Editor.root));
        if (result.error) {
            Ui.notify(_OT('The recording could not be read.'), 'error');
            return;
        }
        if (!result.blocks.length) {
            Ui.notify(_OT('Nothing was recorded.'));
            return;
        }
        var after = context !== undefined ? QnDoc.indexTree(Editor.root).get(Number(context)) : null;
        var point = after && after.parent ? { parent: after.parent, index: after.index + 1 }
            : { parent: Editor.root, index: Editor.root.children.length };
        Editor.insert(result.blocks, point);
        Ui.notify(_OTf('{0} recorded blocks added', result.blocks.length));
    },

    _setOptionsInfo: function (settings) {
        Options.onSettings(settings);
    },

    onOptionsSaveEnded: function (ok) {
        Options.onSaved(ok === true);
    }
};

var g_propsIO = {
    capture: {
        pendingLoad: {},

        start: function (id, key, mode, delay) {
            var hints = {
                screenshot: _OT('Drag a rectangle around the image. Escape cancels.'),
                lasso: _OT('Draw around the image with the mouse. Escape cancels.'),
                click: _OT('Click the object to capture. Escape cancels.'),
                motion: _OT('Drag a rectangle over the area to watch, then work; press Escape when done.')
            };
            Ui.post('qn_capture_area', controlName(id, key), mode, hints[mode], Math.max(0, Math.round(delay || 0)));
        },

        load: function (id, key) {
            FileDialog.open({
                title: _OT('Load image'), mode: 'open', extensions: IMAGE_EXTENSIONS, folder: '/',
                onAccept: function (path) {
                    var target = controlName(id, key);
                    g_propsIO.capture.pendingLoad[target] = path;
                    Ui.post('qn_load_image', path, target);
                }
            });
        },

        save: function (dataUrl) {
            var match = /^data:image\/([A-Za-z]+)\s*;\s*base64\s*,\s*(.*)$/.exec(String(dataUrl));
            if (!match) {
                return;
            }
            FileDialog.open({
                title: _OT('Save image'), mode: 'save', extensions: [match[1].toLowerCase()], name: 'image.' + match[1].toLowerCase(),
                folder: '/',
                onAccept: function (path) {
                    Ui.post('qn_save_image', path, match[2]);
                }
            });
        },

        _onImageSaved: function (error) {
            if (error !== undefined) {
                Ui.message(_OT('Cannot save the image'), Ui.escapeHtml(Translator.translateMarkers(error)));
                return;
            }
            Ui.notify(_OT('Image saved'));
        },

        _onImageLoaded: function (target, base64) {
            var path = g_propsIO.capture.pendingLoad[target];
            delete g_propsIO.capture.pendingLoad[target];
            var control = parseControlName(target);
            if (!base64) {
                Ui.notify(_OT('The image could not be read.'), 'error');
                return;
            }
            if (control) {
                Editor.setLiteral(control.id, control.key, 'data:image/' + QnDoc.extensionOf(path || 'x.png') + ';base64,' + base64);
            }
        }
    },

    position: {
        pick: function (id, key) {
            Ui.post('qn_click_to_position', controlName(id, key), _OT('Click the point on the screen.'));
        },

        _setControlData: function (target, xy) {
            var control = parseControlName(target);
            if (control && Array.isArray(xy)) {
                Editor.setLiteral(control.id, control.key, [Number(xy[0]), Number(xy[1])]);
            }
        }
    },

    keycode: {
        record: function (id, key, button) {
            button.text(_OT('Press a key\u2026')).addClass('waiting');
            Ui.post('qn_keycode_press', controlName(id, key));
        },

        _setControlData: function (target, keyName) {
            var control = parseControlName(target);
            var node = control ? Editor.node(control.id) : null;
            if (!node) {
                return;
            }
            if (QnDoc.paramType(node.type, control.key) === 'keycommand') {
                var value = node.props[control.key];
                var keys = QnDoc.isLiteral(value) && Array.isArray(value[0]) ? value[0] : [];
                if (keys.indexOf(keyName) < 0) {
                    Editor.setLiteral(control.id, control.key, keys.concat([keyName]));
                } else {
                    Props.render();
                }
            } else {
                Editor.setLiteral(control.id, control.key, String(keyName));
                Props.render();
            }
        }
    },

    timestamp: {
        _setNow: function (target, time) {
            var control = parseControlName(target);
            if (control) {
                Editor.setLiteral(control.id, control.key, String(time));
            }
        }
    }
};

var logicBlock = {
    onReceiveImageBase64: function (target, base64, extension) {
        var control = parseControlName(target);
        if (!base64) {
            Ui.notify(_OT('Nothing was captured.'));
            return;
        }
        if (control) {
            var format = String(extension || '.png').replace(/^\./, '').toLowerCase() || 'png';
            Editor.setLiteral(control.id, control.key, 'data:image/' + format + ';base64,' + base64);
        }
    }
};

var g_pdb = {
    request: function (id) {
        Ui.post('qn_pdb_view', id, JSON.stringify({ left: 2, right: 2, range: 2 }));
    },

    _onView: function (id, result) {
        var area = $('#props .pdb-result');
        if (result === null || result === undefined) {
            area.text(_OT('No stored results for this block.'));
            return;
        }
        area.text(JSON.stringify(result));
    }
};

function showIntro() {
    var body = $('<div class="intro"></div>');
    body.append($('<p></p>').text(_OT('Build a macro from blocks: drag them from the palette on the left into the macro, or double-click them.')));
    body.append($('<p></p>').text(_OT('Select a block to edit its properties on the right. A property can take the result of another block.')));
    body.append($('<p></p>').text(_OT('Press F5 to run the macro and Escape to stop it. Messages appear in the log below.')));
    body.append($('<p></p>').text(_OT('Record turns your own mouse and keyboard actions into blocks.')));
    var again = $('<input type="checkbox" class="intro-hide">');
    body.append($('<label class="check"></label>').append(again, $('<span></span>').text(_OT('Do not show this again'))));
    Ui.dialog({
        title: _OTf('Welcome to {0}', g_appName),
        body: body,
        buttons: [{ label: _OT('Start'), value: true, primary: true }],
        cancelValue: true,
        onClose: function () {
            if (again.prop('checked')) {
                Ui.post('qn_disable_intro');
            }
        }
    });
}

// The window now has the size of the other view; the page already
// switched its own layout when it asked.
function correctBlockPositions() {
    View.apply();
    Tree.render();
    Tree.markSelection(true);
}

$(function () {
    Page.start();
});
