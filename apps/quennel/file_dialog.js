// The file dialog over the program's folder listings.

var FileDialog = {
    current: null,
    // Whether names that start with a dot are listed: the system's own
    // hidden folders and files stay out of the way until asked for, for the
    // rest of the session.
    showHidden: false,

    // options: {title, mode: 'open'|'save', extensions: ['qnsc'], name, folder, onAccept(path)}
    open: function (options) {
        var body = $('<div class="fd"></div>');
        var places = $('<div class="fd-places" role="list"></div>');
        var bar = $('<div class="fd-bar"></div>');
        var up = $('<button type="button" class="ui-button small fd-up">\u2191</button>').attr('title', _OT('Up one folder'));
        // A path reads left to right in every language: in a right-to-left
        // page "/home/ana" would otherwise show as "home/ana/".
        var path = $('<input type="text" class="fd-path" dir="ltr">').attr('aria-label', _OT('Folder'));
        var hidden = $('<input type="checkbox" class="fd-hidden">').prop('checked', FileDialog.showHidden);
        bar.append(up, path, $('<label class="check fd-hidden-label"></label>').append(hidden, $('<span></span>').text(_OT('Hidden files'))));
        var list = $('<div class="fd-list" tabindex="0" role="listbox"></div>');
        var nameRow = $('<div class="fd-name-row"></div>');
        var name = $('<input type="text" class="fd-name" dir="auto">').val(options.name || '').attr('aria-label', _OT('File name'));
        nameRow.append($('<label></label>').text(_OT('File name')), name);
        var main = $('<div class="fd-main"></div>').append(bar, list, nameRow);
        body.append(places, main);
        // `asked`: the folder the list asked for last; a drive listing that
        // the list did not ask for fills the places' drives alone.
        var state = { options: options, folder: null, asked: null, listed: [], entries: [], list: list, path: path, name: name,
            places: places, drives: $('<div class="fd-drives" role="list"></div>'), selected: -1 };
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
        hidden.on('change', function () {
            FileDialog.showHidden = hidden.prop('checked');
            if (state.folder !== null) {
                FileDialog.show(state.listed, state.folder);
            }
        });
        Ui.post('qn_context_fd');
        Ui.post('qn_fill_fd', '');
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
        state.asked = folder;
        state.list.empty().append($('<div class="fd-loading"></div>').text(_OT('Reading folder\u2026')));
        Ui.post('qn_fill_fd', folder);
    },

    onContext: function (context) {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        state.places.empty();
        ((context && context.knownFolders) || []).forEach(function (path) {
            state.places.append(FileDialog.place(QnDoc.fileName(path) || path, path));
        });
        state.places.append(FileDialog.place(_OT('Drives'), '').addClass('fd-drives-head'), state.drives);
    },

    // A name or a path keeps its own reading order inside a right-to-left
    // page (<bdi>), and so its place in the line.
    place: function (label, path) {
        return $('<button type="button" class="fd-place" role="listitem"></button>')
            .attr('data-path', path).attr('title', path).append($('<bdi></bdi>').text(label));
    },

    // The mounted file systems under the places, each a way into itself.
    showDrives: function (entries) {
        var state = FileDialog.current;
        state.drives.empty();
        entries.forEach(function (entry) {
            var path = entry[0] === '//' ? '/' : entry[0];
            state.drives.append(FileDialog.place(path, path).addClass('fd-drive'));
        });
    },

    onRead: function (entries, folder, ok) {
        var state = FileDialog.current;
        if (!state) {
            return;
        }
        if (folder === '') {
            FileDialog.showDrives(entries);
            if (state.asked !== '') {
                return;
            }
        }
        state.listed = entries;
        state.folder = folder;
        state.path.val(folder);
        state.list.empty();
        if (!ok && !entries.length) {
            state.list.append($('<div class="fd-error"></div>').text(_OT('This folder cannot be opened.')));
        }
        FileDialog.show(entries, folder);
    },

    show: function (entries, folder) {
        var state = FileDialog.current;
        state.list.find('.fd-entry').remove();
        var extensions = state.options.extensions;
        state.entries = entries.filter(function (entry) {
            var isFolder = entry[2] === '' || folder === '';
            if (folder !== '' && !FileDialog.showHidden && /^\./.test(entry[0])) {
                return false;
            }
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
            // Each cell isolated: a name, "1 KB" or a date keeps its order
            // in a right-to-left page.
            row.append($('<span class="fd-n"></span>').append($('<bdi></bdi>').text(FileDialog.shownName(entry, folder))));
            row.append($('<span></span>').append($('<bdi></bdi>').text(FileDialog.typeName(entry))));
            row.append($('<span class="fd-size"></span>').append($('<bdi dir="ltr"></bdi>').text(entry.size)));
            row.append($('<span class="fd-date"></span>').append($('<bdi dir="ltr"></bdi>').text(entry.date)));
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
