// Records that a page's own script saw the injected bridge before it ran.
window.__probeShellAtLoad = typeof window.__veskoShell === 'object' && Object.isFrozen(window.__veskoShell);
