// The objects the program calls (g_docManager, g_algManager, g_propsIO,
// logicBlock, g_pdb, g_appCommands, docManagerSettings, showIntro,
// correctBlockPositions); the page answers through Ui.post.

var g_docManager = {
    pendingSave: null,

    // Runs `proceed` once unsaved changes are saved or dropped; nothing on cancel.
    confirmDiscard: function (proceed) {
        // Work still on its way (an offered copy of unsaved changes) is in
        // the document first, so that the question below is about it.
        Editor.announce('settle');
        if (!Editor.dirty) {
            proceed();
            return;
        }
        Ui.dialog({
            title: _OT('Unsaved changes'),
            body: $('<div></div>').text(_OT('The macro has changes that are not saved. Save them first?')),
            buttons: [
                { label: _OT('Save'), value: 'save', primary: true },
                { label: _OT('Discard'), value: 'discard', danger: true },
                { label: _OT('Cancel'), value: null }
            ],
            cancelValue: null,
            onClose: function (choice) {
                if (choice === 'save') {
                    g_docManager.save(proceed);
                } else if (choice === 'discard') {
                    proceed();
                }
            }
        });
    },

    askNew: function () {
        g_docManager.confirmDiscard(function () {
            Ui.post('qn_file_new');
            g_docManager.newFile();
        });
    },

    askOpen: function () {
        g_docManager.confirmDiscard(function () {
            FileDialog.open({
                title: _OT('Open macro'), mode: 'open', extensions: [g_documentExtension.replace(/^\./, '')],
                folder: Editor.currentPath ? QnDoc.folderOf(Editor.currentPath) : '/',
                onAccept: function (path) {
                    Ui.post('qn_file_load', path);
                }
            });
        });
    },

    save: function (then) {
        if (!Editor.currentPath) {
            g_docManager.saveAs(then);
            return;
        }
        g_docManager.saveTo(Editor.currentPath, then);
    },

    saveAs: function (then) {
        FileDialog.open({
            title: _OT('Save macro'), mode: 'save', extensions: [g_documentExtension.replace(/^\./, '')],
            name: Editor.currentPath ? QnDoc.fileName(Editor.currentPath) : _OT('macro') + g_documentExtension,
            folder: Editor.currentPath ? QnDoc.folderOf(Editor.currentPath) : '/',
            onAccept: function (path) {
                g_docManager.saveTo(path, then);
            }
        });
    },

    saveTo: function (path, then) {
        var text = QnDoc.serialize(Editor.root);
        g_docManager.pendingSave = { path: path, then: then || null, text: text };
        Ui.post('qn_file_save', path, text);
    },

    newFile: function () {
        Editor.replaceDocument(QnDoc.newDocument(), '', true);
    },

    // A file that cannot be read comes with no text and the system's
    // reason (its text and errno name).
    onFileLoaded: function (path, text, reason, code) {
        // Opened or not, the start is over.
        Page.show();
        if (text === null && reason !== undefined) {
            Ui.message(_OT('Cannot open the file'),
                Ui.escapeHtml(path) + '<br><br>' + Ui.escapeHtml(g_recovery.reasonText(reason, code)));
            return;
        }
        var result = QnDoc.parseDocument(text);
        if (result.error) {
            var reason = result.error === 'empty' ? _OT('The file is empty or cannot be read.')
                : (result.error === 'type' ? _OTf('The file holds an unknown block type: {0}', result.detail)
                    : _OT('The file is not a macro document.'));
            Ui.message(_OT('Cannot open the file'), '<bdi dir="ltr">' + Ui.escapeHtml(path) + '</bdi><br><br>' + Ui.escapeHtml(reason));
            if (result.error === 'empty') {
                RecentFiles.remove(path);
            }
            return;
        }
        Editor.replaceDocument(result.root, String(path), true);
        RecentFiles.add(path);
        var name = QnDoc.fileName(path);
        Log.separator(function () { return _OTf('Opened {0}', name); });
    },

    // A failed save comes with the system's reason (its text and errno
    // name); the person may save to another folder instead.
    onFileSaved: function (path, error, reason, code) {
        var pending = g_docManager.pendingSave;
        g_docManager.pendingSave = null;
        if (error !== undefined) {
            var why = reason !== undefined ? Ui.escapeHtml(path) + '<br><br>' +
                Ui.escapeHtml(g_recovery.reasonText(reason, code)) : Translator.translateSaveError(error);
            Ui.dialog({
                title: _OT('Cannot save the file'),
                body: $('<div class="ui-message"></div>').html(why),
                buttons: [{ label: _OT('Save as\u2026'), value: 'save-as', primary: true },
                    { label: _OT('Cancel'), value: false }],
                cancelValue: false,
                onClose: function (choice) {
                    if (choice === 'save-as') {
                        g_docManager.saveAs(pending ? pending.then : null);
                    }
                }
            });
            return;
        }
        Editor.currentPath = String(path);
        Editor.savedText = pending ? pending.text : QnDoc.serialize(Editor.root);
        // Edits made while the save was on its way stay unsaved.
        Editor.setDirty(Editor.savedText !== QnDoc.serialize(Editor.root));
        Ui.notify(_OTf('Saved {0}', QnDoc.fileName(path)));
        RecentFiles.add(path);
        if (pending && pending.then) {
            pending.then();
        }
    },

    onDirectoryRead: function (entries, folder, ok) {
        FileDialog.onRead(Array.isArray(entries) ? entries : [], String(folder), ok !== false);
    },

    onFileDialogContext: function (context) {
        FileDialog.onContext(context);
    }
};

var docManagerSettings = {
    loadFileFunc: function (path) {
        Ui.post('qn_file_load', path);
    }
};

var g_appCommands = {
    onClose: function () {
        g_docManager.confirmDiscard(function () {
            View.postPanels();
            Ui.post('qn_close_win');
        });
    }
};

var g_algManager = {
    run: new QnDoc.RunState(),
    launched: null,
    recording: false,
    recordContext: '',
    // The person asked the running macro to stop (or to start anew): what
    // the stop cancels is no failure.
    stopping: false,

    launch: function () {
        if (g_algManager.recording) {
            return;
        }
        var text = QnDoc.serialize(Editor.root);
        var step = g_algManager.run.requestLaunch(text);
        if (step.abortFirst) {
            g_algManager.stopping = true;
            Ui.post('qn_exec_abort', 'true');
            return;
        }
        g_algManager.started(text);
        Ui.post('qn_launch', text);
    },

    started: function (text) {
        g_algManager.stopping = false;
        g_algManager.launched = JSON.parse(text);
        Commands.clear();
        var at = QnDoc.formatTimestamp(new Date()).slice(11, 19);
        Log.separator(function () { return _OTf('Run started at {0}', at); });
        Menus.updateRunButtons();
    },

    abort: function () {
        if (g_algManager.run.requestAbort()) {
            g_algManager.stopping = true;
            Ui.post('qn_exec_abort', 'false');
        }
    },

    onLaunchEnd: function (noCommands, abortFlag) {
        var abortAnswer = abortFlag !== undefined;
        var step = g_algManager.run.onLaunchEnd(abortAnswer, abortFlag);
        if (step.ended) {
            Tree.markRunning(0);
            Commands.clear();
            Log.separator(g_algManager.stopping ? _OT('Run stopped') : _OT('Run ended'));
            g_algManager.stopping = false;
        }
        if (step.launch !== null) {
            g_algManager.started(step.launch);
            Ui.post('qn_launch', step.launch);
        }
        Menus.updateRunButtons();
    },

    echoMessage: function (text, id, level) {
        // An echo block's text is JSON (a string keeps its quotes); the
        // engine's own messages are plain English.
        var echo = /^"/.test(String(text));
        var shown = echo ? QnDoc.echoText(text) : Translator.translateEngineMessage(text);
        if (!echo && g_algManager.stopping && QnDoc.isCancelReport(text, level)) {
            level = 'Stopped';
        }
        Log.add(String(shown).replace(/\n$/, ''), Number(id) || 0, level, echo);
        if (id) {
            Tree.flash(id, level);
        }
    },

    // The block whose step runs now; 0 when none does.
    onBlockRunning: function (id) {
        Tree.markRunning(Number(id));
    },

    onPassCommandBlock: function (id) {
        Commands.add(Number(id));
    },

    setCommandsEnabled: function (enabled, id) {
        Commands.busyId = enabled ? null : Number(id);
        Commands.render();
    },

    onCommandExecFinished: function (id, message) {
        if (message !== undefined) {
            Log.add(String(message), Number(id) || 0, 'Warning');
            if (message === _OT('Previous command not finished')) {
                return;
            }
        }
        Commands.busyId = null;
        Commands.render();
    },

    toggleRecording: function () {
        if (g_algManager.recording) {
            // From the click handler: the program drops this click's press.
            Ui.post('qn_record_stop');
            return;
        }
        if (g_algManager.run.running) {
            return;
        }
        g_algManager.recording = true;
        g_algManager.recordContext = Editor.selectedId !== null ? String(Editor.selectedId) : '';
        Ui.post('qn_record', g_algManager.recordContext);
        Ui.notify(_OT('Recording: press Escape twice quickly (within 0.3 s) or click Stop recording to finish.'));
        Menus.updateRunButtons();
    },

    onRecordFinished: function (json, context) {
        if (!g_algManager.recording) {
            return;
        }
        g_algManager.recording = false;
        Menus.updateRunButtons();
        var result = QnDoc.importRecording(json, new QnDoc.IdAllocator(Editor.root));
        if (result.error) {
            Ui.notify(_OT('The recording could not be read.'), 'error');
            return;
        }
        if (!result.blocks.length) {
            Ui.notify(_OT('Nothing was recorded.'));
            return;
        }
        var after = context !== undefined ? QnDoc.indexTree(Editor.root).get(Number(context)) : null;
        var point = after && after.parent ? { parent: after.parent, index: after.index + 1 }
            : { parent: Editor.root, index: Editor.root.children.length };
        Editor.insert(result.blocks, point);
        Ui.notify(_OTn(result.blocks.length, '{0} recorded block added', '{0} recorded blocks added', result.blocks.length));
        // The clicks the replay cannot find again go to a fixed place: the
        // person sees which, and why.
        result.fixed.forEach(function (click) {
            if (click.lookalike) {
                Log.add(_OTf('Block {0} looks for a picture that shows elsewhere too, for the click after it, since {1}: the replay clicks only where it finds it at one place', click.id, click.why), click.id, 'Warning');
                return;
            }
            Log.add(_OTf('Block {0} moves to a fixed place for the click after it, since {1}', click.id, click.why), click.id, 'Warning');
        });
    },

    _setOptionsInfo: function (settings) {
        Options.onSettings(settings);
    },

    onOptionsSaveEnded: function (ok) {
        Options.onSaved(ok === true);
    }
};

var g_propsIO = {
    capture: {
        pendingLoad: {},

        start: function (id, key, mode, delay) {
            var hints = {
                screenshot: _OT('Drag a rectangle around the image. Escape cancels.'),
                lasso: _OT('Draw around the image with the mouse. Escape cancels.'),
                click: _OT('Click the object to capture. Escape cancels.'),
                motion: _OT('Drag a rectangle over the area to watch, then work; press Escape when done.')
            };
            Ui.post('qn_capture_area', controlName(id, key), mode, hints[mode], Math.max(0, Math.round(delay || 0)));
        },

        load: function (id, key) {
            FileDialog.open({
                title: _OT('Load image'), mode: 'open', extensions: IMAGE_EXTENSIONS,
                // Pictures for a macro are most often kept beside it.
                folder: Editor.currentPath ? QnDoc.folderOf(Editor.currentPath) : '/',
                onAccept: function (path) {
                    var target = controlName(id, key);
                    g_propsIO.capture.pendingLoad[target] = path;
                    Ui.post('qn_load_image', path, target);
                }
            });
        },

        save: function (dataUrl) {
            var match = /^data:image\/([A-Za-z]+)\s*;\s*base64\s*,\s*(.*)$/.exec(String(dataUrl));
            if (!match) {
                return;
            }
            FileDialog.open({
                title: _OT('Save image'), mode: 'save', extensions: [match[1].toLowerCase()], name: 'image.' + match[1].toLowerCase(),
                folder: '/',
                onAccept: function (path) {
                    Ui.post('qn_save_image', path, match[2]);
                }
            });
        },

        _onImageSaved: function (error) {
            if (error !== undefined) {
                Ui.message(_OT('Cannot save the image'), Ui.escapeHtml(Translator.translateMarkers(error)));
                return;
            }
            Ui.notify(_OT('Image saved'));
        },

        // A file refused comes with its path and why: the system's reason
        // (its text and errno name), or the kind of picture its bytes are
        // not (`format`, its extension).
        _onImageLoaded: function (target, base64, refusedPath, reason, code, format) {
            var path = g_propsIO.capture.pendingLoad[target];
            delete g_propsIO.capture.pendingLoad[target];
            var control = parseControlName(target);
            if (!base64) {
                if (refusedPath === undefined) {
                    Ui.notify(_OT('The image could not be read.'), 'error');
                    return;
                }
                var why = reason ? g_recovery.reasonText(reason, code)
                    : (format ? _OTf('Its content is no .{0} picture.', format)
                        : _OT('It is no picture: its name has no extension such as .png or .jpg.'));
                Ui.message(_OT('Cannot load the image'),
                    Ui.escapeHtml(refusedPath) + '<br><br>' + Ui.escapeHtml(why));
                return;
            }
            if (control) {
                Editor.setLiteral(control.id, control.key, 'data:image/' + QnDoc.extensionOf(path || 'x.png') + ';base64,' + base64);
            }
        }
    },

    position: {
        pick: function (id, key) {
            Ui.post('qn_click_to_position', controlName(id, key), _OT('Click the point on the screen.'));
        },

        _setControlData: function (target, xy) {
            var control = parseControlName(target);
            if (control && Array.isArray(xy)) {
                Editor.setLiteral(control.id, control.key, [Number(xy[0]), Number(xy[1])]);
            }
        }
    },

    keycode: {
        record: function (id, key, button) {
            button.text(_OT('Press a key\u2026')).addClass('waiting');
            Ui.post('qn_keycode_press', controlName(id, key));
        },

        // A hotkey: the program sends the keys held together at once.
        recordChord: function (id, key, button) {
            button.text(_OT('Press the keys together\u2026')).addClass('waiting');
            Ui.post('qn_keycode_press', controlName(id, key), 'chord');
        },

        // The recorded chord is the hotkey, in the order it was pressed.
        _setChord: function (target, keyNames) {
            var control = parseControlName(target);
            if (!control || !Editor.node(control.id) || !Array.isArray(keyNames) || !keyNames.length) {
                Props.render();
                return;
            }
            Editor.setLiteral(control.id, control.key, keyNames.map(String));
            Props.render();
        },

        _setControlData: function (target, keyName) {
            var control = parseControlName(target);
            var node = control ? Editor.node(control.id) : null;
            if (!node) {
                return;
            }
            if (QnDoc.paramType(node.type, control.key) === 'keycommand') {
                var value = node.props[control.key];
                var keys = QnDoc.isLiteral(value) && Array.isArray(value[0]) ? value[0] : [];
                if (keys.indexOf(keyName) < 0) {
                    Editor.setLiteral(control.id, control.key, keys.concat([keyName]));
                } else {
                    Props.render();
                }
            } else {
                Editor.setLiteral(control.id, control.key, String(keyName));
                Props.render();
            }
        }
    },

    timestamp: {
        _setNow: function (target, time) {
            var control = parseControlName(target);
            if (control) {
                Editor.setLiteral(control.id, control.key, String(time));
            }
        }
    }
};

var logicBlock = {
    onReceiveImageBase64: function (target, base64, extension, grown) {
        var control = parseControlName(target);
        if (!base64) {
            Ui.notify(_OT('Nothing was captured.'));
            return;
        }
        if (control) {
            var format = String(extension || '.png').replace(/^\./, '').toLowerCase() || 'png';
            Editor.setLiteral(control.id, control.key, 'data:image/' + format + ';base64,' + base64);
        }
        if (grown === 'grown') {
            Ui.notify(_OT('The object shows at more than one place on the screen: the picture takes in what lies around it, so that it is found at this place only.'));
        }
    }
};

var g_pdb = {
    request: function (id) {
        Ui.post('qn_pdb_view', id, JSON.stringify({ left: 2, right: 2, range: 2 }));
    },

    _onView: function (id, result) {
        var area = $('#props .pdb-result');
        if (result === null || result === undefined) {
            area.text(_OT('No stored results for this block.'));
            return;
        }
        area.text(JSON.stringify(result));
    }
};

function showIntro() {
    var body = $('<div class="intro"></div>');
    body.append($('<p></p>').text(_OT('Build a macro from blocks: drag them from the palette on the left into the macro, or double-click them.')));
    body.append($('<p></p>').text(_OT('Select a block to edit its properties on the right. A property can take the result of another block.')));
    body.append($('<p></p>').text(_OT('Press F5 to run the macro and Escape to stop it. Messages appear in the log below.')));
    body.append($('<p></p>').text(_OT('Record turns your own mouse and keyboard actions into blocks.')));
    var again = $('<input type="checkbox" class="intro-hide">');
    body.append($('<label class="check"></label>').append(again, $('<span></span>').text(_OT('Do not show this again'))));
    Ui.dialog({
        title: _OTf('Welcome to {0}', PRODUCT_NAME),
        body: body,
        buttons: [{ label: _OT('Start'), value: true, primary: true }],
        cancelValue: true,
        onClose: function () {
            if (again.prop('checked')) {
                Ui.post('qn_disable_intro');
            }
        }
    });
}

// The window now has the size of the other view; the page already
// switched its own layout when it asked.
function correctBlockPositions() {
    View.apply();
    Tree.render();
    Tree.markSelection(true);
}
