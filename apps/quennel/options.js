// The options dialog.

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
