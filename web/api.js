// Every call that the page makes to the delivery commands.  One function per
// operation of docs/openapi.yaml, named by its operationId.
//
// Query strings are built here by hand: the server decodes only the escapes
// of non-ASCII bytes (and of blanks in a query) and hands every other byte to
// the commands as it came, so only those are escaped.  URLSearchParams would
// write a blank as "+" and escape "&" or "=" in ways the commands never undo.

import { glossOf } from './messages.js';

const COMMANDS = '/cmd.ovx/delivery';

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

function describeChar(ch) {
  const code = ch.codePointAt(0);
  if (code < 0x20 || code === 0x7f) return `the control character U+${code.toString(16).toUpperCase().padStart(4, '0')}`;
  return `"${ch}"`;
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
// envelope; |displayText| and |gloss| are set), 'http' (a status other than
// 200; |status| is set), 'network' (no answer) or 'format' (an answer that
// is not JSON), or 'input' (a name that no request can carry).
export class ApiError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'ApiError';
    this.kind = kind;
    this.displayText = details.displayText ?? '';
    this.gloss = details.gloss ?? '';
    this.status = details.status ?? 0;
  }
}

function checkName(name, what, where) {
  const problem = nameProblem(name, what, where);
  if (problem) throw new ApiError('input', problem);
}

function isEnvelope(answer) {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) &&
         answer.Error !== null && typeof answer.Error === 'object' && 'DisplayText' in answer.Error;
}

// The client of one server; |base| is the server's origin ('' for the page's
// own).  Every function resolves to the command's JSON answer, or rejects
// with an ApiError (a refused name too: nothing is sent then).
export function createApi(base = '') {
  async function call(method, path, query, body) {
    const url = base + COMMANDS + path + (query ? '?' + query : '');
    const init = { method, cache: 'no-store' };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { 'Content-Type': 'application/json;charset=UTF-8' };
    }
    let response;
    try {
      response = await fetch(url, init);
    } catch (cause) {
      throw new ApiError('network', `The server could not be reached (${cause?.message ?? cause}).`);
    }
    if (response.status !== 200) {
      const reason = response.statusText ? ` ${response.statusText}` : '';
      throw new ApiError('http', `The server answered ${response.status}${reason}.`, { status: response.status });
    }
    let answer;
    try {
      answer = JSON.parse(await response.text());
    } catch {
      throw new ApiError('format', 'The server answered something that is not JSON.');
    }
    if (isEnvelope(answer)) {
      const displayText = String(answer.Error.DisplayText);
      throw new ApiError('envelope', displayText, { displayText, gloss: glossOf(displayText) });
    }
    return answer;
  }

  function projectOf(request) {
    checkName(request.depot, 'depot', 'query');
    checkName(request.prjCode, 'project', 'query');
    return { prjCode: request.prjCode, depot: request.depot };
  }

  return {
    // The catalogue of a project ({"regions":[],"nextId":1} when it has none).
    async getRegions(request) {
      const { prjCode, depot } = projectOf(request);
      return call('GET', '/regions/get', buildQuery([['prjCode', prjCode], ['depot', depot]]));
    },
    // Adds a folder (parentId 0, region.dir 1), a top-level region (parentId 0,
    // region.dir 0) or a region into folder parentId; answers {id, name}.
    async addRegion(request) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/add', '', { prjCode, depot, parentId: request.parentId, region: request.region });
    },
    // Deletes the node that |id| names ("7" or "3-12"); answers {id, name}.
    async deleteRegion(request) {
      const { prjCode, depot } = projectOf(request);
      return call('GET', '/regions/del', buildQuery([['prjCode', prjCode], ['depot', depot], ['id', request.id]]));
    },
    // Replaces the members of node |id| that |region| names; answers {id, name}.
    async modifyRegion(request) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/mod', '', { prjCode, depot, id: request.id, region: request.region });
    },
    // Sets the "files" of node |id|; answers {id, name}.
    async setRegionFiles(request) {
      const { prjCode, depot } = projectOf(request);
      return call('POST', '/regions/setfiles', '', { prjCode, depot, id: request.id, files: request.files });
    },
    // The data-file list of |project| in the publish depot, with "ProjPath".
    async listProjectFiles(request) {
      checkName(request.project, 'project', 'path');
      return call('GET', '/projfiles/list/' + encodeComponent(request.project), '');
    },
  };
}

export const api = createApi();
