// Views: side panels, quick and full view.

var View = {
    panels: { blocks: true, props: true, log: true },
    quick: false,

    init: function () {
        var active = g_appState && Array.isArray(g_appState.active_side_panels) ? g_appState.active_side_panels : null;
        if (active) {
            PANEL_NAMES.forEach(function (name) {
                View.panels[name] = active.indexOf(name) >= 0;
            });
        }
        View.quick = !!(g_appState && g_appState.quick_view_enabled);
        View.apply();
    },

    apply: function () {
        var body = $(document.body);
        PANEL_NAMES.forEach(function (name) {
            body.toggleClass('hide-' + name, !View.panels[name]);
        });
        body.toggleClass('quick', View.quick);
        $('.tb-quick').toggleClass('active', View.quick);
    },

    togglePanel: function (name) {
        View.panels[name] = !View.panels[name];
        View.apply();
        View.postPanels();
    },

    activePanels: function () {
        return PANEL_NAMES.filter(function (name) {
            return View.panels[name];
        });
    },

    postPanels: function () {
        Ui.post.apply(null, ['qn_active_side_panels'].concat(View.activePanels()));
    },

    setQuick: function (quick) {
        View.quick = quick;
        View.apply();
        Ui.post('qn_quick_mode', quick ? '1' : '0');
    }
};
