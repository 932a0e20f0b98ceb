// Minimal page for the harness's own tests: calls through the shell and
// writes what it got into #out.
(function () {
  const shell = window.__veskoShell;
  const out = document.getElementById('out');
  window.probe = {
    call(cmd, args) {
      return shell.invoke(cmd, args).then(
        (v) => ({ ok: true, v }),
        (e) => ({ ok: false, e }),
      );
    },
    got: [],
    later(ms) {
      return new Promise((r) => setTimeout(() => r('tick'), ms));
    },
  };
  shell.listen('ping', (p) => {
    window.probe.got.push(p);
    out.textContent = JSON.stringify(window.probe.got);
  });
  document.getElementById('img').src = shell.imageOrigin + '/item/' + encodeURIComponent('Frost Dragon');
})();
