g_loaded.push('translator.js');
function _OT(text) { return 'T:' + text; }
