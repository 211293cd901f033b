// Every call that the page makes to the delivery commands.  One function per
// operation of docs/openapi.yaml, named by its operationId.
//
// Query strings are built here by hand: the server decodes only the escapes
// of non-ASCII bytes (and of blanks in a query) and hands every other byte to
// the commands as it came, so only those are escaped.  URLSearchParams would
// write a blank as "+" and escape "&" or "=" in ways the commands never undo.

import { glossOf } from './messages.js';

// Relative to the page's own address, so that the page works wherever it is
// served: at "/", under a proxy's path such as "/orvel/", or from the install
// prefix.
const COMMANDS = 'cmd.ovx/delivery';

// Characters that change the structure of a query string ("&" ends a pair,
// "=" splits one, "#" ends the URL, "%" starts an escape, "+" is read as a
// blank by some servers), and those that a browser escapes itself in a query
// (the server leaves ASCII escapes as they came, so the name would arrive
// altered).  No request can carry a name that holds one of them.
const NOT_IN_QUERY = new Set(['&', '=', '#', '%', '+', '"', "'", '<', '>']);
// In a path a browser also escapes these, and "?" ends the path; "/" and "\"
// separate directories.
const NOT_IN_PATH = new Set([...NOT_IN_QUERY, '?', '/', '\\', '^', '`', '{', '|', '}']);

const HEX = '0123456789ABCDEF';
const encoder = new TextEncoder();

// |text| with its blanks and the UTF-8 bytes of its non-ASCII characters
// percent-encoded; every other character stays as it is.
export function encodeComponent(text) {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code === 0x20) {
      out += '%20';
    } else if (code < 0x80) {
      out += ch;
    } else {
      for (const byte of encoder.encode(ch)) out += '%' + HEX[byte >> 4] + HEX[byte & 15];
    }
  }
  return out;
}

// "name=value&name=value" from a list of [name, value] pairs, in that order.
export function buildQuery(pairs) {
  return pairs.map(([name, value]) => `${encodeComponent(name)}=${encodeComponent(String(value))}`).join('&');
}

// Characters whose look alone would be misread inside quotes, in words.
const CHAR_WORDS = new Map([
  ['"', 'a double quote'], ["'", 'a single quote (apostrophe)'], ['`', 'a backquote'], ['\\', 'a backslash'],
]);

function describeChar(ch) {
  const code = ch.codePointAt(0);
  if (code < 0x20 || code === 0x7f) return `the control character U+${code.toString(16).toUpperCase().padStart(4, '0')}`;
  return CHAR_WORDS.get(ch) ?? `"${ch}"`;
}

// Why |name| cannot be sent as a query value (where 'query') or as a path
// segment (where 'path'), or '' when it can.  |what| names it in the message.
export function nameProblem(name, what, where = 'query') {
  if (typeof name !== 'string' || name.trim() === '') return `Enter the ${what}.`;
  const refused = where === 'path' ? NOT_IN_PATH : NOT_IN_QUERY;
  for (const ch of name) {
    const code = ch.codePointAt(0);
    if (refused.has(ch) || code < 0x20 || code === 0x7f) {
      const place = where === 'path' ? 'a request path' : 'a request';
      return `The ${what} "${name}" holds ${describeChar(ch)}, which ${place} cannot carry; no such name can be reached.`;
    }
  }
  return '';
}

// A failed call.  |kind| is 'envelope' (the command answered an error
// envelope; |displayText| and |gloss| are set), 'http' (a status the
// commands do not answer; |status| is set, and |serverText| to the short
// text that came with it, or ''), 'network' (no answer) or
// 'format' (an answer that is not JSON), or 'input' (a name that no request
// can carry).
export class ApiError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'ApiError';
    this.kind = kind;
    this.displayText = details.displayText ?? '';
    this.gloss = details.gloss ?? '';
    this.status = details.status ?? 0;
    this.serverText = details.serverText ?? '';
  }
}

// How much of a refusal's text the page shows.
const SERVER_TEXT_LIMIT = 300;

// The short text that a status the commands do not answer came with (a
// host's refusal says why in it): a text/plain body as it is, the text of
// an HTML page, '' for anything else; blanks folded, at most
// SERVER_TEXT_LIMIT characters.
async function refusalText(response) {
  const type = response.headers.get('Content-Type') ?? '';
  let text = '';
  try {
    if (/^text\/plain\b/i.test(type)) text = await response.text();
    else if (/^text\/html\b/i.test(type)) {
      text = new DOMParser().parseFromString(await response.text(), 'text/html').body?.textContent ?? '';
    }
  } catch {
    return '';
  }
  text = text.replace(/\s+/g, ' ').trim();
  return text.length > SERVER_TEXT_LIMIT ? `${text.slice(0, SERVER_TEXT_LIMIT)}…` : text;
}

function checkName(name, what, where) {
  const problem = nameProblem(name, what, where);
  if (problem) throw new ApiError('input', problem);
}

function isEnvelope(answer) {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) &&
         answer.Error !== null && typeof answer.Error === 'object' && 'DisplayText' in answer.Error;
}

function envelopeError(answer) {
  const displayText = String(answer.Error.DisplayText);
  return new ApiError('envelope', displayText, { displayText, gloss: glossOf(displayText) });
}

// The client of one server.  |base| is the address that the commands'
// relative path is resolved against: the page's own by default, an origin
// ("http://host:port") or a proxy's path ("http://host/orvel/") otherwise.
//
// Every function takes its request and, optionally, the version it applies
// to: { ifMatch } on a change, { ifNoneMatch } on a read, each a tag as the
// server wrote it; { fresh: true } on a read asks a cache in front to pass
// it to the server.  It resolves to a reply:
//   { status: 200, tag, answer, text }  the command's JSON answer (|text| as
//                                       it came; |tag| is '' when the answer
//                                       carries none)
//   { status: 304, tag }                the catalogue is still the version
//                                       that ifNoneMatch named
//   { status: 412, tag, conflict }      the catalogue is no longer the
//                                       version that ifMatch named, so
//                                       nothing was changed; |conflict| is
//                                       the server's message ({displayText,
//                                       gloss})
// or rejects with an ApiError (a refused name too: nothing is sent then).
export function createApi(base) {
  async function call(method, path, query, body, condition = {}) {
    const address = COMMANDS + path + (query ? '?' + query : '');
    const url = new URL(address, base ?? document.baseURI).href;
    const headers = {};
    const init = { method, cache: 'no-store', headers };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      headers['Content-Type'] = 'application/json;charset=UTF-8';
    }
    if (condition.ifMatch) headers['If-Match'] = condition.ifMatch;
    if (condition.ifNoneMatch) headers['If-None-Match'] = condition.ifNoneMatch;
    // The header on which the documented caches pass a read to the server.
    if (condition.fresh) headers['X-Orvel-Fresh'] = '1';
    let response;
    try {
      response = await fetch(url, init);
    } catch (cause) {
      throw new ApiError('network', `The server could not be reached (${cause?.message ?? cause}).`);
    }
    const tag = response.headers.get('ETag') ?? '';
    if (response.status === 304) return { status: 304, tag: tag || (condition.ifNoneMatch ?? '') };
    if (response.status !== 200 && response.status !== 412) {
      const reason = response.statusText ? ` ${response.statusText}` : '';
      throw new ApiError('http', `The server answered ${response.status}${reason}.`,
        { status: response.status, serverText: await refusalText(response) });
    }
    const text = await response.text();
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      if (response.status === 412) answer = null;
      else throw new ApiError('format', 'The server answered something that is not JSON.');
    }
    if (response.status === 412) {
      const displayText = isEnvelope(answer) ? String(answer.Error.DisplayText) : '';
      return { status: 412, tag, conflict: { displayText, gloss: glossOf(displayText) } };
    }
    if (isEnvelope(answer)) throw envelopeError(answer);
    return { status: 200, tag, answer, text };
  }

  function projectOf(request) {
    checkName(request.depot, 'depot', 'query');
    checkName(request.prjCode, 'project', 'query');
    return { prjCode: request.prjCode, depot: request.depot };
  }

  return {
    // The catalogue of a project ({"regions":[],"nextId":1} when it has none).
    async getRegions(request, condition) {
      const { prjCode, depot } = projectOf(request);
      return call('GET', '/regions/get', buildQuery([['prjCode', prjCode], ['depot', depot]]), undefined, condition);
    },
    // Adds a folder (parentId 0, region.dir 1), a top-level region (parentId 0,
    // region.dir 0) or a region into folder parentId; answers {id, name}.
    async addRegion(request, condition) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/add', '', { prjCode, depot, parentId: request.parentId, region: request.region }, condition);
    },
    // Deletes the node that |id| names ("7" or "3-12"); answers {id, name}.
    async deleteRegion(request, condition) {
      const { prjCode, depot } = projectOf(request);
      return call('GET', '/regions/del', buildQuery([['prjCode', prjCode], ['depot', depot], ['id', request.id]]), undefined, condition);
    },
    // Replaces the members of node |id| that |region| names; answers {id, name}.
    async modifyRegion(request, condition) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/mod', '', { prjCode, depot, id: request.id, region: request.region }, condition);
    },
    // Sets the "files" of node |id|; answers {id, name}.
    async setRegionFiles(request, condition) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/setfiles', '', { prjCode, depot, id: request.id, files: request.files }, condition);
    },
    // The catalogue's history, newest first: {records, more}.  |limit| (at
    // most 1000) and |before| (a record number: only older ones) are optional.
    async getRegionHistory(request) {
      const { prjCode, depot } = projectOf(request);
      const pairs = [['prjCode', prjCode], ['depot', depot]];
      if (request.limit !== undefined) pairs.push(['limit', request.limit]);
      if (request.before !== undefined) pairs.push(['before', request.before]);
      return call('GET', '/regions/history', buildQuery(pairs));
    },
    // The catalogue as it was at version |tag|.
    async getRegionVersion(request) {
      const { prjCode, depot } = projectOf(request);
      return call('GET', '/regions/version', buildQuery([['prjCode', prjCode], ['depot', depot], ['tag', request.tag]]));
    },
    // Makes the catalogue's regions those of version |tag|, or with |id|
    // brings that node of the version back; answers {restored[, id, name]}.
    async restoreRegionVersion(request, condition) {
      const { prjCode, depot } = projectOf(request);
      const body = { prjCode, depot, tag: request.tag };
      if (request.id !== undefined) body.id = request.id;
      return call('POST', '/regions/restore', '', body, condition);
    },
    // The data-file list of |project| in the publish depot, with "ProjPath".
    async listProjectFiles(request) {
      checkName(request.project, 'project', 'path');
      return call('GET', '/projfiles/list/' + encodeComponent(request.project), '');
    },
  };
}

// The depots of the server that serves the page, each with its projects
// (GET depots, beside the page: {depots: [{name, projects: [{name,
// catalogue}], truncated}]}), or null when that server offers no such list
// (another host, an error, no answer): the page then offers its form alone.
export async function listDepots(base) {
  let response;
  try {
    response = await fetch(new URL('depots', base ?? document.baseURI).href, { cache: 'no-store' });
  } catch {
    return null;
  }
  if (response.status !== 200) return null;
  try {
    const answer = await response.json();
    return Array.isArray(answer?.depots) ? answer : null;
  } catch {
    return null;
  }
}

export const api = createApi();
