// Menus, toolbar, and the help dialogs.

var Menus = {
    build: function () {
        var idle = function () {
            return !g_algManager.run.running;
        };
        var menus = [
            { id: 'file', label: _OT('File'), english: 'File', items: function () {
                return [
                    { label: _OT('New'), shortcut: 'Ctrl+N', action: g_docManager.askNew },
                    { label: _OT('Open\u2026'), shortcut: 'Ctrl+O', action: g_docManager.askOpen },
                    { label: _OT('Save'), shortcut: 'Ctrl+S', action: function () { g_docManager.save(); } },
                    { label: _OT('Save as\u2026'), shortcut: 'Ctrl+Shift+S', action: function () { g_docManager.saveAs(); } },
                    { separator: true }
                ].concat(RecentFiles.menuItems(), [
                    { label: _OT('Options\u2026'), action: Options.open },
                    { separator: true },
                    { label: _OT('Exit'), action: g_appCommands.onClose }
                ]);
            } },
            { id: 'edit', label: _OT('Edit'), english: 'Edit', items: function () {
                return [
                    { label: _OT('Undo'), shortcut: 'Ctrl+Z', action: Editor.undo, enabled: function () { return Editor.history.past.length > 0; } },
                    { label: _OT('Redo'), shortcut: 'Ctrl+Y', action: Editor.redo, enabled: function () { return Editor.history.future.length > 0; } },
                    { separator: true }
                ].concat(Tree.contextItems());
            } },
            { id: 'run', label: _OT('Run'), english: 'Run', items: function () {
                return [
                    { label: _OT('Run'), shortcut: 'F5', action: g_algManager.launch, enabled: function () { return !g_algManager.recording; } },
                    { label: _OT('Stop'), shortcut: 'Esc', action: g_algManager.abort, enabled: function () { return g_algManager.run.running; } },
                    { separator: true },
                    { label: g_algManager.recording ? _OT('Stop recording') : _OT('Record'), action: g_algManager.toggleRecording, enabled: idle, pointerOnly: true }
                ];
            } },
            { id: 'view', label: _OT('View'), english: 'View', items: function () {
                return [
                    { label: _OT('Blocks'), action: function () { View.togglePanel('blocks'); }, checked: function () { return View.panels.blocks; } },
                    { label: _OT('Properties'), action: function () { View.togglePanel('props'); }, checked: function () { return View.panels.props; } },
                    { label: _OT('Log'), action: function () { View.togglePanel('log'); }, checked: function () { return View.panels.log; } },
                    { separator: true },
                    { label: _OT('Quick view'), action: function () { View.setQuick(!View.quick); }, checked: function () { return View.quick; } }
                ];
            } },
            { id: 'help', label: _OT('Help'), english: 'Help', items: function () {
                return [
                    { label: _OT('Introduction'), action: showIntro },
                    { label: _OT('Keyboard shortcuts'), action: Help.shortcuts },
                    { label: _OT('About'), action: Help.about }
                ];
            } }
        ];
        Menus.menus = Menus.withAccessKeys(menus);
        var row = $('<div class="menu-row"><div class="menubar"></div></div>');
        Ui.menuBar($('#menu_panel').empty().append(row).find('.menubar'), Menus.menus);
        Menus.toolbar();
    },

    menus: [],

    // Each menu opens with Alt and a letter of its own name, the first one
    // no menu before it took: Alt+D for "Datei", Alt+B for "Bearbeiten". A
    // name without such a letter (Chinese) takes its English one, shown
    // after it: "文件(F)".
    ACCESS_LETTER: /[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF\u0600-\u06FF]/,

    withAccessKeys: function (menus) {
        var taken = {};
        var pick = function (text) {
            for (var i = 0; i < text.length; ++i) {
                var letter = text.charAt(i).toLowerCase();
                if (Menus.ACCESS_LETTER.test(letter) && !taken[letter]) {
                    taken[letter] = true;
                    return i;
                }
            }
            return -1;
        };
        return menus.map(function (menu) {
            var at = pick(menu.label);
            if (at >= 0) {
                return $.extend({}, menu, { accessAt: at, accessKey: menu.label.charAt(at).toLowerCase() });
            }
            var english = pick(menu.english || '');
            var letter = english >= 0 ? menu.english.charAt(english) : '';
            return $.extend({}, menu, { accessAt: -1, accessKey: letter.toLowerCase(), accessShown: letter.toUpperCase() });
        });
    },

    // The menu (its id) that Alt and this key open, or null.
    byAccessKey: function (key) {
        var lower = String(key).toLowerCase();
        var menu = Menus.menus.filter(function (m) {
            return m.accessKey && m.accessKey === lower;
        })[0];
        return menu ? menu.id : null;
    },

    // "Alt+D, Alt+B, ..." for the help, in the menus' order.
    accessKeysText: function () {
        return Menus.menus.filter(function (m) {
            return m.accessKey;
        }).map(function (m) {
            return _OTkeys('Alt+') + m.accessKey.toUpperCase();
        }).join(', ');
    },

    toolbar: function () {
        var bar = $('<div class="toolbar" role="toolbar"></div>');
        // A click on the toolbar leaves the keyboard focus where it was, so
        // that the keys typed next (a Space, say) never press a toolbar
        // button. A button made for the pointer alone does nothing when a
        // key presses it, should it have the focus (Tab) all the same.
        var button = function (cls, icon, label, title, action, pointerOnly) {
            var element = $('<button type="button" class="tb-button"></button>').addClass(cls).attr('title', title);
            element.append($('<span class="tb-icon"></span>').text(icon), $('<span class="tb-label"></span>').text(label));
            var pressed = false;
            element.on('mousedown', function (event) {
                pressed = event.button === 0;
                event.preventDefault();
            });
            element.on('mouseleave', function () {
                pressed = false;
            });
            element.on('click', function (event) {
                var byPointer = pressed;
                pressed = false;
                if (pointerOnly && !byPointer) {
                    return;
                }
                // The field being edited keeps the focus: what it holds
                // counts before the button acts, as when it is left.
                var active = document.activeElement;
                if (active && Ui.isEditable(active)) {
                    $(active).trigger('change');
                }
                action(event);
            });
            bar.append(element);
            return element;
        };
        button('tb-new', '+', _OT('New'), _OT('New') + ' (' + _OTkeys('Ctrl+N') + ')', g_docManager.askNew);
        button('tb-open', '\u2197', _OT('Open'), _OT('Open\u2026') + ' (' + _OTkeys('Ctrl+O') + ')', g_docManager.askOpen);
        button('tb-save', '\u2193', _OT('Save'), _OT('Save') + ' (' + _OTkeys('Ctrl+S') + ')', function () { g_docManager.save(); });
        bar.append('<span class="tb-sep"></span>');
        button('tb-undo', '\u21B6', '', _OT('Undo') + ' (' + _OTkeys('Ctrl+Z') + ')', Editor.undo);
        button('tb-redo', '\u21B7', '', _OT('Redo') + ' (' + _OTkeys('Ctrl+Y') + ')', Editor.redo);
        bar.append('<span class="tb-sep"></span>');
        button('tb-run', '\u25B6', _OT('Run'), _OT('Run') + ' (F5)', g_algManager.launch);
        button('tb-stop', '\u25A0', _OT('Stop'), _OT('Stop') + ' (' + _OTkeys('Esc') + ')', g_algManager.abort);
        // Only the pointer starts and stops a recording from here; keys end
        // it with two Escapes, which the program sees.
        button('tb-record', '\u25CF', _OT('Record'), _OT('Record your mouse and keyboard; press Escape twice to stop'), g_algManager.toggleRecording, true);
        bar.append('<span class="tb-grow"></span>');
        var language = $('<select class="tb-language"></select>').attr('title', _OT('Language'));
        Object.keys(g_enumCategoryLists.language || {}).forEach(function (code) {
            language.append($('<option></option>').attr('value', code).text(g_enumCategoryLists.language[code]));
        });
        language.val(Translator.effectiveLanguage(g_language));
        language.on('change', function () {
            // The list gives the keyboard back once a language is chosen.
            language.trigger('blur');
            Options.setLanguage(language.val());
        });
        // The language stands at the end of the menus' row, which has room
        // for it: the toolbar keeps its width for its buttons' names.
        $('#menu_panel .menu-row').append(language);
        button('tb-options', '\u2699', '', _OT('Options\u2026'), Options.open);
        button('tb-quick', '\u25A3', '', _OT('Quick view'), function () { View.setQuick(!View.quick); });
        $('#menu_panel').append(bar);
        Menus.updateRunButtons();
    },

    updateRunButtons: function () {
        var running = g_algManager.run.running;
        $('.tb-stop').prop('disabled', !running);
        // A run while recording would put the macro's own doing into the
        // recording, as a recording while running would.
        $('.tb-run').toggleClass('running', running).prop('disabled', g_algManager.recording);
        $('.tb-record').toggleClass('recording', g_algManager.recording)
            .prop('disabled', running)
            .find('.tb-label').text(g_algManager.recording ? _OT('Stop recording') : _OT('Record'));
        $(document.body).toggleClass('running', running).toggleClass('recording', g_algManager.recording);
        $('.tb-quick').toggleClass('active', View.quick);
        Menus.fitToolbar();
        StatusBar.render();
    },

    // Labels that do not fit in the window's width go, leaving the icons
    // (each button keeps its name as a tooltip): no button is pushed off.
    fitToolbar: function () {
        var bar = $('.toolbar');
        if (!bar.length) {
            return;
        }
        bar.removeClass('compact');
        var element = bar.get(0);
        if (element.clientWidth > 0 && element.scrollWidth > element.clientWidth) {
            bar.addClass('compact');
        }
    }
};

$(window).on('resize', function () {
    Menus.fitToolbar();
});

var Help = {
    shortcuts: function () {
        var rows = [
            ['Ctrl+N', _OT('New')], ['Ctrl+O', _OT('Open\u2026')], ['Ctrl+S', _OT('Save')], ['Ctrl+Shift+S', _OT('Save as\u2026')],
            ['Ctrl+Z', _OT('Undo')], ['Ctrl+Y', _OT('Redo')], ['Ctrl+C / Ctrl+X / Ctrl+V', _OT('Copy, cut, paste')],
            ['Delete', _OT('Delete')], ['\u2191 \u2193', _OT('Select the previous or next block')],
            ['\u2190 \u2192', _OT('Fold or unfold a block')], ['Alt+\u2191 / Alt+\u2193', _OT('Move the block up or down')],
            ['Enter', _OT('Edit the properties of the block')], ['F5', _OT('Run')], ['Esc', _OT('Stop')]
        ].map(function (row) {
            return [_OTkeys(row[0]), row[1]];
        }).concat([[Menus.accessKeysText(), _OT('Open a menu')]]);
        var table = $('<table class="shortcuts"></table>');
        rows.forEach(function (row) {
            table.append($('<tr></tr>').append($('<td></td>').append($('<kbd></kbd>').text(row[0])), $('<td></td>').text(row[1])));
        });
        Ui.dialog({ title: _OT('Keyboard shortcuts'), body: table, buttons: [{ label: _OT('OK'), primary: true }] });
    },

    about: function () {
        var body = $('<div class="about"></div>');
        body.append($('<h2></h2>').text(PRODUCT_NAME + ' ' + g_appVersion));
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
