// One editor per parameter type: (node, param, literal) -> element.
// Typed fields commit at every keystroke and once more on "change" (Enter
// or leaving the field); the others on "change".

// `commit(typing)` writes the field to the document: at each keystroke
// (`typing`, when text that cannot be read yet, such as "-" or half a
// date, is left alone), and when the field is left or Enter is pressed.
// The field's own undo and redo (Ctrl+Z, Ctrl+Y) come as input too: back
// at the saved text, the document is no longer marked unsaved.
function commitAsTyped(field, commit) {
    field.on('input', function (event) {
        Editor.typeInto(this, function () {
            commit(true);
        });
        var kind = event.originalEvent ? event.originalEvent.inputType : '';
        if (kind === 'historyUndo' || kind === 'historyRedo') {
            Editor.markAgainstSaved();
        }
    });
    field.on('change', function () {
        commit(false);
    });
}

// A field of free text. A text area, never an <input>: WebKit cuts an
// input's text to 524,288 characters and drops its line breaks, and the
// field's next commit (a click then Tab, Ctrl+S) would write what is left
// over the whole text. In a `singleLine` field Enter ends the edit instead
// of making a line; a line break pasted in stays, as it came.
function textField(text, singleLine) {
    var field = $('<textarea class="txt" rows="1" autocomplete="off"></textarea>');
    LineEnds.keep(field, text);
    fitRows(field, field.val());
    if (singleLine) {
        field.addClass('single-line');
        field.on('keydown', function (event) {
            if (event.key === 'Enter' && !event.ctrlKey && !event.altKey && !event.metaKey) {
                event.preventDefault();
                field.trigger('change');
            }
        });
    } else {
        field.on('input', function () {
            fitRows(field, field.val());
        });
    }
    return field;
}

// A text area shows every line end as LF and gives its text back so: a
// text with CRs (CRLF lines, a lone CR) would lose them at its first key.
// Its field keeps the text itself beside what it shows, and each edit of
// the field (typed, pasted, undone) is made in the kept text as well, as
// the splice between the head and the tail the shown texts share; a line
// break typed there is the text's own kind. fieldText(field) is the text.
var LineEnds = {
    keep: function (field, text) {
        text = String(text);
        if (text.indexOf('\r') < 0) {
            field.val(text);
            return;
        }
        var shown = text.replace(/\r\n?/g, '\n');
        field.val(shown);
        var kept = { text: text, shown: shown, lineBreak: /\r\n?|\n/.exec(text)[0] };
        field.data('keptText', kept);
        field.on('input', function () {
            var now = field.val();
            kept.text = LineEnds.edit(kept.text, kept.shown, now, kept.lineBreak);
            kept.shown = now;
        });
    },

    // `text` after the edit that made `shownBefore` (text with every line
    // end as LF) into `shownAfter`.
    edit: function (text, shownBefore, shownAfter, lineBreak) {
        var head = sharedHead(shownBefore, shownAfter);
        var tail = sharedTail(shownBefore, shownAfter, Math.min(shownBefore.length, shownAfter.length) - head);
        var from = LineEnds.offsetIn(text, head);
        var to = LineEnds.offsetIn(text, shownBefore.length - tail);
        var inserted = shownAfter.slice(head, shownAfter.length - tail).split('\n').join(lineBreak);
        return text.slice(0, from) + inserted + text.slice(to);
    },

    // The offset in `text` of the offset `shown` of its LF form.
    offsetIn: function (text, shown) {
        var at = 0;
        var count = 0;
        for (var cr = text.indexOf('\r'); cr >= 0 && cr - at <= shown - count; cr = text.indexOf('\r', at)) {
            count += cr - at + 1;
            at = cr + (text.charAt(cr + 1) === '\n' ? 2 : 1);
            if (count > shown) {
                return cr;
            }
        }
        return at + (shown - count);
    }
};

function fieldText(field) {
    var kept = field.data('keptText');
    return kept ? kept.text : field.val();
}

// As many rows as the text has lines, up to a few: the field can be made
// taller by hand. A long line wraps, and takes a few rows too.
var MAX_FIELD_ROWS = 8;
function fitRows(field, text) {
    var rows = 1;
    for (var at = text.indexOf('\n'); at >= 0 && rows < MAX_FIELD_ROWS; at = text.indexOf('\n', at + 1)) {
        ++rows;
    }
    if (text.length > 200) {
        rows = Math.max(rows, 3);
    }
    if (Number(field.attr('rows')) !== rows) {
        field.attr('rows', rows);
    }
}

// A list or a check box takes a choice only when it shows another one than
// before: Tab and Ctrl+S send the focused field a change, and a list that
// cannot show the value it stands for (a key name it lacks, a literal
// beside the link list's "Value", a kind the page has no field for) would
// otherwise write its own idea of the value over it.
function onPicked(control, pick) {
    var state = function () {
        return control.is(':checkbox') ? control.prop('checked') : control.val();
    };
    var shown = state();
    control.on('change', function () {
        var now = state();
        if (now === shown) {
            return;
        }
        shown = now;
        pick.apply(this, arguments);
    });
    return control;
}

// The literal block `id` holds now under `key`: a field typed into has
// written it already.
function currentLiteral(id, key) {
    var node = Editor.node(id);
    var value = node && node.props ? node.props[key] : undefined;
    return QnDoc.isLiteral(value) ? value[0] : undefined;
}

// Text a field shows that is no value yet (half a number, of JSON or of a
// time) is kept beside the property, under a name of its own, while it is
// shown: a kept copy of the document then holds it, and the field shows it
// again when the copy is restored. It is a bare value, not a property's
// pair, so that no save and no run take it (QnDoc.toSavable).
var Drafts = {
    keyOf: function (key) {
        return '_shown_' + key;
    },

    // What the field of `key` showed, undefined when it showed its value.
    of: function (node, key) {
        var props = node && node.props ? node.props : {};
        return Object.prototype.hasOwnProperty.call(props, Drafts.keyOf(key)) ? props[Drafts.keyOf(key)] : undefined;
    },

    // `draft` undefined: the field shows its value again.
    set: function (id, key, draft) {
        Editor.setProp(id, Drafts.keyOf(key), draft);
    }
};

var Editors = {
    // Text that is no value of the property (not a number, or out of its
    // range) stays where it was typed, marked and with the reason below,
    // also once the field is left; the block keeps its last value.
    number: function (node, param, literal) {
        var shown = param.key === 'duration' ? shownDuration(literal) : literal;
        var draft = Drafts.of(node, param.key);
        var input = numberField().val(typeof draft === 'string' ? draft :
            (shown === literal ? fieldNumberText(node.props[param.key], 0, literal) : numberText(shown)));
        input.attr('placeholder', '0');
        var reason = $('<div class="prop-invalid" role="alert"></div>');
        var mark = function () {
            var problem = numberProblem(input.val(), param.key);
            input.toggleClass('invalid', problem !== null).attr('aria-invalid', problem !== null ? 'true' : null);
            reason.text(problem || '').toggle(problem !== null);
            return problem;
        };
        mark();
        commitAsTyped(input, function () {
            if (mark() !== null) {
                Drafts.set(node.id, param.key, input.val());
                return;
            }
            var number = readNumber(input.val());
            if (number === null) {
                Editor.setProp(node.id, param.key, undefined);
            } else {
                Editor.setLiteral(node.id, param.key, number, readNumberText(input.val()));
            }
            Drafts.set(node.id, param.key, undefined);
        });
        return $('<div class="number-field"></div>').append(input, reason);
    },

    text: function (node, param, literal) {
        var input = textField(literal === undefined ? '' : String(literal), param.key !== 'text');
        var warning = $('<div class="prop-warning"></div>').text(
            _OT('The words true, false and null are read as values, not as text.')).toggle(QnDoc.isReservedText(literal));
        input.on('input', function () {
            warning.toggle(QnDoc.isReservedText(input.val()));
        });
        commitAsTyped(input, function () {
            var text = fieldText(input);
            if (text === '' && param.key !== 'text') {
                Editor.setProp(node.id, param.key, undefined);
            } else {
                Editor.setLiteral(node.id, param.key, text);
            }
        });
        return $('<div></div>').append(input, warning);
    },

    boolean: function (node, param, literal) {
        var box = $('<input type="checkbox">').prop('checked', literal === true);
        onPicked(box, function () {
            Editor.setLiteral(node.id, param.key, box.prop('checked'));
        });
        return $('<label class="check"></label>').append(box, $('<span></span>').text(_OT('Yes')));
    },

    keyList: function () {
        var select = $('<select class="key-select"></select>');
        (g_enumCategoryLists.keycode || []).forEach(function (name) {
            select.append($('<option></option>').attr('value', name).text(name));
        });
        return select;
    },

    keycode: function (node, param, literal) {
        var select = Editors.keyList().val(literal === undefined ? null : literal);
        onPicked(select, function () {
            Editor.setLiteral(node.id, param.key, select.val());
        });
        var record = $('<button type="button" class="ui-button small record-key"></button>').text(_OT('Record key'))
            .attr('title', _OT('Press any key or mouse button after clicking'));
        record.on('click', function () {
            g_propsIO.keycode.record(node.id, param.key, record);
        });
        return $('<div class="inline"></div>').append(select, record);
    },

    keycommand: function (node, param, literal) {
        var keys = Array.isArray(literal) ? literal.slice() : [];
        var chips = $('<div class="chips"></div>');
        keys.forEach(function (key, i) {
            var chip = $('<span class="chip"></span>').text(key);
            var remove = $('<button type="button" class="chip-remove">&times;</button>').attr('title', _OT('Remove'));
            remove.on('click', function () {
                keys.splice(i, 1);
                Editor.setProp(node.id, param.key, keys.length ? [keys, true] : undefined);
            });
            chips.append(chip.append(remove));
        });
        if (!keys.length) {
            chips.append($('<span class="muted"></span>').text(_OT('No keys')));
        }
        var add = Editors.keyList();
        add.prepend($('<option value=""></option>').text(_OT('Add key\u2026'))).val('');
        add.on('change', function () {
            if (add.val()) {
                Editor.setLiteral(node.id, param.key, keys.concat([add.val()]));
            }
        });
        var record = $('<button type="button" class="ui-button small record-key"></button>').text(_OT('Record keys'))
            .attr('title', _OT('Hold the keys together, then let go'));
        record.on('click', function () {
            g_propsIO.keycode.recordChord(node.id, param.key, record);
        });
        var hint = $('<div class="prop-hint"></div>').text(_OT('Use the left or right key: LeftCtrl, RightShift, ...'));
        return $('<div></div>').append(chips, $('<div class="inline"></div>').append(add, record), hint);
    },

    pair: function (node, param, literal, names) {
        var value = Array.isArray(literal) ? literal : [0, 0];
        var x = numberField('short').val(numberText(value[0])).attr('aria-label', names[0]);
        var y = numberField('short').val(numberText(value[1])).attr('aria-label', names[1]);
        var commit = function (typing) {
            if (isUnreadable(x) || isUnreadable(y)) {
                if (!typing) {
                    var now = currentLiteral(node.id, param.key);
                    now = Array.isArray(now) ? now : value;
                    x.val(numberText(now[0]));
                    y.val(numberText(now[1]));
                }
                return;
            }
            var nx = fieldNumber(x), ny = fieldNumber(y);
            if (isFinite(nx) && isFinite(ny)) {
                Editor.setLiteral(node.id, param.key, [nx, ny]);
            }
        };
        commitAsTyped(x, commit);
        commitAsTyped(y, commit);
        return $('<div class="inline"></div>').append($('<span class="axis"></span>').text(names[0]), x,
            $('<span class="axis"></span>').text(names[1]), y);
    },

    position: function (node, param, literal) {
        var editor = Editors.pair(node, param, literal, ['x', 'y']);
        var pick = $('<button type="button" class="ui-button small pick-position"></button>').text(_OT('Pick on screen'));
        pick.on('click', function () {
            g_propsIO.position.pick(node.id, param.key);
        });
        var show = $('<button type="button" class="ui-button small show-position"></button>').text(_OT('Show'));
        show.on('click', function () {
            var value = Array.isArray(literal) ? literal : [0, 0];
            Ui.post('qn_show_position', Math.round(value[0]), Math.round(value[1]));
        });
        return $('<div></div>').append(editor, $('<div class="inline"></div>').append(pick, show));
    },

    offset: function (node, param, literal) {
        return Editors.pair(node, param, literal, ['dx', 'dy']);
    },

    timestamp: function (node, param, literal) {
        var draft = Drafts.of(node, param.key);
        var shown = typeof draft === 'string' ? draft : (literal === undefined ? '' : literal);
        var input = textField(String(shown), true).addClass('mono').attr('placeholder', 'YYYY-MM-DD HH:MM:SS:mmm');
        var warning = $('<div class="prop-warning"></div>').text(_OT('Write the time as YYYY-MM-DD HH:MM:SS:mmm.'));
        warning.toggle(shown !== '' && !QnDoc.isTimestamp(String(shown).trim()));
        commitAsTyped(input, function (typing) {
            var text = input.val().trim();
            if (!typing || QnDoc.isTimestamp(text)) {
                warning.toggle(text !== '' && !QnDoc.isTimestamp(text));
            }
            if (text === '') {
                Editor.setProp(node.id, param.key, undefined);
            } else if (QnDoc.isTimestamp(text)) {
                Editor.setLiteral(node.id, param.key, text);
            } else {
                Drafts.set(node.id, param.key, input.val());
                return;
            }
            Drafts.set(node.id, param.key, undefined);
        });
        var now = $('<button type="button" class="ui-button small time-now"></button>').text(_OT('Now'));
        now.on('click', function () {
            Ui.post('qn_get_time_now', 'g_propsIO.timestamp._setNow', controlName(node.id, param.key));
        });
        return $('<div></div>').append($('<div class="inline"></div>').append(input, now), warning);
    },

    capture: function (node, param, literal) {
        var box = $('<div class="capture"></div>');
        var image = typeof literal === 'string' && /^data:image\//.test(literal) ? literal.replace(/,\s+/, ',') : '';
        var preview = $('<div class="capture-preview"></div>');
        if (image) {
            preview.append($('<img alt="">').attr('src', image));
        } else {
            preview.append($('<span class="muted"></span>').text(_OT('No image yet')));
        }
        var modes = $('<div class="inline capture-modes"></div>');
        var delay = $('<select class="capture-delay"></select>').attr('title', _OT('Delay before the capture'));
        [0, 1, 2, 3, 5].forEach(function (seconds) {
            delay.append($('<option></option>').attr('value', seconds).text(seconds ? _OTf('{0} s', seconds) : _OT('No delay')));
        });
        [['screenshot', _OT('Rectangle')], ['lasso', _OT('Lasso')], ['click', _OT('Object')], ['motion', _OT('Motion')]]
            .forEach(function (mode) {
                var button = $('<button type="button" class="ui-button small"></button>').text(mode[1])
                    .attr('data-mode', mode[0]);
                button.on('click', function () {
                    g_propsIO.capture.start(node.id, param.key, mode[0], Number(delay.val()));
                });
                modes.append(button);
            });
        var files = $('<div class="inline"></div>');
        var load = $('<button type="button" class="ui-button small load-image"></button>').text(_OT('Load image\u2026'));
        load.on('click', function () {
            g_propsIO.capture.load(node.id, param.key);
        });
        var save = $('<button type="button" class="ui-button small save-image"></button>').text(_OT('Save image\u2026'))
            .prop('disabled', !image);
        save.on('click', function () {
            g_propsIO.capture.save(image);
        });
        files.append(load, save);
        return box.append(preview, modes.append(delay), files);
    },

    script: function (node, param, literal) {
        var value = literal && typeof literal === 'object' ? literal : { type: 'lua', content: QnDoc.defaultScript('lua') };
        // The kinds side by side, one chosen: the toolkit's list of a
        // select with two entries showed a third, empty one.
        var kind = $('<span class="script-kind" role="radiogroup"></span>');
        var group = 'script-kind-' + node.id + '-' + param.key;
        Object.keys(g_supportedScripts).forEach(function (name) {
            var choice = $('<input type="radio">').attr({ name: group, value: name }).prop('checked', name === value.type);
            kind.append($('<label class="check"></label>').append(choice, $('<span></span>').text(scriptKindName(name))));
        });
        var chosen = function () {
            return kind.find('input:checked').val() || value.type;
        };
        var description = $('<div class="prop-hint"></div>').text(g_supportedScripts[value.type] ? g_supportedScripts[value.type][1] : '');
        var code = CodeArea.create(String(value.content || ''), node.id, param.key, value.type);
        kind.on('change', 'input', function () {
            var content = code.value();
            if (content === '' || content === QnDoc.defaultScript(value.type)) {
                content = QnDoc.defaultScript(chosen());
            }
            Editor.setLiteral(node.id, param.key, { type: chosen(), content: content });
        });
        code.onChange(function (doc, typed, lineBreak) {
            Editor.setLiteral(node.id, param.key, CodeArea.literal(chosen(), doc, typed, lineBreak));
        });
        return $('<div></div>').append(kind, description, code.element);
    },

    // Any JSON value: text, a number, or JSON written out.
    custom: function (node, param, literal) {
        var kind = $('<select class="custom-kind"></select>');
        kind.append($('<option value="text"></option>').text(_OT('Text')));
        kind.append($('<option value="number"></option>').text(_OT('Number')));
        kind.append($('<option value="json"></option>').text('JSON'));
        var current = literal === undefined ? 'text' : (typeof literal === 'string' ? 'text' : (typeof literal === 'number' ? 'number' : 'json'));
        // A draft here is the kind chosen and the text: {kind, text}.
        var draft = Drafts.of(node, param.key);
        var drafted = draft && typeof draft === 'object' && typeof draft.text === 'string' &&
            ['text', 'number', 'json'].indexOf(draft.kind) >= 0;
        kind.val(drafted ? draft.kind : current);
        var input = textField(drafted ? draft.text : literal === undefined ? '' :
            (current === 'json' ? QnDoc.writeJson(literal) :
                (current === 'number' ? QnDoc.numberTextOf(node.props[param.key], 0) || String(literal) : String(literal))));
        var warning = $('<div class="prop-warning"></div>').hide();
        var warnings = {
            number: _OT('Write a number.'),
            json: _OT('This is not valid JSON, or it holds null or an empty list.')
        };
        if (drafted && draft.text !== '' && warnings[draft.kind]) {
            warning.text(warnings[draft.kind]).show();
        }
        // Half-typed numbers and JSON are told about once the field is left.
        var commit = function (typing) {
            var text = fieldText(input);
            var warn = function (message) {
                if (!typing) {
                    warning.text(message).show();
                }
                Drafts.set(node.id, param.key, { kind: kind.val(), text: text });
            };
            warning.hide();
            if (text === '') {
                Editor.setProp(node.id, param.key, undefined);
            } else if (kind.val() === 'text') {
                Editor.setLiteral(node.id, param.key, text);
            } else if (kind.val() === 'number') {
                if (!isFinite(Number(text))) {
                    warn(warnings.number);
                    return;
                }
                Editor.setLiteral(node.id, param.key, Number(text), text.trim());
            } else {
                var parsed;
                try {
                    parsed = QnDoc.readJson(text);
                } catch (error) {
                    parsed = null;
                }
                if (!QnDoc.isWritableProp(param.key, [parsed, true])) {
                    warn(warnings.json);
                    return;
                }
                Editor.setLiteral(node.id, param.key, parsed);
            }
            Drafts.set(node.id, param.key, undefined);
        };
        commitAsTyped(input, commit);
        kind.on('change', function () {
            commit(false);
        });
        return $('<div></div>').append($('<div class="inline"></div>').append(kind, input), warning);
    },

    // The constant block's value, [VALUE, "TYPE NAME"] as the program
    // reads it. A value of a kind the page has no field for (or not of the
    // kind its pair names) is shown and kept as it is until another kind is
    // chosen: a field would write its own idea of the value at the next Tab.
    variant: function (node, param) {
        var constant = QnDoc.constantOf(node.props ? node.props[param.key] : undefined) || { value: 0, type: 'number' };
        var isPosition = function (v) {
            return Array.isArray(v) && v.length === 2 && typeof v[0] === 'number' && typeof v[1] === 'number';
        };
        var fits = {
            number: function (v) { return typeof v === 'number'; },
            text: function (v) { return typeof v === 'string'; },
            boolean: function (v) { return typeof v === 'boolean'; },
            position: isPosition,
            keycode: function (v) { return typeof v === 'string'; }
        };
        var editable = fits.hasOwnProperty(constant.type) && fits[constant.type](constant.value);
        var kind = $('<select class="variant-kind"></select>');
        if (!editable) {
            kind.append($('<option value=""></option>').text(constant.type || _OT('Value')));
        }
        [['number', _OT('Number')], ['text', _OT('Text')], ['boolean', _OT('Yes or no')], ['position', _OT('Position')],
            ['keycode', _OT('Key')]].forEach(function (entry) {
            kind.append($('<option></option>').attr('value', entry[0]).text(entry[1]));
        });
        kind.val(editable ? constant.type : '');
        var value = constant.value;
        // `written`: the number's text as typed, kept when it holds more
        // digits than the value.
        var commit = function (literalValue, written) {
            Editor.setProp(node.id, param.key, QnDoc.withNumberText([literalValue, kind.val()], 0, written));
        };
        // The inner editor writes through a stand-in so the pair keeps its type.
        var proxy = {
            number: function () {
                var inner = numberField().val(fieldNumberText(node.props[param.key], 0, value));
                commitAsTyped(inner, function (typing) {
                    if (!isUnreadable(inner)) {
                        commit(fieldNumber(inner), readNumberText(inner.val()));
                    } else if (!typing) {
                        var now = currentLiteral(node.id, param.key);
                        inner.val(numberText(typeof now === 'number' ? now : 0));
                    }
                });
                return inner;
            },
            text: function () {
                var inner = textField(value);
                commitAsTyped(inner, function () {
                    commit(fieldText(inner));
                });
                return inner;
            },
            boolean: function () {
                var inner = $('<input type="checkbox">').prop('checked', value === true);
                onPicked(inner, function () {
                    commit(inner.prop('checked'));
                });
                return $('<label class="check"></label>').append(inner, $('<span></span>').text(_OT('Yes')));
            },
            position: function () {
                var x = numberField('short').val(numberText(value[0]));
                var y = numberField('short').val(numberText(value[1]));
                var both = function (typing) {
                    if (isUnreadable(x) || isUnreadable(y)) {
                        if (!typing) {
                            var now = currentLiteral(node.id, param.key);
                            now = isPosition(now) ? now : value;
                            x.val(numberText(now[0]));
                            y.val(numberText(now[1]));
                        }
                        return;
                    }
                    commit([fieldNumber(x), fieldNumber(y)]);
                };
                commitAsTyped(x, both);
                commitAsTyped(y, both);
                return $('<div class="inline"></div>').append('x', x, 'y', y);
            },
            keycode: function () {
                var inner = Editors.keyList().val(value);
                onPicked(inner, function () {
                    commit(inner.val());
                });
                return inner;
            },
            // Shown in short; the value itself stays whole in the document.
            kept: function () {
                var text = JSON.stringify(value);
                return $('<div class="variant-kept mono"></div>').text(text.length > 200 ? text.slice(0, 199) + '\u2026' : text);
            }
        };
        var holder = $('<div class="variant-value"></div>').append(proxy[editable ? constant.type : 'kept']());
        onPicked(kind, function () {
            var empty = { number: 0, text: '', boolean: false, position: [0, 0], keycode: 'Enter' }[kind.val()];
            if (empty !== undefined) {
                commit(empty);
            }
        });
        return $('<div></div>').append(kind, holder);
    },

    language: function (node, param, literal) {
        var select = $('<select></select>');
        Object.keys(g_enumCategoryLists.language || {}).forEach(function (code) {
            select.append($('<option></option>').attr('value', code).text(g_enumCategoryLists.language[code]));
        });
        select.val(literal || 'en');
        onPicked(select, function () {
            Editor.setLiteral(node.id, param.key, select.val());
        });
        return select;
    },

    // [[FUNCTION_ID, false], ARG1, ...]: a function block, then one value or
    // link per argument of that function.
    call: function (node, param, value) {
        var call = Array.isArray(value) ? value : [];
        var fnId = QnDoc.isLink(call[0]) ? call[0][0] : 0;
        var select = $('<select class="call-function"></select>');
        select.append($('<option value=""></option>').text(_OT('Choose a function\u2026')));
        QnDoc.functionBlocks(Editor.root).forEach(function (fn) {
            select.append($('<option></option>').attr('value', fn.id)
                .text(_OTn(QnDoc.argumentsOf(fn).length, 'Function #{0} ({1} argument)', 'Function #{0} ({1} arguments)', fn.id,
                    QnDoc.argumentsOf(fn).length)));
        });
        select.val(fnId ? String(fnId) : '');
        var fn = fnId ? Editor.node(fnId) : null;
        var args = $('<div class="call-args"></div>');
        var count = fn ? QnDoc.argumentsOf(fn).length : 0;
        var write = function (parts) {
            Editor.setProp(node.id, param.key, [[fnId, false]].concat(parts));
        };
        var current = [];
        for (var i = 0; i < count; ++i) {
            current.push(call[i + 1] && (QnDoc.isLiteral(call[i + 1]) || QnDoc.isLink(call[i + 1])) ? call[i + 1] : ['', true]);
        }
        current.forEach(function (arg, i) {
            var row = $('<div class="inline call-arg"></div>');
            row.append($('<span class="axis"></span>').text(_OTf('Argument {0}', i + 1)));
            var input = textField(QnDoc.isLink(arg) ? '' : (QnDoc.numberTextOf(arg, 0) || String(arg[0])), true)
                .prop('disabled', QnDoc.isLink(arg));
            var source = $('<select class="link-select"></select>');
            source.append($('<option value=""></option>').text(_OT('Value')));
            QnDoc.linkCandidates(Editor.root, node, 'custom').forEach(function (candidate) {
                source.append($('<option></option>').attr('value', candidate.id)
                    .text(_OTf('Result of #{0} {1}', candidate.id, blockName(candidate.type))));
            });
            source.val(QnDoc.isLink(arg) ? String(arg[0]) : '');
            var commit = function () {
                var parts = current.slice();
                var link = Number(source.val());
                if (link) {
                    parts[i] = [link, false];
                } else {
                    var text = fieldText(input);
                    var number = Number(text);
                    parts[i] = QnDoc.withNumberText([text !== '' && isFinite(number) && /^-?[\d.]+$/.test(text) ? number : text, true],
                        0, text);
                }
                // The panel stays while an argument is typed: the next
                // argument's commit starts from this one.
                current[i] = parts[i];
                write(parts);
            };
            commitAsTyped(input, commit);
            onPicked(source, commit);
            args.append(row.append(input, source));
        });
        onPicked(select, function () {
            var id = Number(select.val());
            if (!id) {
                Editor.setProp(node.id, param.key, undefined);
                return;
            }
            var chosen = Editor.node(id);
            var parts = QnDoc.argumentsOf(chosen).map(function () {
                return ['', true];
            });
            Editor.setProp(node.id, param.key, [[id, false]].concat(parts));
        });
        if (!QnDoc.functionBlocks(Editor.root).length) {
            args.append($('<div class="prop-hint"></div>').text(_OT('Add a Function block first; its Argument blocks take the values.')));
        }
        return $('<div></div>').append(select, args);
    }
};

// A monospace code editor with line numbers, for scripts and command
// lines. Only the lines in view are laid out: in a text area the browser
// lays out again every line after the caret at each key, more than a
// second in a script of megabytes. Nor is the text made into one string at
// each key (milliseconds for megabytes): a key hands on the editor's
// document and the change it made, and the literal made of them
// (CodeArea.literal) becomes a string only when something reads it whole.
// The editor's script is loaded by the page once the start document is
// shown: run with the page's other scripts, it would hold up the first
// document by tens of milliseconds.
var CodeArea = {
    // Relative to the page's folder, where the set-up puts it.
    SCRIPT: 'codemirror.js',
    waiting: null,

    // Loads the code editor once; `then` runs when it is there (at once
    // when it already is). A page that has it from the start (a bundle)
    // loads nothing.
    load: function (then) {
        if (typeof CodeMirror !== 'undefined') {
            if (then) {
                then();
            }
            return;
        }
        if (CodeArea.waiting) {
            if (then) {
                CodeArea.waiting.push(then);
            }
            return;
        }
        CodeArea.waiting = then ? [then] : [];
        var script = document.createElement('script');
        script.src = CodeArea.SCRIPT;
        script.onload = function () {
            var waiting = CodeArea.waiting;
            CodeArea.waiting = null;
            waiting.forEach(function (fn) {
                fn();
            });
        };
        script.onerror = function () {
            // Asked again by the next code field shown.
            CodeArea.waiting = null;
            script.remove();
            console.error('The code editor ' + CodeArea.SCRIPT + ' could not be loaded');
        };
        document.head.appendChild(script);
    },

    // Each script's editor state (its text, selection and undo history) by
    // "<block id>:<key>", kept while its document is open: the panel is
    // drawn anew at every selection, and a script selected again undoes
    // what was typed into it before.
    kept: new Map(),

    // A document opened or made anew: its scripts start without history.
    forgetHistories: function () {
        CodeArea.kept.clear();
        if (typeof CodeMirror === 'undefined') {
            return;
        }
        // Nor does the panel still showing a script of the document before.
        $('.cm-editor').each(function () {
            var view = CodeMirror.EditorView.findFromDOM(this);
            if (view) {
                view.qnKeptAs = null;
            }
        });
    },

    // {element, value(), onChange(fn)} for the script `key` of block `id`,
    // of the kind `kind`. While the editor is still loading the field is an
    // empty box of its size, and its value the text given.
    create: function (text, id, key, kind) {
        var wrap = $('<div class="code-area"></div>').css('height', CodeArea.height + 'px');
        wrap.get(0).addEventListener('paste', CodeArea.pasteOfMiddleButton, true);
        var grip = $('<div class="code-grip"></div>').attr('title', _OT('Drag to make the script larger'));
        grip.on('mousedown', function (event) {
            CodeArea.dragHeight(event, wrap);
        });
        var onChange = null;
        var view = null;
        var area = {
            element: $('<div class="code-box"></div>').append(wrap, grip),
            value: function () {
                return view ? view.state.sliceDoc() : text;
            },
            // fn(doc, typed, lineBreak) at every change of the code: the
            // editor's document, the change and the line break as
            // CodeArea.literal takes them.
            onChange: function (fn) {
                onChange = fn;
            }
        };
        var make = function () {
            view = CodeArea.makeView(wrap.get(0), CodeArea.stateFor(id + ':' + key, text, kind), function (update, typed) {
                if (onChange) {
                    onChange(update.state.doc, typed, update.state.lineBreak);
                }
            });
            view.qnKeptAs = id + ':' + key;
        };
        if (typeof CodeMirror !== 'undefined') {
            make();
        } else {
            CodeArea.load(function () {
                // Unless a panel drawn again meanwhile has left this field behind.
                if (wrap.get(0).isConnected) {
                    make();
                }
            });
        }
        return area;
    },

    // The height of every code area, in pixels, as the person last dragged
    // it: about twenty lines at first.
    height: 340,
    MIN_HEIGHT: 80,

    dragHeight: function (event, wrap) {
        if (event.button !== 0) {
            return;
        }
        event.preventDefault();
        var startY = event.clientY;
        var startHeight = wrap.outerHeight();
        var move = function (moved) {
            CodeArea.height = Math.max(CodeArea.MIN_HEIGHT, Math.round(startHeight + moved.clientY - startY));
            wrap.css('height', CodeArea.height + 'px');
        };
        var up = function () {
            document.removeEventListener('mousemove', move, true);
            document.removeEventListener('mouseup', up, true);
        };
        document.addEventListener('mousemove', move, true);
        document.addEventListener('mouseup', up, true);
    },

    // The state kept for `keptAs` when it still holds `text`, or holds
    // other text because the document changed under it (its undo, the
    // script's kind): then the difference goes in beside its history, not
    // as a step of it. A new state otherwise.
    // A kept state whose line breaks are not the text's own starts anew.
    stateFor: function (keptAs, text, kind) {
        var state = CodeArea.kept.get(keptAs);
        if (!state || (state.facet(CodeMirror.EditorState.lineSeparator) || null) !== codeLineBreak(text)) {
            return CodeArea.newState(text, kind);
        }
        if (CodeArea.languages().get(state) !== CodeLanguages.of(kind)) {
            state = state.update({ effects: CodeArea.languages().reconfigure(CodeLanguages.of(kind)) }).state;
        }
        var old = state.sliceDoc();
        if (old === text) {
            return state;
        }
        var from = 0;
        var max = Math.min(old.length, text.length);
        while (from < max && old.charCodeAt(from) === text.charCodeAt(from)) {
            ++from;
        }
        var tail = 0;
        while (tail < max - from && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail)) {
            ++tail;
        }
        // Between the CR and the LF of a line break the editor has no place.
        if (state.lineBreak === '\r\n') {
            if (from > 0 && old.charAt(from - 1) === '\r' && old.charAt(from) === '\n') {
                --from;
            }
            if (tail > 0 && old.charAt(old.length - tail - 1) === '\r' && old.charAt(old.length - tail) === '\n') {
                --tail;
            }
        }
        var toPlace = function (offset) {
            return CodeArea.placeOf(state.doc, offset, state.lineBreak);
        };
        return state.update({
            changes: { from: toPlace(from), to: toPlace(old.length - tail), insert: state.toText(text.slice(from, text.length - tail)) },
            annotations: CodeMirror.Transaction.addToHistory.of(false)
        }).state;
    },

    // The compartment that holds a code editor's language.
    compartment: null,
    languages: function () {
        if (!CodeArea.compartment) {
            CodeArea.compartment = new CodeMirror.Compartment();
        }
        return CodeArea.compartment;
    },

    newState: function (text, kind) {
        return CodeMirror.EditorState.create({
            doc: text,
            extensions: codeEditorExtensions(kind, codeLineBreak(text), CodeArea.languages()).concat([
                CodeMirror.EditorView.updateListener.of(CodeArea.updated),
                CodeMirror.EditorView.domEventHandlers({ mousedown: CodeArea.middleButtonDown })
            ])
        });
    },

    // The offset in the text of place `at` of the document `doc`, whose
    // line breaks are `lineBreak`: a place counts a line break as one.
    offsetOf: function (doc, at, lineBreak) {
        return lineBreak.length === 1 ? at : at + (doc.lineAt(at).number - 1) * (lineBreak.length - 1);
    },

    // The place in `doc` of an offset of its text, which falls on no line
    // break's middle.
    placeOf: function (doc, offset, lineBreak) {
        if (lineBreak.length === 1) {
            return offset;
        }
        var low = 0;
        var high = Math.min(offset, doc.length);
        while (low < high) {
            var middle = (low + high + 1) >> 1;
            if (CodeArea.offsetOf(doc, middle, lineBreak) <= offset) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    },

    // A middle click pastes the primary selection where the pointer is, as
    // X programs do: the browser pastes it at the caret, which the code
    // editor moves only for the left button. The paste event before it
    // holds the clipboard, not the primary selection, and the code editor
    // would paste that in place of the browser's own paste: the event
    // stops before it (a capturing listener of the area), and the editor
    // reads the browser's paste as typing.
    middleDownAt: 0,
    MIDDLE_PASTE_MS: 2000,

    pasteOfMiddleButton: function (event) {
        if (Date.now() - CodeArea.middleDownAt < CodeArea.MIDDLE_PASTE_MS) {
            CodeArea.middleDownAt = 0;
            event.stopPropagation();
        }
    },

    middleButtonDown: function (event, view) {
        if (event.button !== 1) {
            return false;
        }
        CodeArea.middleDownAt = Date.now();
        var at = view.posAtCoords({ x: event.clientX, y: event.clientY });
        if (at !== null) {
            view.dispatch({ selection: { anchor: at }, userEvent: 'select.pointer' });
        }
        return false;
    },

    // Every change of the code, in whichever view now shows a kept state:
    // the listener is part of the state, the view's own handler is not.
    updated: function (update) {
        if (!update.docChanged || !update.view.qnChanged) {
            return;
        }
        var view = update.view;
        var typed = CodeArea.spliceOf(update);
        Editor.typeInto(view.contentDOM, function () {
            view.qnChanged(update, typed);
        });
        if (update.transactions.some(function (tr) { return tr.isUserEvent('undo') || tr.isUserEvent('redo'); })) {
            Editor.markAgainstSaved();
        }
    },

    // The code editors inside `element`, which is to be emptied: an editor
    // listens on the window and the document until it is destroyed. Its
    // state is kept for the script's next panel.
    destroyIn: function (element) {
        if (typeof CodeMirror === 'undefined') {
            return;
        }
        $(element).find('.cm-editor').each(function () {
            var view = CodeMirror.EditorView.findFromDOM(this);
            if (view) {
                if (view.qnKeptAs) {
                    CodeArea.kept.set(view.qnKeptAs, view.state);
                }
                view.destroy();
            }
        });
    },

    // The editor in `parent` showing `state`, telling changed(update, typed)
    // at every change of its text.
    makeView: function (parent, state, changed) {
        var view = new CodeMirror.EditorView({ parent: parent, state: state });
        view.qnChanged = changed;
        // A field among the panel's fields.
        view.contentDOM.classList.add('code-text');
        return view;
    },

    // One splice covering every piece an update changed, counted in UTF-16
    // code units of the text with its own line breaks: {fromDoc: the
    // document it changed, at, removed, inserted}.
    spliceOf: function (update) {
        var at = -1;
        var endBefore = 0;
        var endAfter = 0;
        update.changes.iterChanges(function (fromA, toA, fromB, toB) {
            if (at < 0) {
                at = fromA;
            }
            endBefore = toA;
            endAfter = toB;
        });
        var before = update.startState.doc;
        var lineBreak = update.state.lineBreak;
        var offset = CodeArea.offsetOf(before, at, lineBreak);
        return { fromDoc: before, at: offset, removed: CodeArea.offsetOf(before, endBefore, lineBreak) - offset,
            inserted: update.state.doc.sliceString(at, endAfter, lineBreak) };
    },

    // A script's literal {type, content} whose content is the code editor's
    // document `doc`, made into a string when first read (and kept).
    // Beside its content, not seen by JSON or by Object.keys: `doc`;
    // `typed`, the change a key made to the document before (null when none
    // is known), which those who follow the typing take as it is rather
    // than compare the texts; and `firstLine()`, found without the rest.
    // Content written over it is plain text from then on.
    literal: function (type, doc, typed, lineBreak) {
        var text = null;
        var literal = { type: type };
        Object.defineProperty(literal, 'content', {
            enumerable: true,
            configurable: true,
            get: function () {
                if (text === null) {
                    text = lineBreak && lineBreak !== '\n' ? doc.sliceString(0, doc.length, lineBreak) : doc.toString();
                }
                return text;
            },
            set: function (value) {
                text = value;
                doc = null;
                typed = null;
            }
        });
        Object.defineProperties(literal, {
            doc: { get: function () { return doc; } },
            typed: { get: function () { return typed || null; } },
            firstLine: { value: function () { return doc ? doc.line(1).text : firstLine(String(text)); } }
        });
        return literal;
    }
};

Editor.on('replace', CodeArea.forgetHistories);
