// The property panel of the selected block.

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

    // The panel's width in pixels once the person has dragged its
    // splitter; null for the width of its styles.
    width: null,
    MIN_WIDTH: 220,
    // What the splitter leaves to the panels beside it.
    MIN_REST: 320,

    build: function (container) {
        var splitter = $('<div class="props-splitter"></div>').attr('title', _OT('Drag to widen the properties'))
            .appendTo(container);
        splitter.on('mousedown', function (event) {
            Props.dragWidth(event, splitter, container);
        });
        Props.element = $('<div id="props" class="side-panel" data-panel="props"></div>').appendTo(container);
        // What is typed is in the document already; leaving the field or
        // Enter ends its edit, the next keystroke starts another undo step.
        Props.element.on('change focusout', Editor.endTyping);
        // A field commits when it is left, and the panel is drawn again: Tab
        // commits first and then moves on in the new panel, so typing goes
        // from field to field without losing the focus.
        Props.element.on('keydown', 'input, select, textarea, button, .code-text', function (event) {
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

    dragWidth: function (event, splitter, container) {
        if (event.button !== 0) {
            return;
        }
        event.preventDefault();
        splitter.addClass('dragging');
        var move = function (moved) {
            var box = container.get(0).getBoundingClientRect();
            var width = Translator.isRightToLeft() ? moved.clientX - box.left : box.right - moved.clientX;
            Props.width = Math.round(Math.max(Props.MIN_WIDTH, Math.min(width, box.width - Props.MIN_REST)));
            Props.element.css('width', Props.width + 'px');
        };
        var up = function () {
            splitter.removeClass('dragging');
            document.removeEventListener('mousemove', move, true);
            document.removeEventListener('mouseup', up, true);
        };
        document.addEventListener('mousemove', move, true);
        document.addEventListener('mouseup', up, true);
    },

    focusables: function () {
        return Props.element.find('input, select, textarea, button, .code-text').filter(':visible:not(:disabled)');
    },

    render: function () {
        if (!Props.element) {
            return;
        }
        var focusedKey = $(document.activeElement).closest('.prop').attr('data-key');
        CodeArea.destroyIn(Props.element);
        Props.element.empty().removeClass('holds-code');
        if (Props.width !== null) {
            Props.element.css('width', Props.width + 'px');
        }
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
        Props.element.toggleClass('holds-code', Props.element.find('.code-area').length > 0);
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
        onPicked(select, function () {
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
