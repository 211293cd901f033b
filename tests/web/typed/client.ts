// A client of the delivery commands typed from docs/openapi.yaml alone
// (openapi-typescript writes generated/openapi.d.ts) and called through
// openapi-fetch: one call for each operation, each answer checked.  tsc
// compiles it strictly, so a description that cannot express a call (a
// rename, an If-Match) fails the compile; run it as
//   node out/client.js BASE_URL
// on a fresh demo depot.  The operations that the server does not serve yet
// are compiled but not called.

import createClient from 'openapi-fetch';

import type { components, paths } from './generated/openapi.js';

declare const process: { argv: string[]; exitCode?: number };

type Envelope = components['schemas']['ErrorEnvelope'];
const area = 'cmd.ovx';
const demo = { prjCode: 'harbour', depot: 'demo' };

function check(what: string, condition: boolean, seen: unknown): void {
  if (!condition) throw new Error(`${what}: ${JSON.stringify(seen)}`);
}

function isEnvelope(answer: object): answer is Envelope {
  return 'Error' in answer;
}

async function main(base: string): Promise<number> {
  const client = createClient<paths>({ baseUrl: base });
  let calls = 0;

  const read = await client.GET('/{area}/delivery/regions/get', { params: { path: { area }, query: demo } });
  calls += 1;
  check('get', read.response.status === 200 && read.data !== undefined && !isEnvelope(read.data), read.data);
  const tag = read.response.headers.get('ETag') ?? '';
  check('get carries a tag', /^"[0-9a-f]{32}"$/.test(tag), tag);
  if (read.data === undefined || isEnvelope(read.data)) return calls;
  check('get answers the catalogue', read.data.regions[0]?.name === 'Pier 4', read.data);

  const other = await client.GET('/{area}/delivery/regions/get', {
    params: { path: { area: 'orvel.ovx' }, query: demo, header: { 'If-None-Match': tag } },
  });
  calls += 1;
  check('a revalidation under the second prefix', other.response.status === 304, other.response.status);

  const head = await client.HEAD('/{area}/delivery/regions/get', { params: { path: { area }, query: demo } });
  calls += 1;
  check('head', head.response.status === 200 && head.response.headers.get('ETag') === tag, head.response.status);

  const added = await client.POST('/{area}/delivery/regions/add', {
    params: { path: { area }, header: { 'If-Match': tag } },
    body: { ...demo, parentId: 0, region: { name: 'Berth', dir: 0 } },
  });
  calls += 1;
  check('add', added.data !== undefined && !isEnvelope(added.data) && added.data.name === 'Berth', added.data);
  const afterAdd = added.response.headers.get('ETag') ?? '';

  const stale = await client.POST('/{area}/delivery/regions/mod', {
    params: { path: { area }, header: { 'If-Match': tag } },
    body: { ...demo, id: '1', region: { name: 'Pier 5' } },
  });
  calls += 1;
  // The 412's body is the conflict envelope; the 403 and the refusals are pages.
  const conflict = typeof stale.error === 'object' ? stale.error.Error.DisplayText : undefined;
  check('a rename of a version no longer current', stale.response.status === 412 &&
    conflict === '区域目录已被其他请求修改，请刷新后重试！', stale.error);

  const renamed = await client.POST('/{area}/delivery/regions/mod', {
    params: { path: { area }, header: { 'If-Match': afterAdd } },
    body: { ...demo, id: '1', region: { name: 'Pier 5', note: 'members of a client of its own are kept' } },
  });
  calls += 1;
  check('mod', renamed.data !== undefined && !isEnvelope(renamed.data) && renamed.data.name === 'Pier 5', renamed.data);

  const attached = await client.POST('/{area}/delivery/regions/setfiles', {
    params: { path: { area } },
    body: { ...demo, id: '1', files: ['Data/Pier4/Pier4.osgb'] },
  });
  calls += 1;
  check('setfiles', attached.data !== undefined && !isEnvelope(attached.data) && attached.data.id === 1, attached.data);

  const files = await client.GET('/{area}/delivery/projfiles/list/{project}', {
    params: { path: { area, project: 'harbour' } },
  });
  calls += 1;
  check('projfiles list', files.data !== undefined && !isEnvelope(files.data) && files.data.ProjPath.endsWith('/'), files.data);

  const deleted = await client.GET('/{area}/delivery/regions/del', {
    params: { path: { area }, query: { ...demo, id: '2' } },
  });
  calls += 1;
  check('del', deleted.data !== undefined && !isEnvelope(deleted.data) && deleted.data.name === 'Berth', deleted.data);

  const unknown = await client.GET('/{area}/delivery/regions/{command}', {
    params: { path: { area, command: 'nothing' } }, parseAs: 'text',
  });
  calls += 1;
  check('a word that names no command', unknown.response.status === 400, unknown.response.status);

  const health = await client.GET('/healthz', { parseAs: 'text' });
  calls += 1;
  check('healthz', health.data === 'ok', health.data);
  const metrics = await client.GET('/metrics', { parseAs: 'text' });
  calls += 1;
  check('metrics', metrics.data?.startsWith('# HELP orvel_') === true, metrics.data?.slice(0, 40));

  const notAnObject = await client.POST('/{area}/delivery/regions/add', { params: { path: { area } }, body: ['harbour'] });
  calls += 1;
  check('add of JSON that is not an object', notAnObject.data !== undefined && isEnvelope(notAnObject.data), notAnObject.data);

  // The kinds are the description's: a name is a string.
  // @ts-expect-error a number is no name
  const typed: components['schemas']['ModifyRequest'] = { ...demo, id: '1', region: { name: 5 } };
  check('a typed request', typed.id === '1', typed);
  return calls;
}

// Compiled, not called: the server does not serve these yet.
export async function notYetServed(base: string): Promise<void> {
  const client = createClient<paths>({ baseUrl: base });
  const history = await client.GET('/{area}/delivery/regions/history', {
    params: { path: { area }, query: { ...demo, limit: 10, before: 13 } },
  });
  if (history.data !== undefined && 'records' in history.data) {
    const first: components['schemas']['HistoryRecord'] | undefined = history.data.records[0];
    check('history', first === undefined || first.seq > 0, first);
  }
  await client.GET('/{area}/delivery/regions/version', { params: { path: { area }, query: { ...demo, tag: '0'.repeat(32) } } });
  await client.POST('/{area}/delivery/regions/restore', {
    params: { path: { area }, header: { 'If-Match': '*' } },
    body: { ...demo, tag: '0'.repeat(32), id: '1' },
  });
  await client.GET('/depots');
}

main(process.argv[2] ?? '').then((calls) => {
  console.log(`typed client: ${calls} calls answered as described`);
}, (error: unknown) => {
  console.error(`typed client: ${error instanceof Error ? error.message : String(error)}`);
  process.exitCode = 1;
});
