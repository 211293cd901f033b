// Helpers of the tests of the live view and of conflicts.
//
// pageHooks: an init script that lets a test hide and show the page
// (window.setHidden) and that records each catalogue read the page starts
// (window.reads: { at, done, status }), at the page's own clock.

export const pageHooks = () => {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden });
  window.setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  window.reads = [];
  const original = window.fetch;
  window.fetch = function fetch(input, init) {
    const url = String(input instanceof Request ? input.url : input);
    const started = original.call(this, input, init);
    if (!url.includes('/regions/get')) return started;
    const entry = { at: Date.now(), done: false, status: 0, conditional: Boolean(init?.headers?.['If-None-Match']) };
    window.reads.push(entry);
    return started.then(
      (response) => { entry.status = response.status; entry.done = true; return response; },
      (error) => { entry.done = true; throw error; },
    );
  };
};
