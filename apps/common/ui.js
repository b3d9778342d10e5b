// Small interface pieces shared by the page: the channel to the program,
// modal dialogs, menus, notices and HTML escaping. Built on jQuery.

var Ui = (function () {
    'use strict';

    // Tests replace the sink to see what the page would send.
    var sink = null;

    // Sends [name, args...] to the program, every element as text.
    function post(name) {
        var message = Array.prototype.slice.call(arguments).map(function (part) {
            return String(part);
        });
        if (sink) {
            sink(message);
            return;
        }
        try {
            window.webkit.messageHandlers.user_action.postMessage(message);
        } catch (error) {
            console.log('No program to send ' + message[0] + ' to');
        }
    }

    function setSink(fn) {
        sink = fn;
    }

    function escapeHtml(text) {
        return String(text).replace(/[&<>"']/g, function (c) {
            return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
        });
    }

    // Whether keys typed at `element` are text for it.
    function isEditable(element) {
        return !!element && ($(element).is('input, textarea, select') || element.isContentEditable);
    }

    // ---- modal dialogs ----
    // One stack: Escape and Enter act on the topmost dialog only.

    var dialogs = [];

    // options: {title, body (jQuery or HTML), buttons: [{label, value,
    // primary, danger}], cancelValue, onClose(value), className}
    function dialog(options) {
        var overlay = $('<div class="ui-overlay"></div>');
        var box = $('<div class="ui-dialog" role="dialog" aria-modal="true"></div>').addClass(options.className || '');
        var title = $('<div class="ui-dialog-title"></div>').text(options.title || '');
        var close = $('<button class="ui-dialog-close" type="button">&times;</button>').attr('title', _OT('Close'));
        var body = $('<div class="ui-dialog-body"></div>').append(options.body || '');
        var buttons = $('<div class="ui-dialog-buttons"></div>');
        var entry = { overlay: overlay, cancelValue: options.cancelValue, onClose: options.onClose, closed: false };

        (options.buttons || []).forEach(function (button) {
            var element = $('<button type="button" class="ui-button"></button>').text(button.label);
            element.toggleClass('primary', !!button.primary).toggleClass('danger', !!button.danger);
            element.on('click', function () {
                if (!button.keepOpen) {
                    closeDialog(entry, button.value);
                } else if (button.onClick) {
                    button.onClick();
                }
            });
            buttons.append(element);
        });
        close.on('click', function () {
            closeDialog(entry, entry.cancelValue);
        });
        box.append(title.append(close), body, buttons);
        overlay.append(box).appendTo(document.body);
        entry.box = box;
        dialogs.push(entry);
        var focus = box.find('[autofocus]').first();
        if (!focus.length) {
            focus = box.find('input:not([type=checkbox]), select, textarea').first();
        }
        if (!focus.length) {
            focus = buttons.find('.primary').first();
        }
        (focus.length ? focus : close).trigger('focus');
        entry.close = function (value) {
            closeDialog(entry, value);
        };
        return entry;
    }

    function closeDialog(entry, value) {
        if (entry.closed) {
            return;
        }
        entry.closed = true;
        entry.overlay.remove();
        dialogs.splice(dialogs.indexOf(entry), 1);
        if (entry.onClose) {
            entry.onClose(value);
        }
    }

    function topDialog() {
        return dialogs.length ? dialogs[dialogs.length - 1] : null;
    }

    // Escape cancels the top dialog; Tab stays inside it. True when used.
    function handleDialogKey(event) {
        var top = topDialog();
        if (!top) {
            return false;
        }
        if (event.key === 'Escape') {
            closeDialog(top, top.cancelValue);
            return true;
        }
        if (event.key === 'Tab') {
            var focusable = top.box.find('button, input, select, textarea, [tabindex="0"]').filter(':visible');
            if (!focusable.length) {
                return true;
            }
            var first = focusable.get(0), last = focusable.get(focusable.length - 1);
            if (event.shiftKey && document.activeElement === first) {
                last.focus();
                return true;
            }
            if (!event.shiftKey && document.activeElement === last) {
                first.focus();
                return true;
            }
            if (!$.contains(top.box.get(0), document.activeElement)) {
                first.focus();
                return true;
            }
        }
        return false;
    }

    function message(title, html) {
        return dialog({
            title: title,
            body: $('<div class="ui-message"></div>').html(html),
            buttons: [{ label: _OT('OK'), value: true, primary: true }],
            cancelValue: true
        });
    }

    // ---- notices in the corner ----

    function notify(text, kind) {
        var area = $('#ui_notices');
        if (!area.length) {
            area = $('<div id="ui_notices" aria-live="polite"></div>').appendTo(document.body);
        }
        var notice = $('<div class="ui-notice"></div>').addClass(kind || 'info').text(text).appendTo(area);
        notice.on('click', function () {
            notice.remove();
        });
        setTimeout(function () {
            notice.fadeOut(400, function () {
                notice.remove();
            });
        }, kind === 'error' ? 8000 : 3500);
    }

    // ---- menus ----
    // menus: [{label, accessAt, accessKey, accessShown, items: [{label, shortcut, detail, action, enabled(),
    // checked(), separator, pointerOnly}]}]

    var openMenu = null;

    function closeMenus() {
        if (openMenu) {
            openMenu.remove();
            openMenu = null;
            $('.ui-menubar-item.open').removeClass('open');
        }
    }

    function showMenu(anchor, items, x, y) {
        closeMenus();
        var list = $('<div class="ui-menu" role="menu"></div>');
        items.forEach(function (item) {
            if (item.separator) {
                list.append('<div class="ui-menu-separator"></div>');
                return;
            }
            var enabled = item.enabled ? item.enabled() : true;
            var checked = item.checked ? item.checked() : null;
            var row = $('<button type="button" class="ui-menu-item" role="menuitem"></button>')
                .prop('disabled', !enabled);
            row.append($('<span class="ui-menu-check"></span>').text(checked === null ? '' : (checked ? '\u2713' : '')));
            row.append($('<span class="ui-menu-label"></span>').text(item.label));
            // Key names as the person's keyboard writes them ("Strg"); an
            // item without a shortcut may show a detail there (a recent
            // file's folder), which keeps its own reading order.
            var side = $('<span class="ui-menu-shortcut"></span>');
            if (item.shortcut) {
                side.text(keyNames(item.shortcut));
            } else if (item.detail) {
                // A long folder loses its start, not its end.
                side.append($('<span class="ui-menu-detail" dir="rtl"></span>').append($('<bdi dir="ltr"></bdi>').text(item.detail)));
            }
            row.append(side);
            // An item for the pointer alone (pointerOnly) does nothing when a
            // key chooses it.
            var pressed = false;
            row.on('mousedown', function (event) {
                pressed = event.button === 0;
            });
            row.on('mouseleave', function () {
                pressed = false;
            });
            row.on('click', function (event) {
                event.stopPropagation();
                var byPointer = pressed;
                pressed = false;
                closeMenus();
                if (!item.pointerOnly || byPointer) {
                    item.action();
                }
            });
            list.append(row);
        });
        list.on('keydown', function (event) {
            var rows = list.find('.ui-menu-item:not(:disabled)');
            var at = rows.index(document.activeElement);
            if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
                var step = event.key === 'ArrowDown' ? 1 : -1;
                rows.eq((at + step + rows.length) % rows.length).trigger('focus');
                event.preventDefault();
            } else if (event.key === 'Escape') {
                closeMenus();
                if (anchor) {
                    anchor.trigger('focus');
                }
                event.preventDefault();
                event.stopPropagation();
            }
        });
        list.appendTo(document.body);
        if (anchor) {
            var offset = anchor.offset();
            x = offset.left;
            y = offset.top + anchor.outerHeight();
            anchor.addClass('open');
        }
        var width = list.outerWidth(), height = list.outerHeight();
        x = Math.max(0, Math.min(x, $(window).width() - width - 2));
        y = Math.max(0, Math.min(y, $(window).height() - height - 2));
        list.css({ left: x, top: y });
        openMenu = list;
        list.find('.ui-menu-item:not(:disabled)').first().trigger('focus');
        return list;
    }

    // A menu's name with its accelerator's letter underlined: the letter at
    // `accessAt` of the name, or `accessShown` after it in brackets.
    function menuName(button, menu) {
        var label = String(menu.label);
        var at = menu.accessAt === undefined ? -1 : menu.accessAt;
        if (at >= 0) {
            button.append(document.createTextNode(label.slice(0, at)),
                $('<span class="ui-access"></span>').text(label.charAt(at)), document.createTextNode(label.slice(at + 1)));
        } else if (menu.accessShown) {
            button.append(document.createTextNode(label + '('), $('<span class="ui-access"></span>').text(menu.accessShown),
                document.createTextNode(')'));
        } else {
            button.text(label);
        }
        if (menu.accessKey) {
            button.attr('aria-keyshortcuts', 'Alt+' + menu.accessKey.toUpperCase());
        }
    }

    function keyNames(text) {
        return typeof _OTkeys === 'function' ? _OTkeys(text) : String(text);
    }

    function menuBar(container, menus) {
        container.empty().attr('role', 'menubar');
        menus.forEach(function (menu) {
            var button = $('<button type="button" class="ui-menubar-item"></button>');
            menuName(button, menu);
            button.attr('data-menu', menu.id || '');
            button.on('click', function (event) {
                event.stopPropagation();
                if (button.hasClass('open')) {
                    closeMenus();
                    return;
                }
                showMenu(button, menu.items());
            });
            button.on('mouseenter', function () {
                if (openMenu && !button.hasClass('open')) {
                    showMenu(button, menu.items());
                }
            });
            container.append(button);
        });
    }

    $(document).on('mousedown', function (event) {
        if (openMenu && !$(event.target).closest('.ui-menu').length &&
            !$(event.target).closest('.ui-menubar-item').length) {
            closeMenus();
        }
    });

    return {
        post: post, setSink: setSink, escapeHtml: escapeHtml, isEditable: isEditable,
        dialog: dialog, topDialog: topDialog, handleDialogKey: handleDialogKey, message: message,
        notify: notify, menuBar: menuBar, showMenu: showMenu, closeMenus: closeMenus,
        isMenuOpen: function () { return !!openMenu; }
    };
})();

// Tooltips the page draws itself, for elements that carry `data-tip`. The
// toolkit's own tooltip (of `title`) stays up after a press and a drag, over
// wherever the pointer went; these go as soon as the pointer presses,
// leaves, scrolls or a key is pressed, and show again only after a rest.
var PageTip = {
    SHOW_AFTER_MS: 600,
    timer: null,
    element: null,
    over: null,

    attach: function (container) {
        container.on('mouseenter', '[data-tip]', function (event) {
            PageTip.schedule(this, event.clientX, event.clientY);
        });
        container.on('mousemove', '[data-tip]', function (event) {
            if (PageTip.over === this && !PageTip.shown()) {
                PageTip.schedule(this, event.clientX, event.clientY);
            }
        });
        container.on('mouseleave', '[data-tip]', PageTip.hide);
        container.on('mousedown wheel scroll', PageTip.hide);
    },

    schedule: function (element, x, y) {
        PageTip.hide();
        PageTip.over = element;
        PageTip.timer = setTimeout(function () {
            PageTip.show(element, x, y);
        }, PageTip.SHOW_AFTER_MS);
    },

    shown: function () {
        return !!PageTip.element;
    },

    show: function (element, x, y) {
        PageTip.timer = null;
        var text = element.getAttribute('data-tip');
        if (!text || !document.body.contains(element) || (typeof Drag !== 'undefined' && Drag.start)) {
            return;
        }
        var tip = $('<div class="ui-tip" role="tooltip"></div>').text(text).appendTo(document.body);
        var width = tip.outerWidth(), height = tip.outerHeight();
        var left = Math.max(4, Math.min(x + 12, window.innerWidth - width - 4));
        var top = y + 18 + height <= window.innerHeight - 4 ? y + 18 : Math.max(4, y - height - 8);
        tip.css({ left: left + 'px', top: top + 'px' });
        PageTip.element = tip;
    },

    hide: function () {
        clearTimeout(PageTip.timer);
        PageTip.timer = null;
        PageTip.over = null;
        if (PageTip.element) {
            PageTip.element.remove();
            PageTip.element = null;
        }
    }
};

$(document).on('keydown', PageTip.hide);
