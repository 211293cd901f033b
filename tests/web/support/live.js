// Helpers of the tests of the live view and of conflicts.
//
// withTags(context, server): the catalogue commands of |context| answer with
// versions, as a server that tags its catalogues does (ETag on get and on a
// change's answer, If-None-Match → 304, If-Match → 412 with the error
// envelope).  When the server tags its answers itself, nothing is put in
// between and its own answers are used.
//
// pageHooks: an init script that lets a test hide and show the page
// (window.setHidden) and that records each catalogue read the page starts
// (window.reads: { at, done, status }), at the page's own clock.

import crypto from 'node:crypto';

const CONFLICT = { Error: { ErrorCode: 1, DisplayText: '区域目录已被其他请求修改，请刷新后重试！' } };
const JSON_TYPE = 'application/json;charset=UTF-8';

export async function serverTags(server) {
  const answer = await fetch(`${server.url}/cmd.ovx/delivery/regions/get?prjCode=harbour&depot=demo`);
  return answer.headers.get('etag') !== null;
}

function tagOf(bytes) {
  return `"${crypto.createHash('md5').update(bytes).digest('hex')}"`;
}

// The list of tags an If-Match or If-None-Match names.
function tagsIn(value) {
  return value.split(',').map((tag) => tag.trim().replace(/^W\//, ''));
}

export async function withTags(context, server) {
  if (await serverTags(server)) return;
  const current = async (prjCode, depot) => {
    const query = `prjCode=${encodeURIComponent(prjCode)}&depot=${encodeURIComponent(depot)}`;
    const answer = await fetch(`${server.url}/cmd.ovx/delivery/regions/get?${query}`);
    return tagOf(Buffer.from(await answer.arrayBuffer()));
  };
  await context.route('**/cmd.ovx/delivery/regions/**', async (route) => {
    try {
      await answer(route);
    } catch (error) {
      // A test that ends closes its context under a request in flight.
      if (!/disposed|closed/i.test(error.message)) throw error;
    }
  });

  async function answer(route) {
    const request = route.request();
    const url = new URL(request.url());
    const headers = request.headers();
    if (url.pathname.endsWith('/regions/get')) {
      const response = await route.fetch();
      const body = await response.body();
      const tag = tagOf(body);
      if (headers['if-none-match'] && tagsIn(headers['if-none-match']).includes(tag)) {
        await route.fulfill({ status: 304, headers: { ETag: tag } });
      } else {
        await route.fulfill({ status: response.status(), headers: { ...response.headers(), etag: tag }, body });
      }
      return;
    }
    const fields = request.method() === 'GET' ? Object.fromEntries(url.searchParams) : JSON.parse(request.postData());
    const before = await current(fields.prjCode, fields.depot);
    if (headers['if-match'] && !tagsIn(headers['if-match']).includes(before)) {
      await route.fulfill({ status: 412, headers: { 'Content-Type': JSON_TYPE, ETag: before }, body: JSON.stringify(CONFLICT) });
      return;
    }
    const response = await route.fetch();
    const body = await response.body();
    const reply = JSON.parse(body.toString('utf8'));
    const extra = reply.Error ? {} : { etag: await current(fields.prjCode, fields.depot) };
    await route.fulfill({ status: response.status(), headers: { ...response.headers(), ...extra }, body });
  }
}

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
