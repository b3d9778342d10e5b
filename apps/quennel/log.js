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

// Lines first to end - 1, counted from the oldest kept, not taken out.
LineQueue.prototype.slice = function (first, end) {
    return this.items.slice(this.head + Math.max(0, first), this.head + Math.min(this.size(), end));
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
    // Every line has this height: only the lines in sight are drawn, so a
    // long log costs a frame no more than a short one.
    ROW_HEIGHT: 18,

    element: null,
    list: null,
    rows: null,
    spacer: null,
    droppedNote: null,
    // Lines that arrived since the last frame, and the log's lines.
    pending: null,
    lines: null,
    // How many older lines were dropped since the last clear.
    dropped: 0,
    // Whether the log shows its newest lines, and so goes on to show them;
    // a person who scrolls up leaves it.
    following: true,
    scrolledTo: 0,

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
        Log.element.empty();
        var head = $('<div class="panel-title log-title"></div>').text(_OT('Log'));
        var clear = $('<button type="button" class="ui-button small log-clear"></button>').text(_OT('Clear'));
        clear.on('click', Log.clear);
        head.append(clear);
        Log.droppedNote = $('<div class="log-dropped"></div>');
        Log.list = $('<div class="log-list" role="log" aria-live="polite"></div>');
        Log.spacer = $('<div class="log-spacer"></div>').appendTo(Log.list);
        Log.rows = $('<div class="log-rows"></div>').appendTo(Log.list);
        Log.list.on('scroll', function () {
            onNextFrame('log', Log.draw);
        });
        // A smooth scroll moves a little per frame: its first steps must not
        // read as "still at the end".
        Log.list.on('wheel', function (event) {
            if (event.originalEvent.deltaY < 0) {
                Log.following = false;
            }
        });
        Log.element.append(head, Log.droppedNote, $('<div class="log-body"></div>').append(Log.list));
        Log.showDropped();
        onNextFrame('log', Log.draw);
    },

    clear: function () {
        Log.pending.clear();
        Log.lines.clear();
        Log.dropped = 0;
        Log.following = true;
        Log.draw();
    },

    // A line is shown in the page's language of the moment it is drawn, so
    // that a language switch changes the earlier lines too: `text` is a
    // function that writes it, or a text in the language of now, which the
    // translations lead back to its English source. `asTyped`: a macro's
    // own words, shown as they came.
    add: function (text, id, level, asTyped) {
        Log.pending.push({ kind: 'entry', text: Log.said(text), id: id, level: level, time: new Date(),
            language: g_language, asTyped: !!asTyped });
        onNextFrame('log', Log.draw);
    },

    separator: function (text) {
        Log.pending.push({ kind: 'separator', text: Log.said(text), language: g_language });
        onNextFrame('log', Log.draw);
    },

    said: function (text) {
        return typeof text === 'function' ? text : String(text);
    },

    textOf: function (line) {
        if (typeof line.text === 'function') {
            return line.text();
        }
        return line.asTyped ? line.text : Translator.again(line.text, line.language);
    },

    // Takes in what arrived and draws the lines in sight: the newest when
    // the log was at its end, else the same lines as before.
    draw: function () {
        if (!Log.list) {
            return;
        }
        var list = Log.list.get(0);
        var height = Log.ROW_HEIGHT;
        // A position other than the one the log took itself is the
        // person's: the log follows the newest lines from its end only.
        if (list.scrollTop !== Log.scrolledTo) {
            Log.following = list.scrollHeight - list.scrollTop - list.clientHeight < 1;
        }
        var atEnd = Log.following || Log.lines.size() === 0;
        Log.pending.take(Log.pending.size()).forEach(function (line) {
            Log.lines.push(line);
        });
        var trimmed = Log.lines.takeDropped();
        Log.dropped += Log.pending.takeDropped() + trimmed;
        Log.spacer.css('height', Log.lines.size() * height + 'px');
        if (atEnd) {
            list.scrollTop = list.scrollHeight;
        } else if (trimmed) {
            // The person reads older lines: they stay in sight while the
            // oldest go.
            list.scrollTop = Math.max(0, list.scrollTop - trimmed * height);
        }
        Log.scrolledTo = list.scrollTop;
        var visible = list.clientHeight > 0 ? Math.ceil(list.clientHeight / height) + 1 : 30;
        var first = Math.max(0, Math.min(Math.floor(list.scrollTop / height), Log.lines.size() - visible));
        var shown = Log.lines.slice(first, first + visible);
        var fragment = document.createDocumentFragment();
        shown.forEach(function (line) {
            fragment.appendChild(line.kind === 'separator' ? Log.separatorElement(line) : Log.entryElement(line));
        });
        Log.rows.css('top', first * height + 'px').get(0).replaceChildren(fragment);
        Log.showDropped();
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
        Log.span(entry, 'log-text', Log.textOf(line)).setAttribute('dir', 'auto');
        return entry;
    },

    separatorElement: function (line) {
        var separator = document.createElement('div');
        separator.className = 'log-separator';
        separator.textContent = Log.textOf(line);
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

// Lines wait for the next frame in `pending`, which a frame empties;
// `lines` are the log, the newest LIMIT of them.
Log.pending = new LineQueue(Log.LIMIT);
Log.lines = new LineQueue(Log.LIMIT);

var StatusBar = {
    render: function () {
        var bar = $('#status_bar');
        if (!bar.length) {
            return;
        }
        var state = g_algManager.recording ? _OT('Recording') : (g_algManager.run.running ? _OT('Running') : _OT('Ready'));
        var stateClass = g_algManager.recording ? 'recording' : (g_algManager.run.running ? 'running' : 'ready');
        var shown = Editor.shown();
        var out = ['<span class="status-state ', stateClass, '">', Ui.escapeHtml(state), '</span>',
            '<span class="status-file"><span dir="auto">', Ui.escapeHtml(shown.path || _OT('Untitled')), '</span>',
            shown.dirty ? ' <span class="dirty-mark">' + Ui.escapeHtml(_OT('(unsaved)')) + '</span>' : '', '</span>',
            '<span class="status-count">', Ui.escapeHtml(_OTn(shown.count, '{0} block', '{0} blocks', shown.count)),
            shown.selectedId !== null ? ' \u00B7 #' + shown.selectedId : '', '</span>'];
        bar.html(out.join(''));
    }
};
