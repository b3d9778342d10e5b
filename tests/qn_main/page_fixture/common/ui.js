g_loaded.push('ui.js');
