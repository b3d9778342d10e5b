g_loaded.push('document.js');
