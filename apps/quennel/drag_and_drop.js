// Drag and drop with the pointer: from the palette, and of blocks.

var Drag = {
    start: null,
    active: false,
    ghost: null,
    marker: null,
    target: null,

    begin: function (event, source) {
        if (event.button !== 0) {
            return;
        }
        Drag.start = { x: event.pageX, y: event.pageY, source: source };
    },

    onMove: function (event) {
        if (!Drag.start) {
            return;
        }
        if (!Drag.active) {
            if (Math.abs(event.pageX - Drag.start.x) + Math.abs(event.pageY - Drag.start.y) < 5) {
                return;
            }
            Drag.active = true;
            $(document.body).addClass('dragging');
            Drag.ghost = $('<div class="drag-ghost"></div>').text(Drag.start.source.label)
                .css('background', Drag.start.source.color).appendTo(document.body);
            Drag.marker = $('<div class="drop-marker"></div>').appendTo(document.body).hide();
        }
        event.preventDefault();
        Drag.ghost.css({ left: event.pageX + 12, top: event.pageY + 8 });
        Drag.target = Drag.findTarget(event.clientX, event.clientY);
        Drag.showMarker();
    },

    // {parentId, index, element (the children box), y} or {remove: true}
    findTarget: function (x, y) {
        var element = document.elementFromPoint(x, y);
        if (!element) {
            return null;
        }
        if ($(element).closest('#palette').length && Drag.start.source.id !== undefined) {
            return { remove: true };
        }
        var box = $(element).closest('.children:not([data-fixed])');
        if (!box.length) {
            if (!$(element).closest('#tree').length) {
                return null;
            }
            box = Tree.element.find('.root-children');
        }
        var parentId = Number(box.attr('data-parent'));
        var moving = Drag.start.source.id !== undefined ? Editor.node(Drag.start.source.id) : null;
        var parent = Editor.node(parentId);
        if (!parent || (moving && QnDoc.isInside(moving, parent))) {
            return null;
        }
        var blocks = Tree.blocksIn(box);
        var index = blocks.length;
        var markY = null;
        blocks.each(function (i) {
            var rect = this.getBoundingClientRect();
            if (y < rect.top + Math.min(rect.height, 28) / 2) {
                index = i;
                markY = rect.top;
                return false;
            }
        });
        if (markY === null) {
            var last = blocks.last().get(0);
            markY = last ? last.getBoundingClientRect().bottom : box.get(0).getBoundingClientRect().top + 4;
        }
        return { parentId: parentId, index: index, element: box, y: markY };
    },

    showMarker: function () {
        var target = Drag.target;
        $('.drop-into').removeClass('drop-into');
        $('#palette').toggleClass('drop-remove', !!(target && target.remove));
        if (!target || target.remove) {
            Drag.marker.hide();
            return;
        }
        var rect = target.element.get(0).getBoundingClientRect();
        target.element.addClass('drop-into');
        Drag.marker.show().css({ left: rect.left + 4, top: target.y - 2 + window.pageYOffset, width: Math.max(40, rect.width - 8) });
    },

    onUp: function (event) {
        var start = Drag.start, target = Drag.target, active = Drag.active;
        Drag.cancel();
        if (!active || !start || !target) {
            return;
        }
        if (target.remove) {
            Editor.remove(start.source.id);
        } else if (start.source.id !== undefined) {
            Editor.move(start.source.id, target.parentId, target.index, event.ctrlKey);
        } else {
            Editor.insertFromPalette(start.source, { parent: Editor.node(target.parentId), index: target.index });
        }
    },

    cancel: function () {
        var wasActive = Drag.active;
        Drag.start = null;
        Drag.active = false;
        Drag.target = null;
        if (Drag.ghost) {
            Drag.ghost.remove();
            Drag.marker.remove();
            Drag.ghost = Drag.marker = null;
        }
        $('.drop-into').removeClass('drop-into');
        $('#palette').removeClass('drop-remove');
        $(document.body).removeClass('dragging');
        return wasActive;
    }
};
