// Placeholder interface: shows that the bridge is there until the real interface lands.
(() => {
  const k = window.kobarin;
  if (!k) return;
  k.app.getVersion().then((v) => { document.getElementById('version').textContent = 'Version ' + v; });
})();
