// The log of a run's messages, and the status bar.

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
