// The unsaved document kept where a dying web process cannot take it: while
// the document has unsaved changes, a copy goes to the program, which keeps
// it on disk as well; none once it is saved, opened anew or dropped. When
// the page's process ends, the program loads the page again and hands it
// that copy, which the person may restore; so does the next start after
// the program itself ended.
//
// The first change after a clean state goes at once: the process may die
// the next moment. Later ones go at most every delayMs, the last one always.

var g_recovery = {
    delayMs: 500,
    // Runs while changes go at most every delayMs.
    timer: null,
    // A change came while the timer ran: sent when it ends.
    pending: false,
    // Whether the program holds a copy from this page.
    held: false,
    // The open offer of a kept copy, until the person answers it.
    offer: null,
    // While a kept copy becomes the document, which passes through a clean
    // state: the program's copy stays meanwhile.
    restoring: false,

    // After every change of the document or of its unsaved mark.
    noteChange: function () {
        if (g_recovery.restoring) {
            return;
        }
        if (!Editor.dirty) {
            g_recovery.stopTimer();
            g_recovery.drop();
            return;
        }
        if (g_recovery.timer !== null) {
            g_recovery.pending = true;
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
        Ui.post('qn_recovery_copy', Editor.currentPath, Editor.snapshot());
        g_recovery.timer = setTimeout(function () {
            g_recovery.timer = null;
            if (g_recovery.pending) {
                g_recovery.send();
            }
        }, g_recovery.delayMs);
    },

    stopTimer: function () {
        clearTimeout(g_recovery.timer);
        g_recovery.timer = null;
        g_recovery.pending = false;
    },

    drop: function () {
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
    onPageRestarted: function (reason, path, text, declinedPath) {
        var what = reason === 'memory' ? _OT('The editor ran out of memory and was loaded again.')
            : reason === 'program' ? _OT('The program ended before the changes were saved.')
                : _OT('The editor stopped unexpectedly and was loaded again.');
        if (text === undefined || text === null) {
            Ui.notify(what, 'error');
            return;
        }
        var opens = declinedPath === undefined || declinedPath === null ? path : declinedPath;
        opens = String(opens || '');
        // The program keeps the copy until this page says otherwise.
        g_recovery.held = true;
        g_recovery.offer = Ui.dialog({
            title: _OT('Unsaved changes kept'),
            body: $('<div class="recovery-offer"></div>').text(what + ' ' +
                _OTf('Your unsaved changes to {0} were kept. Restore them?',
                    path ? QnDoc.fileName(String(path)) : _OT('Untitled'))),
            buttons: [
                { label: _OT('Restore'), value: 'restore', primary: true },
                { label: _OT('Discard'), value: 'discard', danger: true }
            ],
            // Closed without a choice: nothing is lost.
            cancelValue: 'restore',
            onClose: function (choice) {
                g_recovery.offer = null;
                if (choice === 'discard') {
                    g_recovery.discard(opens);
                } else {
                    g_recovery.restore(String(path || ''), String(text), opens);
                }
            }
        });
    },

    // `declinedPath` opens when the copy is no document; `path` by default.
    restore: function (path, text, declinedPath) {
        var result = QnDoc.parseDocument(text);
        if (result.error) {
            // Said, not dropped in silence; the saved document comes instead.
            Ui.message(_OT('Cannot restore the unsaved changes'),
                Ui.escapeHtml(_OT('The kept copy is not a macro document.')));
            g_recovery.discard(declinedPath === undefined ? path : declinedPath);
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
        if (path) {
            docManagerSettings.loadFileFunc(path);
        } else {
            g_docManager.newFile();
        }
    }
};

Editor.on('change', g_recovery.noteChange);
Editor.on('settle', g_recovery.settle);
