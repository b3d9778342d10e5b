g_loaded.push('script.js');
// The bootstrap globals as the program declared them, before they are filled.
var g_before = JSON.stringify([g_blockClasses, g_blockTypes2, g_appSettings, g_supportedScripts, g_blockScripts,
                               g_inductionSettings]);
initDependentData();
initRecorderData();
window.addEventListener('load', function () {
  window.webkit.messageHandlers.user_action.postMessage(['test_ready']);
});
