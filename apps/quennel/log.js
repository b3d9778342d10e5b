// The log of a run's messages, and the status bar.

// Lines waiting to be drawn, oldest first, at most `limit` of them: a
// longer wait drops the oldest, which the log counts as dropped.
function LineQueue(limit) {
    this.limit = limit;
    this.items = [];
    this.head = 0;
    this.dropped = 0;
}

LineQueue.prototype.size = function () {
    return this.items.length - this.head;
};

LineQueue.prototype.push = function (line) {
    this.items.push(line);
    if (this.size() > this.limit) {
        this.items[this.head] = undefined;
        ++this.head;
        ++this.dropped;
    }
    this.compact();
};

// Up to `count` lines from the oldest on, taken out of the queue.
LineQueue.prototype.take = function (count) {
    var end = Math.min(this.items.length, this.head + count);
    var taken = this.items.slice(this.head, end);
    for (var i = this.head; i < end; ++i) {
        this.items[i] = undefined;
    }
    this.head = end;
    this.compact();
    return taken;
};

// Drops and returns the count of lines dropped since the last call.
LineQueue.prototype.takeDropped = function () {
    var dropped = this.dropped;
    this.dropped = 0;
    return dropped;
};

LineQueue.prototype.clear = function () {
    this.items = [];
    this.head = 0;
    this.dropped = 0;
};

// The array is cut when its taken front outweighs what it holds.
LineQueue.prototype.compact = function () {
    if (this.head > 1024 && this.head * 2 > this.items.length) {
        this.items = this.items.slice(this.head);
        this.head = 0;
    }
};

var Log = {
    // A run may send lines far faster than anybody reads them: the log
    // keeps the newest ones.
    LIMIT: 10000,
    // Lines drawn in one frame at least, and the time a frame may spend on
    // more, so that keys, clicks and scrolling are answered during a flood.
    // A frame's layout of a long log costs far more than its lines: a frame
    // that is behind draws many.
    MIN_LINES_PER_FRAME: 1000,
    FRAME_BUDGET_MS: 8,

    element: null,
    list: null,
    droppedNote: null,
    pending: null,
    // Lines in the list, and how many older ones were dropped since the
    // last clear.
    shown: 0,
    dropped: 0,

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
        clear.on('click', Log.clear);
        head.append(clear);
        Log.droppedNote = $('<div class="log-dropped"></div>');
        Log.list = $('<div class="log-list" role="log" aria-live="polite"></div>').append(entries);
        Log.element.append(head, Log.droppedNote, $('<div class="log-body"></div>').append(Log.list));
        Log.showDropped();
        onNextFrame('log', Log.draw);
    },

    clear: function () {
        Log.pending.clear();
        Log.list.empty();
        Log.shown = 0;
        Log.dropped = 0;
        Log.showDropped();
    },

    add: function (text, id, level) {
        Log.pending.push({ kind: 'entry', text: String(text), id: id, level: level, time: new Date() });
        onNextFrame('log', Log.draw);
    },

    separator: function (text) {
        Log.pending.push({ kind: 'separator', text: String(text) });
        onNextFrame('log', Log.draw);
    },

    // Draws what waits, in its order, within the frame's budget; the rest
    // waits for the next frame. One layout for the whole batch.
    draw: function () {
        if (!Log.list) {
            return;
        }
        var list = Log.list.get(0);
        var atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 30;
        var fragment = document.createDocumentFragment();
        var start = Date.now();
        var drawn = 0;
        while (Log.pending.size() > 0) {
            var lines = Log.pending.take(Log.MIN_LINES_PER_FRAME);
            lines.forEach(function (line) {
                fragment.appendChild(line.kind === 'separator' ? Log.separatorElement(line) : Log.entryElement(line));
            });
            drawn += lines.length;
            if (Date.now() - start >= Log.FRAME_BUDGET_MS) {
                break;
            }
        }
        list.appendChild(fragment);
        Log.shown += drawn;
        Log.dropped += Log.pending.takeDropped();
        while (Log.shown > Log.LIMIT && list.firstChild) {
            list.removeChild(list.firstChild);
            --Log.shown;
            ++Log.dropped;
        }
        Log.showDropped();
        if (atEnd) {
            list.scrollTop = list.scrollHeight;
        }
        if (Log.pending.size() > 0) {
            onNextFrame('log', Log.draw);
        }
    },

    entryElement: function (line) {
        var entry = document.createElement('div');
        entry.className = 'log-entry level-' + (line.level || 'none');
        Log.span(entry, 'log-time', QnDoc.formatTimestamp(line.time).slice(11, 19));
        Log.span(entry, 'log-level', LEVEL_NAMES[line.level] ? _OT(LEVEL_NAMES[line.level]) : (line.level || ''));
        if (line.id) {
            entry.setAttribute('data-id', line.id);
            entry.setAttribute('title', _OT('Click to select the block'));
            Log.span(entry, 'log-block', '#' + line.id);
        }
        Log.span(entry, 'log-text', line.text).setAttribute('dir', 'auto');
        return entry;
    },

    separatorElement: function (line) {
        var separator = document.createElement('div');
        separator.className = 'log-separator';
        separator.textContent = line.text;
        return separator;
    },

    span: function (parent, className, text) {
        var span = document.createElement('span');
        span.className = className;
        span.textContent = text;
        return parent.appendChild(span);
    },

    showDropped: function () {
        if (!Log.droppedNote) {
            return;
        }
        Log.droppedNote.toggle(Log.dropped > 0)
            .text(Log.dropped > 0 ? _OTn(Log.dropped, '{0} earlier line was dropped; the log keeps the newest {1}.',
                '{0} earlier lines were dropped; the log keeps the newest {1}.', Log.dropped, Log.LIMIT) : '');
    }
};

Log.pending = new LineQueue(Log.LIMIT);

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
