g_loaded.push('auto_translations.js');
