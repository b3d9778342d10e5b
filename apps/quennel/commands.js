// The command panel: the commands a run registered, to start or cancel.

var Commands = {
    // id -> {name, hotkey}; the ids the run reported, in order.
    known: [],
    busyId: null,

    clear: function () {
        Commands.known = [];
        Commands.busyId = null;
        Commands.render();
    },

    add: function (id) {
        if (Commands.known.some(function (c) { return c.id === id; })) {
            return;
        }
        var node = g_algManager.launched ? QnDoc.find(g_algManager.launched, id) : null;
        var props = node && node.props ? node.props : {};
        var name = QnDoc.isLiteral(props.name) && props.name[0] !== '' ? String(props.name[0]) : _OTf('Command #{0}', id);
        var hotkey = QnDoc.isLiteral(props.hotkey) && Array.isArray(props.hotkey[0]) ? props.hotkey[0].join('+') : '';
        // A later command with the same hotkey takes the hotkey over.
        if (hotkey) {
            Commands.known.forEach(function (c) {
                if (c.hotkey === hotkey) {
                    c.hotkey = '';
                }
            });
        }
        Commands.known.push({ id: id, name: name, hotkey: hotkey });
        Commands.render();
    },

    render: function () {
        var panel = $('#_cmd_panel_').empty();
        if (!Commands.known.length) {
            panel.append($('<span class="cmd-none"></span>').text(_OT('The commands of a running macro show here.')));
            return;
        }
        panel.append($('<span class="cmd-title"></span>').text(_OT('Commands')));
        Commands.known.forEach(function (c) {
            var item = $('<span class="cmd"></span>').attr('data-id', c.id).toggleClass('busy', Commands.busyId === c.id);
            var run = $('<button type="button" class="ui-button small cmd-run"></button>').text('\u25B6 ' + c.name)
                .prop('disabled', Commands.busyId !== null);
            run.on('click', function () {
                Commands.busyId = c.id;
                Ui.post('qn_exec_command', c.id);
                Commands.render();
            });
            var cancel = $('<button type="button" class="ui-button small cmd-cancel">\u25A0</button>')
                .attr('title', _OT('Cancel the command')).prop('disabled', Commands.busyId !== c.id);
            cancel.on('click', function () {
                Ui.post('qn_cancel_command', c.id);
            });
            item.append(run);
            if (c.hotkey) {
                item.append($('<kbd></kbd>').text(c.hotkey));
            }
            panel.append(item.append(cancel));
        });
    }
};
