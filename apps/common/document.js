// The macro document: a tree of block nodes
//   {type, id, props: {KEY: [LITERAL, true] | [SOURCE_ID, false]}, children: [...]}
// held in the form the program writes and reads: a constant's value is
// [VALUE, "TYPE NAME"], a call [[FUNCTION_ID, false], ARGUMENT, ...],
// and everything the editor does to it that needs no page: ids, links,
// copies, imports of palette scripts and recordings, the rules of the
// engine's JSON reader, undo history, the run state and file paths.
// No DOM here, so the page's unit tests run it under node.
//
// The catalogue comes from the program's bootstrap data (g_blockTypes2,
// g_supportedScripts), read when a function needs it.

var QnDoc = (function () {
    'use strict';

    // What a block leaves as its result, for checking links.
    var RESULT_TYPES = {
        click: 'boolean', press: 'boolean', hold: 'boolean', release: 'boolean', move: 'boolean',
        wheel: 'boolean', wait: 'boolean', wait_till: 'boolean', focus: 'position', type: 'boolean',
        script: 'custom', call: 'variant', command: 'none', echo: 'none', quit: 'none', nothing: 'none',
        'if': 'variant', 'while': 'none', repeat: 'none', group: 'variant', 'function': 'variant',
        constant: 'variant', argument: 'variant', not: 'boolean', and: 'variant', or: 'variant',
        speak: 'boolean', shift: 'boolean'
    };

    // Literals a new block starts with, by property key; other properties
    // start empty (left out of the document).
    var NEW_BLOCK_LITERALS = {
        click: { position: [0, 0], duration: 0.5 },
        move: { position: [0, 0], duration: 0.5 },
        wheel: { delta: 1, duration: 0.2 },
        wait: { duration: 1 },
        press: { key: 'Enter' }, hold: { key: 'LeftShift' }, release: { key: 'LeftShift' },
        repeat: { count: 2 },
        type: { text: 'Hello' },
        echo: { message: 'Hello' },
        shift: { offset: [10, 0], duration: 0.2 }
    };
    // A constant's value is a pair of its own, [VALUE, "TYPE NAME"].
    var NEW_CONSTANT = [1, 'number'];

    // The names of the parameter types, which a constant's pair carries.
    var PARAM_TYPE_NAMES = ['capture', 'text', 'number', 'keycode', 'keycommand', 'language', 'timestamp', 'boolean',
        'position', 'offset', 'script', 'range', 'call', 'variant', 'custom'];

    var TIMESTAMP_PATTERN = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3})$/;

    function catalogue() {
        return typeof g_blockTypes2 === 'object' && g_blockTypes2 ? g_blockTypes2 : {};
    }

    function blockInfo(type) {
        return catalogue()[type] || null;
    }

    // [{key, label, type}] in parameter order.
    function paramsOf(type) {
        var info = blockInfo(type);
        if (!info || !info.props) {
            return [];
        }
        return Object.keys(info.props).map(function (key) {
            return { key: key, label: info.props[key][0], type: info.props[key][1] };
        });
    }

    function paramType(type, key) {
        var info = blockInfo(type);
        return info && info.props && info.props[key] ? info.props[key][1] : null;
    }

    // The named child slots ("true"/"false", "condition"/"loop"), or null.
    function slotsOf(type) {
        var info = blockInfo(type);
        if (!info || !info.childrenInfo || info.childrenInfo[0] === '__any__') {
            return null;
        }
        return info.childrenInfo.slice();
    }

    function hasChildren(type) {
        var info = blockInfo(type);
        return !!(info && info.childrenInfo);
    }

    function resultType(type) {
        return RESULT_TYPES[type] || 'variant';
    }

    // Whether a property wanting `wanted` may take a result of type `given`.
    function accepts(wanted, given) {
        if (wanted === 'call') {
            return false;
        }
        if (['text', 'boolean', 'variant', 'custom'].indexOf(wanted) >= 0) {
            return true;
        }
        if (given === 'keycode') {
            return wanted === 'keycode' || wanted === 'keycommand';
        }
        if (given === 'boolean' && wanted === 'number') {
            return true;
        }
        if (given === 'variant' || given === 'custom') {
            return true;
        }
        return wanted === given;
    }

    // ---- walking the tree ----

    // fn(node, parent, index, depth); returning false skips the children.
    function walk(node, fn, parent, index, depth) {
        depth = depth || 0;
        if (fn(node, parent || null, index === undefined ? -1 : index, depth) === false) {
            return;
        }
        (node.children || []).forEach(function (child, i) {
            walk(child, fn, node, i, depth + 1);
        });
    }

    // id -> {node, parent, index}
    function indexTree(root) {
        var byId = new Map();
        walk(root, function (node, parent, index) {
            byId.set(node.id, { node: node, parent: parent, index: index });
        });
        return byId;
    }

    // The blocks a person placed: the root and the groups that hold the
    // slots of "if" and "while" are the document's frame, never shown as
    // blocks of their own.
    function placedCount(root) {
        var count = 0;
        walk(root, function (node, parent, index) {
            var slots = parent ? slotsOf(parent.type) : null;
            var slotHolder = slots && index < slots.length && node.type === 'group';
            if (parent && !slotHolder) {
                count += 1;
            }
        });
        return count;
    }

    function find(root, id) {
        var entry = indexTree(root).get(id);
        return entry ? entry.node : null;
    }

    // An id the page holds exactly, as the program does: JSON numbers are
    // read as doubles here, so beyond 2^53 two ids of a file may read as
    // one, or as a number the program reads as another.
    function isUsableId(id) {
        return Number.isSafeInteger(id) && id !== 0;
    }

    function maxId(root) {
        var max = 0;
        walk(root, function (node) {
            if (isUsableId(node.id) && node.id > max) {
                max = node.id;
            }
        });
        return max;
    }

    function isInside(ancestor, node) {
        var inside = false;
        walk(ancestor, function (candidate) {
            if (candidate === node) {
                inside = true;
            }
            return !inside;
        });
        return inside;
    }

    // Hands out ids above every id of the document.
    function IdAllocator(root) {
        this.next = (root ? maxId(root) : 0) + 1;
    }
    IdAllocator.prototype.take = function () {
        return this.next++;
    };

    // ---- values ----

    // Whether two JSON values are equal, without writing either out: a
    // keystroke in a large field compares its value at every key.
    function sameValue(a, b) {
        if (a === b) {
            return true;
        }
        if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || Array.isArray(a) !== Array.isArray(b)) {
            return false;
        }
        var keys = Object.keys(a);
        if (keys.length !== Object.keys(b).length) {
            return false;
        }
        return keys.every(function (key) {
            return Object.prototype.hasOwnProperty.call(b, key) && sameValue(a[key], b[key]);
        });
    }

    // A property's second element read as the program reads it: false,
    // 0, an empty text, an empty list or object, null and a missing one are
    // false, anything else true.
    function isTrue(flag) {
        if (flag === null || flag === undefined) {
            return false;
        }
        if (typeof flag === 'object') {
            return Object.keys(flag).length > 0;
        }
        return !!flag;
    }

    // [SOURCE_ID, false]; a constant's link is also [SOURCE_ID, ""].
    function isLink(value) {
        return Array.isArray(value) && value.length >= 1 && !isTrue(value[1]) &&
            typeof value[0] === 'number' && value[0] !== 0;
    }

    // [LITERAL, true]; a constant's literal is [VALUE, "TYPE NAME"].
    function isLiteral(value) {
        return Array.isArray(value) && value.length >= 2 && isTrue(value[1]);
    }

    function isParamTypeName(name) {
        return PARAM_TYPE_NAMES.indexOf(name) >= 0;
    }

    // A constant's literal as {value, type}: the type name is '' when the
    // pair carries only the flag true. null when it is no literal.
    function constantOf(property) {
        if (!isLiteral(property)) {
            return null;
        }
        return { value: property[0], type: typeof property[1] === 'string' ? property[1] : '' };
    }

    // The page once wrote a literal constant as [[VALUE, "TYPE NAME"], true]:
    // the pair it meant, or null when `property` is not of that form (as
    // the program's store tells them apart).
    function earlierConstant(property) {
        if (!Array.isArray(property) || property.length !== 2 || property[1] !== true) {
            return null;
        }
        var inner = property[0];
        return Array.isArray(inner) && inner.length === 2 && isParamTypeName(inner[1]) ? inner : null;
    }

    // The ids a node's properties link to.
    function linksOf(node) {
        var ids = [];
        var props = node.props || {};
        Object.keys(props).forEach(function (key) {
            var value = props[key];
            if (key === 'call' && Array.isArray(value)) {
                value.forEach(function (part) {
                    if (isLink(part)) {
                        ids.push(part[0]);
                    }
                });
            } else if (isLink(value)) {
                ids.push(value[0]);
            }
        });
        return ids;
    }

    // Rewrites links through `map` (old id -> new id); ids not in it stay.
    function rewriteLinks(node, map) {
        var props = node.props || {};
        Object.keys(props).forEach(function (key) {
            var value = props[key];
            if (key === 'call' && Array.isArray(value)) {
                value.forEach(function (part) {
                    if (isLink(part) && map.has(part[0])) {
                        part[0] = map.get(part[0]);
                    }
                });
            } else if (isLink(value) && map.has(value[0])) {
                value[0] = map.get(value[0]);
            }
        });
    }

    // A link to a block that is gone becomes an empty value: a property is
    // left out, a call argument becomes an empty text, a call to a missing
    // function loses its call.
    function dropLinksTo(root, ids) {
        var gone = new Set(ids);
        var changed = false;
        walk(root, function (node) {
            var props = node.props || {};
            Object.keys(props).forEach(function (key) {
                var value = props[key];
                if (key === 'call' && Array.isArray(value)) {
                    if (isLink(value[0]) && gone.has(value[0][0])) {
                        delete props[key];
                        changed = true;
                        return;
                    }
                    for (var i = 1; i < value.length; ++i) {
                        if (isLink(value[i]) && gone.has(value[i][0])) {
                            value[i] = ['', true];
                            changed = true;
                        }
                    }
                } else if (isLink(value) && gone.has(value[0])) {
                    delete props[key];
                    changed = true;
                }
            });
        });
        return changed;
    }

    function idsIn(nodes) {
        var ids = [];
        nodes.forEach(function (node) {
            walk(node, function (n) {
                ids.push(n.id);
            });
        });
        return ids;
    }

    // Deep copies with fresh ids; links between the copied blocks follow
    // the copies, links to blocks outside them stay.
    function cloneWithNewIds(nodes, allocator) {
        var copies = cloneJson(nodes);
        var map = new Map();
        copies.forEach(function (copy) {
            walk(copy, function (node) {
                var id = allocator.take();
                if (node.id !== undefined) {
                    map.set(node.id, id);
                }
                node.id = id;
            });
        });
        copies.forEach(function (copy) {
            walk(copy, function (node) {
                rewriteLinks(node, map);
            });
        });
        return copies;
    }

    // ---- new blocks ----

    function emptyLiteral(type) {
        switch (type) {
        case 'number': return 0;
        case 'boolean': return false;
        case 'position': case 'offset': return [0, 0];
        case 'keycommand': return [];
        case 'script': return { type: 'lua', content: defaultScript('lua') };
        case 'variant': return [0, 'number'];
        case 'call': return null;
        default: return '';
        }
    }

    function defaultScript(kind) {
        if (typeof g_supportedScripts === 'object' && g_supportedScripts && g_supportedScripts[kind]) {
            return g_supportedScripts[kind][0];
        }
        return kind === 'lua' ? 'return INPUT' : '';
    }

    function createBlock(type, allocator) {
        var node = { type: type, id: allocator.take(), props: {} };
        var literals = NEW_BLOCK_LITERALS[type] || {};
        paramsOf(type).forEach(function (param) {
            if (param.type === 'variant') {
                node.props[param.key] = NEW_CONSTANT.slice();
            } else if (literals.hasOwnProperty(param.key)) {
                node.props[param.key] = [JSON.parse(JSON.stringify(literals[param.key])), true];
            } else if (param.type === 'script') {
                node.props[param.key] = [emptyLiteral('script'), true];
            }
        });
        if (hasChildren(type)) {
            node.children = (slotsOf(type) || []).map(function () {
                return { type: 'group', id: allocator.take(), props: {}, children: [] };
            });
        }
        return node;
    }

    // ---- the engine's JSON reader ----
    // It drops null, empty arrays and empty objects inside arrays (what
    // follows moves up), and fails a whole load on a property that is not a
    // literal pair or a link. Writable values avoid all of that.

    function isWritableElement(value) {
        if (value === null || value === undefined) {
            return false;
        }
        if (typeof value === 'number') {
            return isFinite(value);
        }
        if (Array.isArray(value)) {
            return value.length > 0 && value.every(isWritableElement);
        }
        if (typeof value === 'object') {
            var keys = Object.keys(value);
            return keys.length > 0 && keys.every(function (key) {
                return isWritableElement(value[key]);
            });
        }
        return true;
    }

    function isWritableProp(key, value) {
        if (key === 'call') {
            // [[0, false]] is the program's own call of no function yet.
            var noFunction = Array.isArray(value) && Array.isArray(value[0]) && value[0][0] === 0 && !isTrue(value[0][1]);
            return Array.isArray(value) && value.length > 0 && (isLink(value[0]) || noFunction) &&
                value.slice(1).every(function (arg) {
                    return (isLiteral(arg) && isWritableElement(arg[0])) || isLink(arg);
                });
        }
        return isLink(value) || (isLiteral(value) && isWritableElement(value[0]));
    }

    // ---- JSON as the program reads it ----
    // The program reads a number of the file as it is written: an integer
    // as a 64-bit one, other numbers as doubles. JavaScript holds every
    // number as a double, so 9007199254740993 would read as ...992, and
    // "1.50" would be written back as 1.5. The number's own text is kept
    // beside the array or object that holds it (a property no loop or
    // JSON.stringify sees), and written again for as long as the element
    // still holds the number that text reads as.
    var NUMBER_TEXTS = 'qnNumberTexts';
    // What a node lacked in its file, which reading gave it: {props,
    // children} true when absent; slot groups made for an "if" or "while"
    // carry {slot: true}. Written again as they were while still empty.
    var READ_SHAPE = 'qnReadShape';
    var MAX_JSON_DEPTH = 1000;

    function hidden(object, name, value) {
        Object.defineProperty(object, name, { value: value, writable: true, configurable: true, enumerable: false });
    }

    function keepNumberText(container, key, text) {
        if (!Object.prototype.hasOwnProperty.call(container, NUMBER_TEXTS)) {
            hidden(container, NUMBER_TEXTS, Object.create(null));
        }
        container[NUMBER_TEXTS][key] = text;
    }

    // The text a number of `container` under `key` was read from, while it
    // still holds that number; null otherwise.
    function numberTextOf(container, key) {
        var texts = container && typeof container === 'object' ? container[NUMBER_TEXTS] : undefined;
        if (!texts || !Object.prototype.hasOwnProperty.call(texts, key)) {
            return null;
        }
        var value = container[key];
        return typeof value === 'number' && Number(texts[key]) === value ? texts[key] : null;
    }

    function JsonReader(text) {
        this.text = text;
        this.at = 0;
    }
    JsonReader.SPACE = /[ \t\n\r]*/y;
    JsonReader.NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
    JsonReader.isNumber = function (text) {
        JsonReader.NUMBER.lastIndex = 0;
        return JsonReader.NUMBER.test(text) && JsonReader.NUMBER.lastIndex === text.length;
    };
    JsonReader.prototype.fail = function (what) {
        throw new SyntaxError(what + ' at character ' + this.at);
    };
    JsonReader.prototype.space = function () {
        JsonReader.SPACE.lastIndex = this.at;
        JsonReader.SPACE.test(this.text);
        this.at = JsonReader.SPACE.lastIndex;
    };
    JsonReader.prototype.string = function () {
        var text = this.text;
        var end = this.at;
        for (;;) {
            end = text.indexOf('"', end + 1);
            if (end < 0) {
                this.fail('Unterminated string');
            }
            var slashes = 0;
            while (text.charCodeAt(end - 1 - slashes) === 92) {
                ++slashes;
            }
            if (slashes % 2 === 0) {
                break;
            }
        }
        // The engine's own reading of the string: escapes, and control
        // characters refused as JSON refuses them.
        var value = JSON.parse(text.slice(this.at, end + 1));
        this.at = end + 1;
        return value;
    };
    // The value at the reader's place; `container` and `key` say where it
    // goes, for a number's text.
    JsonReader.prototype.value = function (container, key, depth) {
        this.space();
        var c = this.text.charAt(this.at);
        if (c === '"') {
            return this.string();
        }
        if (c === '{' || c === '[') {
            if (depth >= MAX_JSON_DEPTH) {
                this.fail('Nested deeper than ' + MAX_JSON_DEPTH + ' levels');
            }
            return c === '{' ? this.object(depth + 1) : this.array(depth + 1);
        }
        JsonReader.NUMBER.lastIndex = this.at;
        var match = JsonReader.NUMBER.exec(this.text);
        if (match) {
            this.at = JsonReader.NUMBER.lastIndex;
            var number = Number(match[0]);
            if (container && JSON.stringify(number) !== match[0]) {
                keepNumberText(container, key, match[0]);
            }
            return number;
        }
        var words = { t: ['true', true], f: ['false', false], n: ['null', null] };
        if (words.hasOwnProperty(c) && this.text.startsWith(words[c][0], this.at)) {
            this.at += words[c][0].length;
            return words[c][1];
        }
        this.fail(c === '' ? 'Unexpected end of text' : 'Unexpected character ' + JSON.stringify(c));
    };
    JsonReader.prototype.array = function (depth) {
        var array = [];
        ++this.at;
        this.space();
        if (this.text.charAt(this.at) === ']') {
            ++this.at;
            return array;
        }
        for (;;) {
            array.push(this.value(array, array.length, depth));
            this.space();
            var c = this.text.charAt(this.at++);
            if (c === ']') {
                return array;
            }
            if (c !== ',') {
                --this.at;
                this.fail('Expected , or ]');
            }
        }
    };
    JsonReader.prototype.object = function (depth) {
        var object = {};
        ++this.at;
        this.space();
        if (this.text.charAt(this.at) === '}') {
            ++this.at;
            return object;
        }
        for (;;) {
            this.space();
            if (this.text.charAt(this.at) !== '"') {
                this.fail('Expected a name in quotes');
            }
            var key = this.string();
            this.space();
            if (this.text.charAt(this.at++) !== ':') {
                --this.at;
                this.fail('Expected :');
            }
            if (Object.prototype.hasOwnProperty.call(object, NUMBER_TEXTS) && object[NUMBER_TEXTS][key] !== undefined) {
                delete object[NUMBER_TEXTS][key];  // a name given twice: the last value counts
            }
            var value = this.value(object, key, depth);
            // A key "__proto__" is a member like any other, as JSON.parse
            // makes it.
            Object.defineProperty(object, key, { value: value, writable: true, configurable: true, enumerable: true });
            this.space();
            var c = this.text.charAt(this.at++);
            if (c === '}') {
                return object;
            }
            if (c !== ',') {
                --this.at;
                this.fail('Expected , or }');
            }
        }
    };

    // JSON text as values, each number's text kept where JSON.stringify
    // would not write it back the same. Throws a SyntaxError as JSON.parse.
    function readJson(text) {
        var reader = new JsonReader(String(text));
        var value = reader.value(null, null, 0);
        reader.space();
        if (reader.at !== reader.text.length) {
            reader.fail('Unexpected text after the end');
        }
        return value;
    }

    // `container` with the text `written` kept for its number under `key`,
    // when that text is JSON's for the very number held there (and not
    // what JSON.stringify writes anyway).
    function withNumberText(container, key, written) {
        var value = container[key];
        if (typeof written === 'string' && typeof value === 'number' && JsonReader.isNumber(written) &&
            Number(written) === value && JSON.stringify(value) !== written) {
            keepNumberText(container, key, written);
        }
        return container;
    }

    function numberJson(container, key, value) {
        var text = numberTextOf(container, key);
        return text !== null ? text : JSON.stringify(value);
    }

    // A value as JSON on one line, its numbers as they were read; members
    // whose value is undefined (or a function) are left out, as
    // JSON.stringify leaves them.
    function writeJson(value, container, key) {
        if (typeof value === 'number') {
            return numberJson(container, key, value);
        }
        if (value === null || typeof value !== 'object') {
            return JSON.stringify(value);
        }
        if (Array.isArray(value)) {
            var items = value.map(function (item, i) {
                var text = writeJson(item, value, i);
                return text === undefined ? 'null' : text;
            });
            return '[' + items.join(', ') + ']';
        }
        var members = [];
        Object.keys(value).forEach(function (name) {
            var text = writeJson(value[name], value, name);
            if (text !== undefined) {
                members.push(JSON.stringify(name) + ': ' + text);
            }
        });
        return '{' + members.join(', ') + '}';
    }

    // A copy that keeps the numbers' texts.
    function cloneJson(value) {
        return readJson(writeJson(value));
    }

    function shapeOf(node) {
        return node[READ_SHAPE] || {};
    }

    function isEmptyObject(value) {
        return value && typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length === 0;
    }

    // A slot group that reading made and that still holds nothing.
    function isUntouchedSlot(node) {
        return node && shapeOf(node).slot === true && node.type === 'group' && isEmptyObject(node.props) &&
            (!node.children || node.children.length === 0);
    }

    // The members of a node as its file had them: an empty "props" or
    // "children" the file lacked stays out, and so do the slot groups that
    // reading added while they are empty (from the end: a slot is its
    // place). `keep(key, value)` chooses the properties written.
    function nodeMembers(node, keep) {
        var shape = shapeOf(node);
        var members = [];
        Object.keys(node).forEach(function (name) {
            var value = node[name];
            if (value === undefined) {
                return;
            }
            if (name === 'props' && value && typeof value === 'object' && !Array.isArray(value)) {
                var props = {};
                var names = Object.keys(value).filter(function (prop) {
                    return value[prop] !== undefined && keep(prop, value[prop]);
                });
                if (names.length === 0 && shape.props) {
                    return;
                }
                members.push({ name: name, props: names.map(function (prop) {
                    return { name: prop, text: writeJson(value[prop], value, prop) };
                }) });
                return;
            }
            if (name === 'children' && Array.isArray(value)) {
                var children = value.slice();
                while (children.length && isUntouchedSlot(children[children.length - 1])) {
                    children.pop();
                }
                if (children.length === 0 && (shape.children)) {
                    return;
                }
                members.push({ name: name, children: children });
                return;
            }
            members.push({ name: name, text: writeJson(value, node, name) });
        });
        return members;
    }

    // A tree on one line: what the page keeps for undo and in kept copies
    // (every property, drafts too).
    function writeTree(node, keep) {
        keep = keep || function () { return true; };
        return '{' + nodeMembers(node, keep).map(function (member) {
            var name = JSON.stringify(member.name) + ': ';
            if (member.props) {
                return name + '{' + member.props.map(function (prop) {
                    return JSON.stringify(prop.name) + ': ' + prop.text;
                }).join(', ') + '}';
            }
            if (member.children) {
                return name + '[' + member.children.map(function (child) {
                    return writeTree(child, keep);
                }).join(', ') + ']';
            }
            return name + member.text;
        }).join(', ') + '}';
    }

    // A tree in the layout of saved documents: a node's members one a
    // line, each property on a line of its own, values on one line.
    function layTree(node, keep, indent) {
        var inner = indent + '  ';
        var lines = nodeMembers(node, keep).map(function (member) {
            var name = inner + JSON.stringify(member.name) + ': ';
            if (member.props) {
                if (!member.props.length) {
                    return name + '{}';
                }
                return name + '{\n' + member.props.map(function (prop) {
                    return inner + '  ' + JSON.stringify(prop.name) + ': ' + prop.text;
                }).join(',\n') + '\n' + inner + '}';
            }
            if (member.children) {
                if (!member.children.length) {
                    return name + '[]';
                }
                return name + '[\n' + member.children.map(function (child) {
                    return inner + '  ' + layTree(child, keep, inner + '  ');
                }).join(',\n') + '\n' + inner + ']';
            }
            return name + member.text;
        });
        return lines.length ? '{\n' + lines.join(',\n') + '\n' + indent + '}' : '{}';
    }

    // The document as the engine reads it: properties it could not read
    // are left out (they take their empty value), every node has an id.
    function toSavable(root) {
        return readJson(writeTree(root, isWritableProp));
    }

    // The document as it is saved, launched and compared with its file: in
    // one layout whatever the file's was (see layTree), each number as it
    // was read.
    function serialize(root) {
        return layTree(root, isWritableProp, '') + '\n';
    }

    // Everything the page holds of the document, for undo and kept copies:
    // read back by parseDocument.
    function snapshotOf(root) {
        return writeTree(root);
    }

    // {root} or {error}. Nodes without a usable id get fresh ones, "if" and
    // "while" get their two slots, containers an array of children.
    function parseDocument(text) {
        if (typeof text !== 'string' || text.trim() === '') {
            return { error: 'empty' };
        }
        var root;
        try {
            root = readJson(text);
        } catch (error) {
            return { error: 'syntax', detail: String(error.message || error) };
        }
        if (!root || typeof root !== 'object' || Array.isArray(root)) {
            return { error: 'syntax', detail: 'not an object' };
        }
        // A root without a type counts as a group, but only when it is a
        // block node at all: JSON of anything else opened as an empty macro
        // would be written over the person's file at the next save.
        if (root.type === undefined && typeof root.id !== 'number' && !Array.isArray(root.children)) {
            return { error: 'syntax', detail: 'not a block node' };
        }
        if (root.type === undefined) {
            root.type = 'group';
        }
        var unknown = null;
        var seen = new Set();
        var missing = [];
        walk(root, function (node) {
            if (!node || typeof node !== 'object' || !blockInfo(node.type)) {
                unknown = unknown || (node && node.type) || '?';
                return false;
            }
            if (!isUsableId(node.id) || seen.has(node.id)) {
                missing.push(node);
            } else {
                seen.add(node.id);
            }
            var absent = { props: node.props === undefined, children: node.children === undefined };
            if (!node.props || typeof node.props !== 'object' || Array.isArray(node.props)) {
                node.props = {};
            }
            readEarlierConstants(node);
            if (hasChildren(node.type) && !Array.isArray(node.children)) {
                node.children = [];
            }
            if (absent.props || absent.children) {
                hidden(node, READ_SHAPE, absent);
            }
        });
        if (unknown !== null) {
            return { error: 'type', detail: String(unknown) };
        }
        var allocator = new IdAllocator(root);
        // An id too large to hold exactly takes a fresh one, and the links
        // that name it follow (links to the first block of that number, as
        // the program keeps the first of two blocks of one id).
        var renumbered = new Map();
        missing.forEach(function (node) {
            var id = allocator.take();
            if (typeof node.id === 'number' && node.id !== 0 && !isUsableId(node.id) && !renumbered.has(node.id)) {
                renumbered.set(node.id, id);
            }
            node.id = id;
        });
        if (renumbered.size) {
            walk(root, function (node) {
                rewriteLinks(node, renumbered);
            });
        }
        walk(root, function (node) {
            var slots = slotsOf(node.type);
            while (slots && node.children.length < slots.length) {
                var slot = { type: 'group', id: allocator.take(), props: {}, children: [] };
                hidden(slot, READ_SHAPE, { slot: true, props: true, children: true });
                node.children.push(slot);
            }
        });
        return { root: root };
    }

    // A constant of the page's earlier form becomes the pair it meant.
    function readEarlierConstants(node) {
        Object.keys(node.props).forEach(function (key) {
            var meant = paramType(node.type, key) === 'variant' ? earlierConstant(node.props[key]) : null;
            if (meant) {
                node.props[key] = meant;
            }
        });
    }

    function newDocument() {
        return { type: 'group', id: 1, props: {}, children: [] };
    }

    // ---- imports ----

    function stripKeyPrefix(name) {
        return typeof name === 'string' && name.indexOf('Key') === 0 && name.length > 3 ? name.slice(3) : name;
    }

    // Key literals of a palette script carry "Key" in front.
    function stripKeyPrefixes(node) {
        var props = node.props || {};
        Object.keys(props).forEach(function (key) {
            var type = paramType(node.type, key);
            var value = props[key];
            if (!isLiteral(value)) {
                return;
            }
            if (type === 'keycode') {
                value[0] = stripKeyPrefix(value[0]);
            } else if (type === 'keycommand' && Array.isArray(value[0])) {
                value[0] = value[0].map(stripKeyPrefix);
            }
        });
    }

    function numericIds(node) {
        walk(node, function (n) {
            if (typeof n.id === 'string' && n.id !== '') {
                n.id = Number(n.id);
            }
            if (!n.props) {
                n.props = {};
            }
            if (hasChildren(n.type) && !Array.isArray(n.children)) {
                n.children = [];
            }
        });
    }

    // A ready-made tree of g_blockScripts, ready to enter the document.
    function importScriptRecord(record, allocator) {
        var copy = JSON.parse(JSON.stringify(record));
        numericIds(copy);
        walk(copy, function (node) {
            stripKeyPrefixes(node);
        });
        return cloneWithNewIds([copy], allocator)[0];
    }

    // The blocks of a recording {"children": [...], "fixed": [...]}: fresh
    // ids for all; links to the recorder's focus records follow their new
    // ids. "fixed" names the clicks kept at a fixed place, {"id", "why"} by
    // the recorder's id of their move. {blocks, fixed: [{id, why}] by the
    // new ids} or {error}.
    function importRecording(text, allocator) {
        var parsed;
        try {
            parsed = JSON.parse(text);
        } catch (error) {
            return { error: String(error.message || error) };
        }
        if (!parsed || !Array.isArray(parsed.children)) {
            return { error: 'no children' };
        }
        var blocks = parsed.children.filter(function (record) {
            return record && typeof record === 'object' && blockInfo(record.type);
        });
        var map = new Map();
        blocks.forEach(function (block) {
            var id = allocator.take();
            if (typeof block.id === 'number') {
                map.set(block.id, id);
            }
            block.id = id;
            block.props = block.props && typeof block.props === 'object' ? block.props : {};
            if (!hasChildren(block.type)) {
                delete block.children;
            }
        });
        blocks.forEach(function (block) {
            var props = block.props;
            Object.keys(props).forEach(function (key) {
                var value = props[key];
                if (isLink(value)) {
                    if (map.has(value[0])) {
                        value[0] = map.get(value[0]);
                    } else {
                        delete props[key];
                    }
                }
            });
        });
        var fixed = (Array.isArray(parsed.fixed) ? parsed.fixed : []).filter(function (click) {
            return click && map.has(click.id) && typeof click.why === 'string';
        }).map(function (click) {
            return { id: map.get(click.id), why: click.why };
        });
        return { blocks: blocks, fixed: fixed };
    }

    // ---- links offered in the property editor ----

    // Blocks whose result a property of `node` wanting `wanted` may take,
    // in document order. The block itself and its containers are left out.
    function linkCandidates(root, node, wanted) {
        if (wanted === 'call') {
            return [];
        }
        // The groups that make the slots of an "if" or a "while" are drawn
        // as the slots themselves, not as blocks a person placed.
        var slotGroups = new Set();
        walk(root, function (parent) {
            (slotsOf(parent.type) || []).forEach(function (slot, i) {
                var child = parent.children && parent.children[i];
                if (child && child.type === 'group') {
                    slotGroups.add(child);
                }
            });
        });
        var found = [];
        walk(root, function (candidate) {
            if (candidate !== root && candidate !== node && !isInside(candidate, node) && !slotGroups.has(candidate) &&
                accepts(wanted, resultType(candidate.type))) {
                found.push(candidate);
            }
        });
        return found;
    }

    function functionBlocks(root) {
        var found = [];
        walk(root, function (node) {
            if (node.type === 'function') {
                found.push(node);
            }
        });
        return found;
    }

    // The function's own "argument" children, in order.
    function argumentsOf(fn) {
        return (fn.children || []).filter(function (child) {
            return child.type === 'argument';
        });
    }

    // ---- texts and times ----

    function pad(number, width) {
        var text = String(number);
        while (text.length < width) {
            text = '0' + text;
        }
        return text;
    }

    function formatTimestamp(date) {
        return pad(date.getFullYear(), 4) + '-' + pad(date.getMonth() + 1, 2) + '-' + pad(date.getDate(), 2) +
            ' ' + pad(date.getHours(), 2) + ':' + pad(date.getMinutes(), 2) + ':' + pad(date.getSeconds(), 2) +
            ':' + pad(date.getMilliseconds(), 3);
    }

    // The engine needs all seven numbers, each in its range.
    function isTimestamp(text) {
        var match = TIMESTAMP_PATTERN.exec(String(text));
        if (!match) {
            return false;
        }
        var month = Number(match[2]), day = Number(match[3]);
        return month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
            Number(match[4]) < 24 && Number(match[5]) < 60 && Number(match[6]) < 60;
    }

    // The engine reads these three quoted words as values, not as text.
    function isReservedText(text) {
        return text === 'true' || text === 'false' || text === 'null';
    }

    // An echo block's message arrives as JSON text; a string keeps quotes.
    function echoText(text) {
        var value = String(text);
        if (value.length >= 2 && value[0] === '"' && value[value.length - 1] === '"') {
            try {
                var parsed = JSON.parse(value);
                if (typeof parsed === 'string') {
                    return parsed;
                }
            } catch (error) {
                // Not JSON after all: shown as it came.
            }
        }
        return value;
    }

    // The report of a step that a stop cut short: the engine's "Process
    // cancelled", also at the end of a Lua error.
    function isCancelReport(text, level) {
        return level === 'Fail' && /Process cancelled\s*$/.test(String(text));
    }

    // ---- file paths (the program's folder listings use "/") ----

    function fileName(path) {
        var text = String(path).replace(/\\/g, '/');
        return text.slice(text.lastIndexOf('/') + 1);
    }

    function extensionOf(path) {
        var name = fileName(path);
        var dot = name.lastIndexOf('.');
        return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
    }

    function folderOf(path) {
        var text = String(path).replace(/\\/g, '/');
        var slash = text.lastIndexOf('/');
        return slash > 0 ? text.slice(0, slash) : (slash === 0 ? '/' : '');
    }

    // One step up; above a drive root or a top folder comes the drive list.
    function parentFolder(folder) {
        var text = String(folder).replace(/\\/g, '/').replace(/\/+$/, '');
        var slash = text.lastIndexOf('/');
        return slash > 0 ? text.slice(0, slash) : '';
    }

    function joinPath(folder, name) {
        if (folder === '') {
            return name;
        }
        return /\/$/.test(folder) ? folder + name : folder + '/' + name;
    }

    function withExtension(path, extension) {
        return extensionOf(path) === extension.replace(/^\./, '').toLowerCase() ? path : path + extension;
    }

    // Names the program inserts into statements unescaped: letters, digits
    // and _ - . only.
    function isSafeName(text) {
        return /^[A-Za-z0-9_.-]+$/.test(String(text));
    }

    // ---- undo history ----
    // Snapshots of the whole document text: simple, and exact for every edit.

    function History(limit) {
        this.limit = limit || 200;
        this.past = [];
        this.future = [];
    }
    History.prototype.record = function (snapshot) {
        if (this.past.length && this.past[this.past.length - 1] === snapshot) {
            return;
        }
        this.past.push(snapshot);
        if (this.past.length > this.limit) {
            this.past.shift();
        }
        this.future = [];
    };
    // The snapshot to restore, or null; `current` goes to the other side.
    History.prototype.undo = function (current) {
        if (!this.past.length) {
            return null;
        }
        this.future.push(current);
        return this.past.pop();
    };
    History.prototype.redo = function (current) {
        if (!this.future.length) {
            return null;
        }
        this.past.push(current);
        return this.future.pop();
    };
    History.prototype.clear = function () {
        this.past = [];
        this.future = [];
    };

    // ---- the run's state ----
    // Reports carry no run identity: running lasts from "qn_launch" to the
    // first onLaunchEnd; a relaunch aborts first with the flag "true" and
    // launches when that abort's answer comes.

    function RunState() {
        this.running = false;
        this.pendingLaunch = null;
    }
    // What to post for a launch: {launch: text} or {abortFirst: true}.
    RunState.prototype.requestLaunch = function (text) {
        if (this.running) {
            this.pendingLaunch = text;
            return { abortFirst: true };
        }
        this.running = true;
        return { launch: text };
    };
    RunState.prototype.requestAbort = function () {
        this.pendingLaunch = null;
        return this.running;
    };
    // {ended, launch}: ended when a run just stopped; launch holds the text
    // of a relaunch that waited for this end.
    RunState.prototype.onLaunchEnd = function (abortAnswer, flag) {
        if (abortAnswer && flag === true && this.pendingLaunch !== null) {
            var text = this.pendingLaunch;
            var wasRunning = this.running;
            this.pendingLaunch = null;
            this.running = true;
            return { ended: wasRunning, launch: text };
        }
        if (!this.running) {
            return { ended: false, launch: null };
        }
        this.running = false;
        return { ended: true, launch: null };
    };

    return {
        RESULT_TYPES: RESULT_TYPES,
        blockInfo: blockInfo, paramsOf: paramsOf, paramType: paramType, slotsOf: slotsOf,
        hasChildren: hasChildren, resultType: resultType, accepts: accepts,
        walk: walk, indexTree: indexTree, placedCount: placedCount, find: find, maxId: maxId, isInside: isInside,
        isUsableId: isUsableId, sameValue: sameValue,
        IdAllocator: IdAllocator,
        isTrue: isTrue, isLink: isLink, isLiteral: isLiteral, isParamTypeName: isParamTypeName,
        constantOf: constantOf, earlierConstant: earlierConstant, linksOf: linksOf, rewriteLinks: rewriteLinks,
        dropLinksTo: dropLinksTo, idsIn: idsIn, cloneWithNewIds: cloneWithNewIds,
        emptyLiteral: emptyLiteral, defaultScript: defaultScript, createBlock: createBlock,
        isWritableProp: isWritableProp, toSavable: toSavable, serialize: serialize, snapshotOf: snapshotOf,
        readJson: readJson, writeJson: writeJson, cloneJson: cloneJson, numberTextOf: numberTextOf,
        withNumberText: withNumberText,
        parseDocument: parseDocument, newDocument: newDocument,
        stripKeyPrefix: stripKeyPrefix, importScriptRecord: importScriptRecord, importRecording: importRecording,
        linkCandidates: linkCandidates, functionBlocks: functionBlocks, argumentsOf: argumentsOf,
        formatTimestamp: formatTimestamp, isTimestamp: isTimestamp, isReservedText: isReservedText,
        echoText: echoText, isCancelReport: isCancelReport,
        fileName: fileName, extensionOf: extensionOf, folderOf: folderOf, parentFolder: parentFolder,
        joinPath: joinPath, withExtension: withExtension, isSafeName: isSafeName,
        History: History, RunState: RunState
    };
})();
