// web/api.js on its own: how it writes names into a request, which names it
// refuses, and how it tells the kinds of failure apart (against a small
// stand-in server that answers what each case needs).

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { ApiError, buildQuery, createApi, encodeComponent, nameProblem } from '../../web/api.js';

describe('writing names into a request', () => {
  test('only blanks and non-ASCII bytes are percent-encoded', () => {
    for (const [text, expected] of [
      ['harbour', 'harbour'],
      ['North Harbour', 'North%20Harbour'],
      ['演示项目', '%E6%BC%94%E7%A4%BA%E9%A1%B9%E7%9B%AE'],
      ['Straße 1', 'Stra%C3%9Fe%201'],
      ['😀', '%F0%9F%98%80'],
      ['a/b\\c:d;e,f@g!h~i*j(k)l$m', 'a/b\\c:d;e,f@g!h~i*j(k)l$m'],
      ['', ''],
    ]) {
      assert.equal(encodeComponent(text), expected, JSON.stringify(text));
    }
  });

  test('a query keeps its pairs in order, with nothing written as "+"', () => {
    assert.equal(buildQuery([['prjCode', '演示 项目'], ['depot', 'demo'], ['id', '3-12']]),
      'prjCode=%E6%BC%94%E7%A4%BA%20%E9%A1%B9%E7%9B%AE&depot=demo&id=3-12');
  });

  test('names that no request can carry are refused, with the character named', () => {
    for (const [name, where, refused] of [
      ['a&b', 'query', '"&"'], ['a=b', 'query', '"="'], ['a#b', 'query', '"#"'], ['a%20b', 'query', '"%"'],
      ['a+b', 'query', '"+"'], ['a"b', 'query', 'a double quote'], ["a'b", 'query', 'a single quote'], ['a<b', 'query', '"<"'],
      ['a>b', 'query', '">"'], ['a\tb', 'query', 'U+0009'], ['a\u007fb', 'query', 'U+007F'],
      ['a?b', 'path', '"?"'], ['a/b', 'path', '"/"'], ['a\\b', 'path', 'a backslash'], ['a{b', 'path', '"{"'],
      ['a|b', 'path', '"|"'], ['a`b', 'path', 'a backquote'], ['a^b', 'path', '"^"'], ['a&b', 'path', '"&"'],
    ]) {
      const problem = nameProblem(name, 'project', where);
      assert.ok(problem.includes(refused), `${JSON.stringify(name)} in a ${where}: ${problem}`);
    }
    for (const [name, where] of [
      ['演示项目', 'query'], ['North Harbour', 'query'], ['a?b', 'query'], ['a/b', 'query'], ['a{b}|c', 'query'],
      ['演示项目', 'path'], ['North Harbour', 'path'], ['v1.2_x-y', 'path'],
    ]) {
      assert.equal(nameProblem(name, 'project', where), '', `${JSON.stringify(name)} in a ${where}`);
    }
    assert.match(nameProblem('', 'depot'), /Enter the depot/);
    assert.match(nameProblem('   ', 'project'), /Enter the project/);
  });
});

describe('answers and failures', () => {
  let server;
  let base;
  const seen = [];

  before(async () => {
    server = http.createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        seen.push({ method: request.method, url: request.url, body, type: request.headers['content-type'],
          ifMatch: request.headers['if-match'], ifNoneMatch: request.headers['if-none-match'] });
        // A tagged catalogue: its tag is "v2"; a change that names "v1" is refused.
        if (request.url.includes('prjCode=tagged') || body.includes('"prjCode":"tagged"')) {
          const isRead = request.url.includes('/regions/get');
          const conflict = '{"Error":{"ErrorCode":1,"DisplayText":"区域目录已被其他请求修改，请刷新后重试！"}}';
          const [status, text] = request.headers['if-none-match'] === '"v2"' ? [304, '']
            : request.headers['if-match'] === '"v1"' ? [412, body.includes('"garbled"') ? 'refused' : conflict]
              : [200, isRead ? '{"regions":[],"nextId":1}' : '{"id":4,"name":"n"}'];
          response.writeHead(status, { 'Content-Type': 'application/json;charset=UTF-8', ETag: status === 200 && !isRead ? '"v3"' : '"v2"' });
          response.end(text);
          return;
        }
        const answers = {
          '/cmd.ovx/delivery/regions/get?prjCode=ok&depot=d': [200, '{"regions":[],"nextId":1}'],
          '/cmd.ovx/delivery/regions/get?prjCode=envelope&depot=d': [200, '{"Error":{"ErrorCode":1,"DisplayText":"未能找到id！"}}'],
          '/cmd.ovx/delivery/regions/get?prjCode=unknown&depot=d': [200, '{"Error":{"ErrorCode":1,"DisplayText":"新的消息"}}'],
          '/cmd.ovx/delivery/regions/get?prjCode=html&depot=d': [200, '<html>not json</html>'],
          '/cmd.ovx/delivery/regions/get?prjCode=busy&depot=d': [503, 'busy'],
          '/cmd.ovx/delivery/projfiles/list/north%20harbour': [200,
            '{"Error":{"ErrorCode":1,"DisplayText":"项目资料文件=/srv/p/north harbour/OrvelQZPFiles.json不存在！"}}'],
        };
        const [status, text] = answers[request.url] ?? [200, '{"id":4,"name":"n"}'];
        response.writeHead(status, { 'Content-Type': 'application/json;charset=UTF-8' });
        response.end(text);
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
  });

  after(() => new Promise((resolve) => server.close(resolve)));

  async function failure(promise) {
    try {
      await promise;
    } catch (error) {
      assert.ok(error instanceof ApiError);
      return error;
    }
    assert.fail('the call succeeded');
  }

  test('a success resolves with the answer; each failure has its kind', async () => {
    const api = createApi(base);
    assert.deepEqual((await api.getRegions({ prjCode: 'ok', depot: 'd' })).answer, { regions: [], nextId: 1 });

    const envelope = await failure(api.getRegions({ prjCode: 'envelope', depot: 'd' }));
    assert.deepEqual([envelope.kind, envelope.displayText, envelope.gloss], ['envelope', '未能找到id！', 'node not found']);
    const unknown = await failure(api.getRegions({ prjCode: 'unknown', depot: 'd' }));
    assert.deepEqual([unknown.kind, unknown.displayText, unknown.gloss], ['envelope', '新的消息', '']);
    const listed = await failure(api.listProjectFiles({ project: 'north harbour' }));
    assert.equal(listed.gloss, "the project's data-file list was not found at /srv/p/north harbour/OrvelQZPFiles.json");

    assert.equal((await failure(api.getRegions({ prjCode: 'html', depot: 'd' }))).kind, 'format');
    const busy = await failure(api.getRegions({ prjCode: 'busy', depot: 'd' }));
    assert.deepEqual([busy.kind, busy.status], ['http', 503]);
    assert.match(busy.message, /503/);
    const unreachable = await failure(createApi('http://127.0.0.1:1').getRegions({ prjCode: 'ok', depot: 'd' }));
    assert.equal(unreachable.kind, 'network');
  });

  test('304 and 412 are answers, with the tag; the conditions go out as headers', async () => {
    const api = createApi(base);
    const project = { prjCode: 'tagged', depot: 'd' };
    seen.length = 0;
    const read = await api.getRegions(project);
    assert.deepEqual([read.status, read.tag, read.answer], [200, '"v2"', { regions: [], nextId: 1 }]);
    assert.deepEqual(await api.getRegions(project, { ifNoneMatch: '"v2"' }), { status: 304, tag: '"v2"' });
    const refused = await api.modifyRegion({ ...project, id: '1', region: { name: 'x' } }, { ifMatch: '"v1"' });
    assert.deepEqual(refused, { status: 412, tag: '"v2"', conflict: {
      displayText: '区域目录已被其他请求修改，请刷新后重试！',
      gloss: 'the catalogue was changed by another request since the version the change named',
    } });
    const garbled = await api.setRegionFiles({ ...project, id: '1', files: ['garbled'] }, { ifMatch: '"v1"' });
    assert.deepEqual([garbled.status, garbled.conflict.displayText], [412, ''], 'a 412 without an envelope is still a refusal');
    const done = await api.deleteRegion({ ...project, id: '1' }, { ifMatch: '"v2"' });
    assert.deepEqual([done.status, done.tag, done.answer], [200, '"v3"', { id: 4, name: 'n' }]);
    assert.deepEqual(seen.map(({ ifMatch, ifNoneMatch }) => [ifMatch ?? null, ifNoneMatch ?? null]), [
      [null, null], [null, '"v2"'], ['"v1"', null], ['"v1"', null], ['"v2"', null],
    ]);
  });

  test('the commands are addressed relative to the base, so that a proxy\'s path is kept', async () => {
    seen.length = 0;
    for (const where of [`${base}/orvel/`, `${base}/orvel/index.html?depot=d&prj=p`, `${base}/`, base]) {
      await createApi(where).listProjectFiles({ project: 'p' });
    }
    assert.deepEqual(seen.map(({ url }) => url), [
      '/orvel/cmd.ovx/delivery/projfiles/list/p', '/orvel/cmd.ovx/delivery/projfiles/list/p',
      '/cmd.ovx/delivery/projfiles/list/p', '/cmd.ovx/delivery/projfiles/list/p',
    ]);
  });

  test('a refused name sends nothing', async () => {
    const api = createApi(base);
    const before = seen.length;
    for (const call of [
      () => api.getRegions({ prjCode: 'a&depot=x', depot: 'd' }),
      () => api.addRegion({ prjCode: 'p', depot: 'd+e', parentId: 0, region: { name: 'x', dir: 0 } }),
      () => api.deleteRegion({ prjCode: 'p#1', depot: 'd', id: '1' }),
      () => api.listProjectFiles({ project: 'a?b' }),
    ]) {
      assert.equal((await failure(call())).kind, 'input');
    }
    assert.equal(seen.length, before);
  });

  test('the changing commands send their members as JSON; del sends its three pairs', async () => {
    const api = createApi(base);
    seen.length = 0;
    await api.addRegion({ prjCode: '演示项目', depot: 'd', parentId: 1, region: { name: '<b>&amp;', dir: 0 } });
    await api.modifyRegion({ prjCode: 'p', depot: 'd', id: '1-2', region: { name: 'n' } });
    await api.setRegionFiles({ prjCode: 'p', depot: 'd', id: '3', files: ['a b/c.osgb'] });
    await api.deleteRegion({ prjCode: 'North Harbour', depot: 'd', id: '1-2' });
    assert.deepEqual(seen.map(({ method, url }) => `${method} ${url}`), [
      'POST /cmd.ovx/delivery/regions/add',
      'POST /cmd.ovx/delivery/regions/mod',
      'POST /cmd.ovx/delivery/regions/setfiles',
      'GET /cmd.ovx/delivery/regions/del?prjCode=North%20Harbour&depot=d&id=1-2',
    ]);
    assert.deepEqual(seen.slice(0, 3).map(({ body }) => JSON.parse(body)), [
      { prjCode: '演示项目', depot: 'd', parentId: 1, region: { name: '<b>&amp;', dir: 0 } },
      { prjCode: 'p', depot: 'd', id: '1-2', region: { name: 'n' } },
      { prjCode: 'p', depot: 'd', id: '3', files: ['a b/c.osgb'] },
    ]);
    assert.match(seen[0].type, /^application\/json/);
  });
});
