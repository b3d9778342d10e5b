// The unsaved document kept where a dying web process cannot take it: while
// the document has unsaved changes, a copy goes to the program (at most one
// every half second while it changes), and none once it is saved, opened
// anew or dropped. When the page's process ends, the program loads the page
// again and hands it that copy, which the person may restore.

var g_recovery = {
    delayMs: 500,
    timer: null,
    // Whether the program holds a copy from this page.
    held: false,
    // The open offer of a kept copy, until the person answers it.
    offer: null,

    // Called whenever the document's unsaved state may have changed.
    noteChange: function () {
        if (Editor.dirty) {
            if (g_recovery.timer === null) {
                g_recovery.timer = setTimeout(g_recovery.send, g_recovery.delayMs);
            }
            return;
        }
        clearTimeout(g_recovery.timer);
        g_recovery.timer = null;
        g_recovery.drop();
    },

    send: function () {
        clearTimeout(g_recovery.timer);
        g_recovery.timer = null;
        if (!Editor.dirty) {
            return;
        }
        g_recovery.held = true;
        Ui.post('qn_recovery_copy', Editor.currentPath, Editor.snapshot());
    },

    drop: function () {
        if (g_recovery.held) {
            g_recovery.held = false;
            Ui.post('qn_recovery_copy', '', '');
        }
    },

    // From the program, in place of the start document, when this page was
    // loaded again because the one before ended: why it ended ('crashed',
    // 'memory', 'ended'), and the unsaved document it had with its path.
    onPageRestarted: function (reason, path, text) {
        var what = reason === 'memory' ? _OT('The editor ran out of memory and was loaded again.')
            : _OT('The editor stopped unexpectedly and was loaded again.');
        if (text === undefined || text === null) {
            Ui.notify(what, 'error');
            return;
        }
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
                    g_recovery.discard(String(path || ''));
                } else {
                    g_recovery.restore(String(path || ''), String(text));
                }
            }
        });
    },

    restore: function (path, text) {
        var result = QnDoc.parseDocument(text);
        if (result.error) {
            g_recovery.discard(path);
            return;
        }
        Editor.replaceDocument(result.root, path);
        Editor.setDirty(true);
        // Opening it dropped the program's copy for a moment: kept again at once.
        g_recovery.send();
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
