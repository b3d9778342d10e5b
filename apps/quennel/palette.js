// The palette of blocks a person can add.

var Palette = {
    element: null,

    build: function (container) {
        Palette.element = $('<div id="palette" class="side-panel" data-panel="blocks"></div>').appendTo(container);
        Palette.element.on('mousedown', '.palette-item', function (event) {
            Drag.begin(event, Palette.itemOf($(this)));
        });
        // Every second click of a row of quick clicks adds a block: three
        // double clicks made quickly one after the other are one row of six
        // clicks to the toolkit, which names only the first pair a double
        // click.
        Palette.element.on('click', '.palette-item', function (event) {
            var clicks = event.originalEvent ? event.originalEvent.detail : event.detail;
            if (clicks >= 2 && clicks % 2 === 0 && !Drag.active) {
                Editor.insertFromPalette(Palette.itemOf($(this)));
            }
        });
        PageTip.attach(Palette.element);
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
                '" data-tip="', Ui.escapeHtml(info.description), '">', Ui.escapeHtml(info.localName), '</div>');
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
            '" data-tip="', Ui.escapeHtml(description), '"><span class="palette-name">', Ui.escapeHtml(label), '</span></div>');
    },

    filter: function (text) {
        var needle = String(text).toLowerCase();
        Palette.element.find('.palette-item').each(function () {
            var item = $(this);
            var hay = (item.text() + ' ' + item.attr('data-tip') + ' ' + item.attr('data-type')).toLowerCase();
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
