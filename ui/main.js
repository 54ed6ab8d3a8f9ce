// Placeholder interface: shows that the bridge is there until the real interface lands.
// The bridge (window.kobarin) is described at the top of src/shell/gtk/bridge_script.cpp.
(() => {
  const k = window.kobarin;
  if (!k) return;
  k.app.getVersion().then((v) => { document.getElementById('version').textContent = 'Version ' + v; });
})();
