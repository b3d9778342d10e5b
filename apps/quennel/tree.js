// The block tree, and the short texts that describe values in it.

// A script's first line, as much of it as a block's line can show, found
// without splitting the whole script: the line is drawn again at every
// keystroke, whatever the script's length.
function firstLine(text) {
    var end = text.indexOf('\n');
    return text.slice(0, Math.min(end < 0 ? text.length : end, 200));
}

// What the tree says while it has no block: behind the offer of a kept
// copy it names what the status bar counts, the copy's blocks.
function emptyTreeNote() {
    if (Editor.offered) {
        return _OTf('The kept copy offered holds {0}. Restore it to edit them.',
            _OTn(Editor.offered.count, '{0} block', '{0} blocks', Editor.offered.count));
    }
    return _OT('Drag blocks from the palette here, or double-click them.');
}

// As much of a value's JSON as a block's line shows (`limit` characters
// and a little more), made without writing out the rest: a message of
// megabytes is described at every key typed into it.
function shortJson(value, limit) {
    if (typeof value === 'string') {
        return JSON.stringify(value.length > limit ? value.slice(0, limit) : value);
    }
    if (!value || typeof value !== 'object') {
        return JSON.stringify(value);
    }
    var array = Array.isArray(value);
    var keys = array ? null : Object.keys(value);
    var count = array ? value.length : keys.length;
    var text = array ? '[' : '{';
    for (var i = 0; i < count && text.length <= limit; ++i) {
        var item = array ? value[i] : value[keys[i]];
        text += (i ? ',' : '') + (array ? '' : JSON.stringify(keys[i]) + ':') +
            (array ? (QnDoc.numberTextOf(value, i) || shortJson(item, limit - text.length))
                : (QnDoc.numberTextOf(value, keys[i]) || shortJson(item, limit - text.length)));
    }
    return text.length > limit ? text : text + (array ? ']' : '}');
}

// The most of a text a block's line shows.
var SUMMARY_LENGTH = 60;

var Describe = {
    link: function (id) {
        var source = Editor.node(id);
        return '\u21D0 #' + id + (source ? ' ' + blockName(source.type) : ' ?');
    },

    // `exact`: the text the number was read from, when it still holds it.
    literal: function (type, value, key, exact) {
        if (typeof value === 'number' && exact) {
            return key === 'duration' ? _OTf('{0} s', writtenNumberText(exact)) : writtenNumberText(exact);
        }
        switch (type) {
        case 'position': case 'offset':
            return Array.isArray(value) ? '(' + numberListText(value.slice(0, 2)) + ')' : '';
        case 'number':
            if (key === 'duration') {
                return _OTf('{0} s', numberText(shownDuration(value)));
            }
            return numberText(value) + (key === 'count' ? '\u00D7' : '');
        case 'boolean':
            return value ? '\u2713 ' : '\u2717';
        case 'keycommand':
            return Array.isArray(value) ? value.join('+') : '';
        case 'script':
            // Code being typed into knows its first line without the rest.
            return value && value.type ? scriptKindName(value.type) + ': ' +
                firstLine(typeof value.firstLine === 'function' ? value.firstLine() : String(value.content || '')) : '';
        case 'capture':
            return '';
        case 'variant':
            // A constant's value: the pair's first element.
            return Describe.value(value);
        case 'text':
            return '\u201C' + String(value).slice(0, SUMMARY_LENGTH) + '\u201D';
        default:
            return typeof value === 'string' ? value.slice(0, SUMMARY_LENGTH) : shortJson(value, SUMMARY_LENGTH);
        }
    },

    // A value of any type; numbers as the number fields show them.
    value: function (value) {
        return typeof value === 'number' ? numberText(value) : shortJson(value, SUMMARY_LENGTH);
    },

    call: function (value) {
        if (!Array.isArray(value) || !QnDoc.isLink(value[0])) {
            return '';
        }
        var args = value.slice(1).map(function (arg) {
            return QnDoc.isLink(arg) ? '#' + arg[0] : Describe.value(arg[0]);
        });
        return '\u2192 ' + _OT('Function') + ' #' + value[0][0] + '(' + args.join(listSeparator()) + ')';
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
            } else if (QnDoc.isLiteral(value) && param.type === 'script' && value[0] && value[0].type) {
                // The kind in the page's language, the code isolated: a
                // command line reads left to right in every page.
                var kind = scriptKindName(value[0].type) + ': ';
                var code = Describe.literal(param.type, value[0], param.key).slice(kind.length);
                code = code.length > 60 ? code.slice(0, 57) + '\u2026' : code;
                parts.push('<span class="v-literal">' + Ui.escapeHtml(kind) + '<bdi dir="ltr">' + Ui.escapeHtml(code) + '</bdi></span>');
            } else if (QnDoc.isLiteral(value)) {
                var text = Describe.literal(param.type, value[0], param.key, QnDoc.numberTextOf(value, 0));
                if (text !== '') {
                    parts.push('<span class="v-literal" dir="auto">' + Ui.escapeHtml(text.length > 60 ? text.slice(0, 57) + '\u2026' : text) + '</span>');
                }
            }
        });
        return parts.join('<span class="v-sep"> \u00B7 </span>');
    }
};


// The colour a block flashes in when the run reports it, by level.
var FLASH_COLORS = { OK: '#64b5f6', Info: '#64b5f6', Warning: '#ffb74d', Fail: '#e57373', Fatal: '#e57373', Stopped: '#bdc1c6' };

var Tree = {
    element: null,
    elementsById: null,
    pendingFlashes: new Map(),

    build: function (container) {
        $('<style id="block-colors"></style>').text(blockColorRules()).appendTo('head');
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
        out.push('<div class="block ', blockColorClass(node.type), container ? ' container' : '', collapsed ? ' collapsed' : '',
            node.id === Tree.runningId ? ' running' : '',
            '" data-id="', node.id, '" data-type="', Ui.escapeHtml(node.type), '" role="treeitem">');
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
                Tree.listHtml(node.children.slice(slots.length), out);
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
        Tree.listHtml(node.children, out);
        out.push('</div>');
    },

    // A long list of blocks goes in chunks of about this many rows, each laid
    // out only when it comes near the sight. Rows, not blocks: a few
    // containers can hold thousands of rows, and a chunk of them would all
    // be laid out at once. Few enough to lay out fast, and the browser's cost
    // of such lazy boxes grows faster than their number, so one per block
    // made a long macro's opening grow with its square.
    CHUNK_ROWS: 60,
    // About the height of a row, for a chunk not laid out yet.
    ROW_HEIGHT: 36,

    // Rows of the tree by node while it is written.
    rows: null,

    // The rows `node` takes in the tree: its own line and, unless folded,
    // those of what it holds.
    rowsOf: function (node) {
        if (Tree.rows && Tree.rows.has(node)) {
            return Tree.rows.get(node);
        }
        var rows = 1;
        if (node.children && !(node.ui && node.ui.collapsed)) {
            for (var i = 0; i < node.children.length; ++i) {
                rows += Tree.rowsOf(node.children[i]);
            }
        }
        if (Tree.rows) {
            Tree.rows.set(node, rows);
        }
        return rows;
    },

    // The blocks of one list, in chunks when they take more rows than one.
    // With `pending`, chunks after the first `EAGER_CHUNKS` are only placed,
    // as high as their rows, and their blocks are kept in `pending` to be
    // written later.
    listHtml: function (nodes, out, pending) {
        var total = 0;
        nodes.forEach(function (child) {
            total += Tree.rowsOf(child);
        });
        if (total <= Tree.CHUNK_ROWS) {
            nodes.forEach(function (child) {
                Tree.blockHtml(child, out);
            });
            return;
        }
        var chunks = [];
        var chunk = null;
        nodes.forEach(function (child) {
            if (!chunk) {
                chunk = { nodes: [], rows: 0 };
                chunks.push(chunk);
            }
            chunk.nodes.push(child);
            chunk.rows += Tree.rowsOf(child);
            if (chunk.rows >= Tree.CHUNK_ROWS) {
                chunk = null;
            }
        });
        chunks.forEach(function (each, i) {
            var height = each.rows * Tree.ROW_HEIGHT;
            if (pending && i >= Tree.EAGER_CHUNKS) {
                out.push('<div class="tree-chunk tree-pending" data-chunk="', pending.length,
                    '" style="height: ', height, 'px; contain-intrinsic-size: auto ', height, 'px"></div>');
                pending.push(each.nodes);
                return;
            }
            out.push('<div class="tree-chunk" style="contain-intrinsic-size: auto ', height, 'px">');
            each.nodes.forEach(function (child) {
                Tree.blockHtml(child, out);
            });
            out.push('</div>');
        });
    },

    // The blocks directly in a children box, chunked or not.
    blocksIn: function (box) {
        Tree.writePending();
        return $(box).find('> .block, > .tree-chunk > .block');
    },

    // A macro just opened shows its first chunks at once; the others are
    // written in the moments after it is drawn, a slice at a time, so that
    // opening a long macro costs the browser what it shows first. Whatever
    // needs the whole tree before then (a lookup of a block, the arrow keys,
    // a drop) has the rest written first.
    EAGER_CHUNKS: 2,
    // Blocks of the chunks not written yet, by their data-chunk.
    pending: null,
    // What one slice of that writing may take, in ms.
    PENDING_SLICE: 8,

    // `opened`: the document was just opened, and is shown from its top.
    render: function (opened) {
        if (!Tree.element) {
            return;
        }
        // Reading the scroll position lays the page out: a tree never drawn
        // has none to keep, and the editor's first drawing is laid out with
        // its frame, while the program answers the page's first message.
        var drawn = Tree.element.get(0).hasChildNodes();
        var scroll = opened === true || !drawn ? 0 : Tree.element.scrollTop();
        var out = ['<div class="children root-children" data-parent="', Editor.root.id, '">'];
        // Behind the offer of a kept copy the tree shows none of the open
        // document's blocks: the window names the copy's document.
        var shown = Editor.offered ? [] : Editor.root.children;
        if (!shown.length) {
            out.push('<div class="empty-macro">', Ui.escapeHtml(emptyTreeNote()), '</div>');
        }
        var pending = opened === true ? [] : null;
        Tree.rows = new Map();
        Tree.listHtml(shown, out, pending);
        Tree.rows = null;
        out.push('</div>');
        Tree.pending = pending && pending.length ? pending : null;
        Tree.element.get(0).innerHTML = out.join('');
        Tree.elementsById = null;
        if (scroll || opened === true) {
            Tree.element.scrollTop(scroll);
        }
        if (Tree.pending) {
            afterNextFrame('tree-pending', Tree.writeSomePending);
        }
        Tree.markSelection(false);
        StatusBar.render();
    },

    writeSomePending: function () {
        var until = Date.now() + Tree.PENDING_SLICE;
        while (Tree.pending && Date.now() < until) {
            Tree.writeOnePending();
        }
        if (Tree.pending) {
            setTimeout(Tree.writeSomePending, 0);
        }
    },

    writePending: function () {
        while (Tree.pending) {
            Tree.writeOnePending();
        }
    },

    // Writes the first chunk still pending. A drawing of the tree since
    // forgets what this one left pending.
    writeOnePending: function () {
        var element = Tree.element.get(0).querySelector('.tree-pending');
        var nodes = element ? Tree.pending[Number(element.getAttribute('data-chunk'))] : null;
        if (!nodes) {
            Tree.pending = null;
            return;
        }
        var out = [];
        Tree.rows = new Map();
        nodes.forEach(function (child) {
            Tree.blockHtml(child, out);
        });
        Tree.rows = null;
        element.innerHTML = out.join('');
        element.classList.remove('tree-pending');
        element.style.height = '';
        Tree.elementsById = null;
        if (!element.parentNode.querySelector('.tree-pending')) {
            Tree.pending = null;
        }
    },

    // Draws block `id`'s line again after a change of its own properties
    // only; false when the tree does not show it.
    renderLine: function (id) {
        var block = Tree.blockElement(id);
        var node = Editor.node(id);
        var summary = block && node ? block.querySelector(':scope > .block-head > .block-summary') : null;
        if (!summary) {
            return false;
        }
        // Written only when it says something else: most keys in a script
        // leave its first line as it was, and a line written anew is laid
        // out and repainted, and the frame of that key then spans the page
        // from the tree to the field typed into.
        var html = Describe.summary(node);
        var shown = summary.qnHtml !== undefined ? summary.qnHtml : summary.innerHTML;
        if (shown !== html) {
            summary.innerHTML = html;
        }
        summary.qnHtml = html;
        return true;
    },

    markSelection: function (focus) {
        if (Editor.selectedId !== null) {
            Tree.writePending();
        }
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
            if (!Ui.isEditable(document.activeElement) && !Ui.topDialog()) {
                Tree.element.trigger('focus');
            }
        }
    },

    // The blocks in the order they are shown, for the arrow keys.
    visibleIds: function () {
        Tree.writePending();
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

    // A run reports block after block: the flashes wait for the next frame,
    // the newest per block, and are started together.
    flash: function (id, level) {
        Tree.pendingFlashes.set(Number(id), level);
        onNextFrame('flash', Tree.drawFlashes);
    },

    // Animations of their own: no class is taken away and put back, which
    // would need a layout of the whole tree to start again. A frame shows
    // the newest few: nobody follows thousands of blocks in one frame.
    FLASHES_PER_FRAME: 50,

    drawFlashes: function () {
        var skip = Tree.pendingFlashes.size - Tree.FLASHES_PER_FRAME;
        Tree.pendingFlashes.forEach(function (level, id) {
            if (skip-- > 0) {
                return;
            }
            var block = Tree.blockElement(id);
            var head = block && block.querySelector('.block-head');
            if (head && head.animate) {
                head.animate([{ boxShadow: '0 0 0 3px ' + (FLASH_COLORS[level] || FLASH_COLORS.Info) }, { boxShadow: 'none' }],
                    { duration: 900 });
            }
        });
        Tree.pendingFlashes.clear();
    },

    // The block a run is at, marked until another is or the run ends
    // (0); a redrawn tree marks it again.
    runningId: 0,

    markRunning: function (id) {
        var before = Tree.runningId && Tree.blockElement(Tree.runningId);
        if (before) {
            before.classList.remove('running');
        }
        Tree.runningId = id;
        var now = id && Tree.blockElement(id);
        if (now) {
            now.classList.add('running');
        }
    },

    // The element of block `id`, from a map of the drawn tree made when it
    // is first needed after a redraw; null when the tree does not show it.
    blockElement: function (id) {
        if (!Tree.elementsById) {
            Tree.elementsById = new Map();
            Tree.element.get(0).querySelectorAll('.block[data-id]').forEach(function (block) {
                Tree.elementsById.set(Number(block.getAttribute('data-id')), block);
            });
        }
        var block = Tree.elementsById.get(Number(id));
        if (!block && Tree.pending) {
            Tree.writePending();
            return Tree.blockElement(id);
        }
        return block && block.isConnected ? block : null;
    }
};
