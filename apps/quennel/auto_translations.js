var g_translationLanguages = ["fr","es","zh","ru","de","ar"]; var g_autoTranslations = {};
