// The file dialog over the program's folder listings.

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
        // A path typed or pasted is the quickest way to a file, in both modes.
        name.trigger('focus');
        if (options.mode === 'save') {
            name.get(0).select();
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
            row.append($('<span class="fd-n"></span>').text(FileDialog.shownName(entry, folder)));
            row.append($('<span></span>').text(FileDialog.typeName(entry)));
            row.append($('<span></span>').text(entry.size));
            row.append($('<span></span>').text(entry.date));
            state.list.append(row);
        });
        state.selected = -1;
    },

    // A drive is shown as the path it is mounted at (the root as "/",
    // which the program names "//"), a folder with its "/".
    shownName: function (entry, folder) {
        if (folder === '') {
            return entry.name === '//' ? '/' : entry.name;
        }
        return entry.folder ? entry.name + '/' : entry.name;
    },

    // The type column: the program's own documents by name (the desktop has
    // none for them), folders translated, else the desktop's name.
    typeName: function (entry) {
        if (entry.folder) {
            return entry.type === '<DIR>' ? _OT('Folder') : entry.type;
        }
        if ('.' + QnDoc.extensionOf(entry.name) === g_documentExtension.toLowerCase()) {
            return _OT('Macro document');
        }
        return entry.type;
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
