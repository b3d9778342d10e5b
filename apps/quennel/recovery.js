// The unsaved document kept where a dying web process cannot take it: while
// the document has unsaved changes, a copy goes to the program, which keeps
// it on disk as well; none once it is saved, opened anew or dropped. When
// the page's process ends, the program loads the page again and hands it
// that copy, which the person may restore; so does the next start after
// the program itself ended.
//
// Every change goes at once: a kill a moment after a key must not lose
// it. A keystroke that changed one property of a block goes alone
// ("qn_recovery_edit"), which the program appends to a journal beside its
// copy, so that typing stays as quick in a document of megabytes; any
// other change sends the whole copy, and so does a pause in the typing
// (pauseMs) or journalBytes of typed values, after which the journal
// starts anew.

// How many code units `a` and `b` share at their head. The texts are
// compared a piece at a time with the engine's own comparison, the pieces
// growing while they match, and the first piece that differs is halved
// down to the character: a character loop over megabytes would cost
// milliseconds at every key.
function sharedHead(a, b) {
    var limit = Math.min(a.length, b.length);
    var at = 0;
    for (var piece = 256; at < limit; piece = Math.min(piece * 2, 65536)) {
        var end = Math.min(at + piece, limit);
        if (a.slice(at, end) !== b.slice(at, end)) {
            while (end - at > 16) {
                var middle = (at + end) >> 1;
                if (a.slice(at, middle) === b.slice(at, middle)) {
                    at = middle;
                } else {
                    end = middle;
                }
            }
            while (at < end && a.charCodeAt(at) === b.charCodeAt(at)) {
                ++at;
            }
            return at;
        }
        at = end;
    }
    return at;
}

// How many code units `a` and `b` share at their tail, at most `limit`.
function sharedTail(a, b, limit) {
    var count = 0;
    for (var piece = 256; count < limit; piece = Math.min(piece * 2, 65536)) {
        var end = Math.min(count + piece, limit);
        if (a.slice(a.length - end, a.length - count) !== b.slice(b.length - end, b.length - count)) {
            while (end - count > 16) {
                var middle = (count + end) >> 1;
                if (a.slice(a.length - middle, a.length - count) === b.slice(b.length - middle, b.length - count)) {
                    count = middle;
                } else {
                    end = middle;
                }
            }
            while (count < end && a.charCodeAt(a.length - 1 - count) === b.charCodeAt(b.length - 1 - count)) {
                ++count;
            }
            return count;
        }
        count = end;
    }
    return count;
}

function isHighSurrogate(unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

function isLowSurrogate(unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

var g_recovery = {
    pauseMs: 1000,
    journalBytes: 1 << 20,
    // Runs while keystrokes went alone: the whole copy follows when it ends.
    timer: null,
    // Whether the program holds a copy from this page.
    held: false,
    // The path of the whole copy last sent, which the keystrokes after it
    // follow; null while the program holds none of this page's.
    copyPath: null,
    // The values' bytes sent alone since that copy.
    editBytes: 0,
    // The open offer of a kept copy, until the person answers it.
    offer: null,
    // While a kept copy becomes the document, which passes through a clean
    // state: the program's copy stays meanwhile.
    restoring: false,

    // After every change of the document or of its unsaved mark; `edit`
    // when a keystroke changed one property and nothing else.
    noteChange: function (edit) {
        if (g_recovery.restoring) {
            return;
        }
        if (!Editor.dirty) {
            g_recovery.stopTimer();
            g_recovery.drop();
            return;
        }
        // A change of a block whose id the program could not read back
        // goes in the whole copy, never as a change it would refuse.
        if (edit && g_recovery.held && g_recovery.copyPath === Editor.currentPath && QnDoc.isUsableId(edit.block)) {
            g_recovery.sendEdit(edit);
            return;
        }
        g_recovery.send();
    },

    send: function () {
        g_recovery.stopTimer();
        if (!Editor.dirty) {
            return;
        }
        g_recovery.held = true;
        g_recovery.copyPath = Editor.currentPath;
        g_recovery.editBytes = 0;
        Ui.post('qn_recovery_copy', Editor.currentPath, Editor.snapshot());
    },

    sendEdit: function (edit) {
        var splice = g_recovery.spliceOf(edit);
        var value;
        if (splice) {
            value = JSON.stringify(splice.inserted);
            Ui.post('qn_recovery_edit', Editor.currentPath, String(edit.block), edit.key, value,
                String(splice.at), String(splice.removed));
        } else {
            value = edit.value === undefined ? '' : JSON.stringify(edit.value);
            Ui.post('qn_recovery_edit', Editor.currentPath, String(edit.block), edit.key, value);
        }
        g_recovery.editBytes += value.length;
        g_recovery.stopTimer();
        if (g_recovery.editBytes >= g_recovery.journalBytes) {
            g_recovery.send();
            return;
        }
        g_recovery.timer = setTimeout(g_recovery.send, g_recovery.pauseMs);
    },

    // A keystroke in a long text goes as the characters it changed, so
    // that neither its message nor its journal record grows with the text:
    // {at, removed, inserted}, counted in UTF-16 code units as JS strings
    // are. The text is the value's when it is a string, else that of an
    // array's first element or of an object's "content", at any depth (as
    // the program finds it); all else around it must stay as it was, or
    // null (the whole value goes). The splice lies between the head and the
    // tail the texts share, so it gives the new text exactly whatever the
    // edit was (typed, pasted over a selection, undone). The field's caret
    // is not asked: in a text area of megabytes the browser finds it by
    // walking the whole text, milliseconds at every key.
    spliceOf: function (edit) {
        var typed = g_recovery.typedSplice(edit);
        if (typed) {
            return typed;
        }
        var texts = g_recovery.textsOf(edit.before, edit.value, 0);
        if (!texts) {
            return null;
        }
        var before = texts[0];
        var after = texts[1];
        var head = sharedHead(before, after);
        var tail = sharedTail(before, after, Math.min(before.length, after.length) - head);
        // A character beyond 16 bits is two code units: the splice never
        // parts them, which would leave half of one on either side.
        if (head > 0 && isHighSurrogate(before.charCodeAt(head - 1))) {
            --head;
        }
        if (tail > 0 && isLowSurrogate(before.charCodeAt(before.length - tail))) {
            --tail;
        }
        return { at: head, removed: before.length - head - tail, inserted: after.slice(head, after.length - tail) };
    },

    // The splice a key typed into code made, as the code editor tells it
    // (CodeArea.literal), when it changed the very literal written before
    // and nothing else: a literal pair whose object kept its kind.
    typedSplice: function (edit) {
        var before = edit.before;
        var after = edit.value;
        if (!Array.isArray(before) || !Array.isArray(after) || before.length !== 2 || after.length !== 2 ||
            before[1] !== after[1] || !before[0] || !after[0]) {
            return null;
        }
        var typed = after[0].typed;
        if (!typed || !typed.fromDoc || before[0].doc !== typed.fromDoc || before[0].type !== after[0].type) {
            return null;
        }
        return { at: typed.at, removed: typed.removed, inserted: typed.inserted };
    },

    // [text before, text after] when the two values differ in their text
    // alone; null otherwise.
    textsOf: function (before, after, depth) {
        if (typeof before === 'string' && typeof after === 'string') {
            return [before, after];
        }
        if (depth > 100 || !before || !after || typeof before !== 'object' || typeof after !== 'object') {
            return null;
        }
        if (Array.isArray(before) || Array.isArray(after)) {
            if (!Array.isArray(before) || !Array.isArray(after) || !before.length || before.length !== after.length) {
                return null;
            }
            for (var i = 1; i < before.length; ++i) {
                if (!QnDoc.sameValue(before[i], after[i])) {
                    return null;
                }
            }
            return g_recovery.textsOf(before[0], after[0], depth + 1);
        }
        var keys = Object.keys(before);
        if (keys.join('\n') !== Object.keys(after).join('\n') || keys.indexOf('content') < 0) {
            return null;
        }
        for (var k = 0; k < keys.length; ++k) {
            if (keys[k] !== 'content' && !QnDoc.sameValue(before[keys[k]], after[keys[k]])) {
                return null;
            }
        }
        return g_recovery.textsOf(before.content, after.content, depth + 1);
    },

    stopTimer: function () {
        clearTimeout(g_recovery.timer);
        g_recovery.timer = null;
    },

    drop: function () {
        g_recovery.copyPath = null;
        if (g_recovery.held) {
            g_recovery.held = false;
            Ui.post('qn_recovery_copy', '', '');
        }
    },

    // Someone is about to decide about the unsaved changes: an open offer
    // gives its copy back first, as when it is closed without a choice, so
    // that nothing goes unasked.
    settle: function () {
        if (g_recovery.offer) {
            g_recovery.offer.close('restore');
        }
    },

    // From the program, in place of the start document, when this page was
    // loaded again because the one before ended ('crashed', 'memory',
    // 'ended'), or at a start after the program ended with unsaved changes
    // ('program'); and the unsaved document it had, with its path. A copy
    // an earlier run left comes with the document this start was asked for
    // ("" for a new one), which a Discard opens in place of the copy's own.
    // `notes` says more of the copy: {others: how many kept copies come
    // after it, file: what became of the document's file since these
    // changes began ('saved', 'gone' for moved or deleted, 'unchanged', ''
    // when unknown), behind: later changes could not be kept, next: offered
    // after another, so that a Discard leaves the open document as it is}.
    // Only Discard throws the changes away; opening the saved file instead
    // sets them aside first.
    onPageRestarted: function (reason, path, text, declinedPath, notes) {
        var what = reason === 'memory' ? _OT('The editor ran out of memory and was loaded again.')
            : reason === 'program' ? _OT('The program ended before the changes were saved.')
                : _OT('The editor stopped unexpectedly and was loaded again.');
        if (text === undefined || text === null) {
            Ui.notify(what, 'error');
            return;
        }
        notes = notes || {};
        path = String(path || '');
        var opens = declinedPath === undefined || declinedPath === null ? path : String(declinedPath);
        if (notes.next) {
            opens = null;
        } else if (notes.file === 'gone' && opens === path) {
            // Nothing is there to open: a Discard starts a new document
            // rather than fail to read one.
            opens = '';
        }
        var name = path ? QnDoc.fileName(path) : _OT('Untitled');
        // The program keeps the copy until this page says otherwise; keystrokes
        // go alone only after a copy of this page's.
        g_recovery.held = true;
        g_recovery.copyPath = null;
        var body = $('<div class="recovery-offer"></div>');
        body.append($('<p></p>').text(what + ' ' +
            _OTf('Your unsaved changes to {0} were kept. Restore them?', path || _OT('Untitled'))));
        if (notes.behind) {
            body.append($('<p class="recovery-behind"></p>').text(
                _OT('These are not your latest changes: the later ones could not be kept.')));
        }
        var fileSays = {
            saved: _OTf('{0} was saved after these changes were kept.', name),
            gone: _OTf('{0} was moved or deleted after these changes were kept.', name),
            unchanged: _OTf('{0} has not changed since these changes were kept.', name)
        }[notes.file];
        if (fileSays) {
            body.append($('<p class="recovery-file"></p>').text(fileSays));
        }
        if (notes.others > 0) {
            body.append($('<p class="recovery-others"></p>').text(_OTn(notes.others,
                '{0} more kept copy is offered after this one.', '{0} more kept copies are offered after this one.',
                notes.others)));
        }
        var buttons = [
            { label: _OT('Restore'), value: 'restore', primary: true },
            { label: _OT('Discard'), value: 'discard', danger: true }
        ];
        if (notes.file === 'saved') {
            buttons.splice(1, 0, { label: _OT('Set the changes aside and open the file'), value: 'open' });
        }
        // While the offer is open, the window names the document offered.
        var offered = QnDoc.parseDocument(String(text));
        Editor.offered = { path: path, count: offered.root ? QnDoc.placedCount(offered.root) : 0 };
        Editor.updateTitle();
        g_recovery.renderEmptyTree();
        Page.show();
        g_recovery.offer = Ui.dialog({
            title: _OT('Unsaved changes kept'),
            body: body,
            buttons: buttons,
            // Closed without a choice: nothing is lost.
            cancelValue: 'restore',
            onClose: function (choice) {
                g_recovery.offer = null;
                Editor.offered = null;
                g_recovery.renderEmptyTree();
                if (choice === 'discard') {
                    g_recovery.discard(opens);
                } else if (choice === 'open') {
                    g_recovery.setAsideAndOpen(path, String(text));
                } else {
                    g_recovery.restore(path, String(text), opens);
                }
                Editor.updateTitle();
            }
        });
    },

    // The file opens once the program has set the copy aside and said
    // where; until then the changes stay the program's.
    asideFor: null,

    setAsideAndOpen: function (path, text) {
        g_recovery.asideFor = { path: path, text: text };
        Ui.post('qn_recovery_set_aside', 'open');
    },

    // `declinedPath` opens when the copy is no document; `path` by default;
    // null leaves the open document.
    restore: function (path, text, declinedPath) {
        var result = QnDoc.parseDocument(text);
        if (result.error) {
            // The program sets the copy aside, never drops it, and says
            // where it lies; the document as saved comes instead.
            g_recovery.held = false;
            g_recovery.copyPath = null;
            Ui.post('qn_recovery_set_aside');
            g_recovery.open(declinedPath === undefined ? path : declinedPath);
            return;
        }
        g_recovery.restoring = true;
        try {
            Editor.replaceDocument(result.root, path);
        } finally {
            g_recovery.restoring = false;
        }
        Editor.setDirty(true);
        Log.separator(_OT('Unsaved changes restored'));
    },

    // The saved document, as the page would have started with it.
    discard: function (path) {
        g_recovery.drop();
        g_recovery.open(path);
    },

    open: function (path) {
        if (path === null) {
            return;
        }
        if (path) {
            docManagerSettings.loadFileFunc(path);
        } else {
            g_docManager.newFile();
        }
    },

    // From the program: the copy that could not be restored now lies in
    // `file` ("" when it was only in memory); with `why` 'open', the copy
    // the person set aside to open the file instead ("" when it could not
    // be set aside, or there was none on disk: the changes are restored
    // instead).
    onCopySetAside: function (file, why) {
        if (why === 'open') {
            var aside = g_recovery.asideFor;
            g_recovery.asideFor = null;
            if (!aside) {
                return;
            }
            if (!file) {
                Ui.message(_OT('Unsaved changes kept'),
                    Ui.escapeHtml(_OT('The unsaved changes could not be set aside, so they were restored.')));
                g_recovery.restore(aside.path, aside.text, aside.path);
                Editor.updateTitle();
                return;
            }
            g_recovery.held = false;
            g_recovery.open(aside.path);
            Ui.message(_OT('Unsaved changes set aside'),
                Ui.escapeHtml(_OTf('Your unsaved changes were set aside as {0}.', file)));
            return;
        }
        Ui.message(_OT('Cannot restore the unsaved changes'), Ui.escapeHtml(file
            ? _OTf('The kept copy is not a macro document. It was set aside as {0}.', file)
            : _OT('The kept copy is not a macro document.')));
    },

    // From the program, once: what stood in kept copies' places and cannot
    // be read, set aside (`setAside`, where they lie now) or, when that
    // failed, left where it was (`left`).
    onUnreadableCopies: function (setAside, left) {
        var said = [];
        if (setAside && setAside.length) {
            said.push(_OTf('These kept copies cannot be read and were set aside: {0}', setAside.join(', ')));
        }
        if (left && left.length) {
            said.push(_OTf('These kept copies cannot be read and stay where they are: {0}', left.join(', ')));
        }
        if (said.length) {
            Ui.message(_OT('Kept copies cannot be read'), said.map(Ui.escapeHtml).join('<br /><br />'));
        }
    },

    // From the program: the folder for kept copies is not the person's
    // alone, so copies go to `instead`. Said at every start while it lasts,
    // and maybe while the person types: a notice, which takes no keys.
    onFolderRefused: function (folder, instead) {
        Ui.notify(_OTf(
            'The folder {0} is not yours alone, so your unsaved changes are not kept there. They are kept in {1} instead.',
            folder, instead), 'error');
    },

    // From the program: the unsaved changes cannot be written to `folder`
    // for `reason` (the system's text, `code` its errno name or the
    // program's own code); they would not outlive the program, unless they
    // are kept in the folder `instead`. Said until a copy is written again
    // where it was asked for or none is needed. The banner lies over the
    // foot of the tree, which then leaves room below its last block: it
    // moves nothing as it comes and goes, and hides neither the palette
    // nor a block.
    onCopyFailed: function (folder, reason, code, instead) {
        var warning = $('#recovery_warning');
        if (!warning.length) {
            warning = $('<div id="recovery_warning" class="recovery-warning" role="alert"></div>')
                .appendTo($('.center').addClass('warned'));
        }
        warning.text(instead
            ? _OTf('Your unsaved changes cannot be kept in {0}: {1}. They are kept in {2} instead.',
                folder, g_recovery.reasonText(reason, code), instead)
            : _OTf('Your unsaved changes cannot be kept in {0}: {1}. Save the document to keep them.',
                folder, g_recovery.reasonText(reason, code)));
    },

    // The reason in the page's language: by its code, which the system's
    // own language does not change; a code the page does not know shows the
    // text as it came.
    reasonText: function (reason, code) {
        var known = Object.prototype.hasOwnProperty.call(g_failureReasons, code) ? g_failureReasons[code][0] : null;
        return _OT(known || String(reason));
    },

    // An empty tree says what lies behind the offer, as the status bar does.
    // The tree as the offer begins or ends: it shows the note of the copy
    // offered in place of the open document's blocks.
    renderEmptyTree: function () {
        Tree.render();
    },

    onCopyKept: function () {
        $('#recovery_warning').remove();
        $('.center').removeClass('warned');
    }
};

Editor.on('change', g_recovery.noteChange);
Editor.on('settle', g_recovery.settle);
