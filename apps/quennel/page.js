// The page as a whole: its layout, its keys, and its start.

var Page = {
    build: function () {
        var content = $('#page_content').empty();
        var columns = $('<div class="columns"></div>').appendTo(content);
        Palette.build(columns);
        var center = $('<div class="center"></div>').appendTo(columns);
        Tree.build(center);
        // Ui.notify's notices, at the foot of the tree's column.
        $('<div id="ui_notices" aria-live="polite"></div>').appendTo(center);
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
        var editing = Ui.isEditable(event.target);
        if (key === 'F5' || (ctrl && (key === 'r' || key === 'R'))) {
            event.preventDefault();
            if (key === 'F5' && !Ui.topDialog()) {
                g_algManager.launch();
            }
            return;
        }
        // A key the code editor took (its search, its brackets, its
        // history) is its own: the page's keys do not lie over it. Escape
        // in the search's field closes the search and takes the field away
        // with it, out of the code editor.
        if (event.isDefaultPrevented() && $(event.target).closest('.cm-editor, .cm-textfield').length) {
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
            } else if (ctrl && editing) {
                Page.fieldHistoryKey(event, key.toLowerCase());
            }
            return;
        }
        if (Ui.isMenuOpen()) {
            // A menu whose items are all off has none to take the key.
            if (key === 'Escape') {
                event.preventDefault();
                Ui.closeMenus();
            }
            return;
        }
        if (event.altKey && !ctrl) {
            var menu = Menus.byAccessKey(key);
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
                Page.fieldHistoryKey(event, lower);
                return;
            }
            var action = { z: event.shiftKey ? Editor.redo : Editor.undo, y: Editor.redo, c: Editor.copy, x: Editor.cut, v: Editor.paste }[lower];
            if (action) {
                event.preventDefault();
                action();
            }
            return;
        }
        // A running macro is stopped by the program, which sees a person's
        // Escape wherever the focus is and tells it from the keys that the
        // macro itself taps; the page cannot, so it leaves the stop to it.
        if (key === 'Escape') {
            if (editing) {
                event.target.blur();
                Tree.element.trigger('focus');
            }
            return;
        }
        if (editing || $(event.target).closest('#palette').length && key !== 'Delete') {
            return;
        }
        Page.treeKey(event);
    },

    // Undo and redo inside a text field are the field's own, as in a text
    // editor: WebKitGTK binds no key to them, so the page runs them. A list
    // or a check box has no typing to undo.
    // The code editor keeps a history of its own, and its keys run it.
    fieldHistoryKey: function (event, lower) {
        if ($(event.target).closest('.cm-editor').length) {
            return;
        }
        var command = lower === 'y' || (lower === 'z' && event.shiftKey) ? 'redo' : lower === 'z' ? 'undo' : null;
        var typedInto = $(event.target).is('textarea, input:not([type]), input[type="text"], input[type="search"]') || event.target.isContentEditable;
        if (command && typedInto && !event.altKey) {
            event.preventDefault();
            document.execCommand(command);
        }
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
                // Of a choice, the one chosen: Tab then leaves the choice.
                Props.element.find('input, select, textarea').not(':radio:not(:checked)').first().trigger('focus');
            }
            break;
        default:
            handled = false;
        }
        if (handled) {
            event.preventDefault();
        }
    },

    // Until the start document is in, the page's parts are not laid out or
    // drawn: the first frame shows the editor with its document rather than
    // an empty editor drawn just before it.
    starting: true,
    SHOW_AFTER_MS: 1000,
    showTimer: null,

    // Shows the page's parts, once: with the start document, with an offer
    // in its place, or when neither has come in a while. The code editor's
    // script loads after that first frame.
    show: function () {
        if (!Page.starting) {
            return;
        }
        Page.starting = false;
        clearTimeout(Page.showTimer);
        document.documentElement.classList.remove('page-starting');
        Menus.fitToolbar();
        afterNextFrame('code-editor', function () {
            CodeArea.load();
        });
    },

    start: function () {
        Page.showTimer = setTimeout(Page.show, Page.SHOW_AFTER_MS);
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
        RecentFiles.load();
    }
};

document.documentElement.classList.add('page-starting');

// At once when the document is parsed: jQuery's ready waits a turn of the
// loop more, in which the browser lays the page out still empty.
document.addEventListener('DOMContentLoaded', Page.start);
