// The options dialog, and the settings the page keeps for itself in the
// program's settings file (the recent files).

var Options = {
    settings: null,
    form: null,
    pendingLanguage: null,
    afterLoad: null,
    // Changes of the page's own members waiting for the settings to come:
    // each is made in the settings as they are then, so that none undoes
    // another or what the person chose in the form.
    edits: [],
    // For each save on its way, whether its end is told to the person.
    saves: [],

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

    // Changes the settings with `edit(settings)` and saves them quietly.
    update: function (edit) {
        Options.edits.push(edit);
        if (Options.edits.length === 1) {
            Ui.post('qn_request_options');
        }
    },

    onSettings: function (settings) {
        Options.settings = settings && typeof settings === 'object' ? settings : {};
        RecentFiles.take(Options.settings.recent_files);
        var edits = Options.edits;
        Options.edits = [];
        if (edits.length) {
            var edited = $.extend(true, {}, Options.settings);
            edits.forEach(function (edit) {
                edit(edited);
            });
            Options.save(edited, true);
        }
        var next = Options.afterLoad;
        Options.afterLoad = null;
        if (next) {
            next();
        }
    },

    save: function (settings, quietly) {
        if (!quietly) {
            Options.pendingLanguage = settings.language;
        }
        // The page's own members go with whatever the person saves.
        settings.recent_files = RecentFiles.list.slice();
        Options.settings = settings;
        Options.saves.push(!quietly);
        Ui.post('qn_save_options', JSON.stringify(settings));
    },

    onSaved: function (ok) {
        var told = Options.saves.length ? Options.saves.shift() : true;
        if (!ok) {
            Options.pendingLanguage = null;
            if (told) {
                Ui.notify(_OT('The options could not be saved.'), 'error');
            }
            return;
        }
        if (!told) {
            return;
        }
        var language = Options.pendingLanguage;
        Options.pendingLanguage = null;
        if (language && language !== g_language) {
            Page.switchLanguage(language);
        }
        Ui.notify(_OT('Options saved'));
    },

    // What a recording at each induction level holds (the recorder's levels
    // above 2 are not built yet and record as level 2).
    INDUCTION_DOES: [
        _NT('Every key and button press and release, and every pointer move, becomes a block of its own.'),
        _NT('Key taps become Press key blocks and typed characters one Type text block; clicks keep their screen positions, and no pictures are taken.'),
        _NT('As level 1, and each click also takes a picture of what was clicked, so that the replay finds it wherever it has moved.')
    ],

    inductionDoes: function (level) {
        return level < Options.INDUCTION_DOES.length ? Options.INDUCTION_DOES[level] : _NT('Planned: records as level 2 for now.');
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
                // Every level with what it does, the chosen one marked: a
                // person sees what a recording will hold before making one.
                var list = $('<ol class="induction-levels"></ol>').attr('start', level.min);
                var levels = (g_inductionSettings && g_inductionSettings.levels) || [];
                for (var at = Number(level.min); at <= Number(level.max); ++at) {
                    list.append($('<li></li>').attr('data-level', at).append(
                        $('<span class="induction-name"></span>').text(levels[at] || ''), ' ',
                        $('<span class="induction-does"></span>').text(_OT(Options.inductionDoes(at)))));
                }
                var show = function () {
                    label.text(range.val() + ' \u2014 ' + (levels[Number(range.val())] || ''));
                    list.children().each(function () {
                        $(this).toggleClass('chosen', Number($(this).attr('data-level')) === Number(range.val()));
                    });
                };
                range.on('input change', function () {
                    level.value = Number(range.val());
                    show();
                });
                list.on('click', 'li', function () {
                    range.val($(this).attr('data-level')).trigger('change');
                });
                show();
                row.append(range, label, list);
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

// The documents opened or saved last, newest first, in the File menu. They
// are kept as the member "recent_files" of the settings, which the program
// stores as the page writes them.
var RecentFiles = {
    LIMIT: 8,
    list: [],
    // Whether the list kept in the settings was read: from then on the
    // page's own list is the newer one.
    known: false,

    // The kept list, after what the page opened or saved before it came.
    take: function (paths) {
        if (RecentFiles.known) {
            return;
        }
        RecentFiles.known = true;
        var kept = (Array.isArray(paths) ? paths : []).filter(function (path) {
            return typeof path === 'string' && path !== '' && RecentFiles.list.indexOf(path) < 0;
        });
        RecentFiles.list = RecentFiles.list.concat(kept).slice(0, RecentFiles.LIMIT);
    },

    // The settings are read before anything is opened: the menu lists the
    // files of earlier sessions from the start.
    load: function () {
        Ui.post('qn_request_options');
    },

    add: function (path) {
        RecentFiles.set([String(path)].concat(RecentFiles.list.filter(function (known) {
            return known !== String(path);
        })));
    },

    remove: function (path) {
        if (RecentFiles.list.indexOf(String(path)) >= 0) {
            RecentFiles.set(RecentFiles.list.filter(function (known) {
                return known !== String(path);
            }));
        }
    },

    set: function (list) {
        list = list.slice(0, RecentFiles.LIMIT);
        if (list.join('\n') === RecentFiles.list.join('\n')) {
            return;
        }
        RecentFiles.list = list;
        Options.update(function (settings) {
            settings.recent_files = RecentFiles.list.slice();
        });
    },

    // Items of the File menu, followed by a separator; none while the list
    // is empty.
    menuItems: function () {
        if (!RecentFiles.list.length) {
            return [];
        }
        return RecentFiles.list.map(function (path, i) {
            return {
                label: (i + 1) + '  ' + QnDoc.fileName(path), detail: QnDoc.folderOf(path),
                action: function () {
                    g_docManager.confirmDiscard(function () {
                        Ui.post('qn_file_load', path);
                    });
                }
            };
        }).concat([{ separator: true }]);
    }
};
