// English glosses of the messages that the delivery commands answer in an
// error envelope ("DisplayText").  The same glosses stand beside each message
// in docs/openapi.yaml; a test keeps the two lists equal.

export const GLOSSES = new Map([
  ['url参数解析失败！', 'the query string could not be parsed (empty, or a pair without "=")'],
  ['获取项目路径失败，请检查项目名和仓库名！', 'project or depot not found'],
  ['打开数据挂接数据库超时！', 'timed out waiting for the catalogue lock'],
  ['数据挂接数据库读取失败！', 'the catalogue file could not be read'],
  ['Delivery/Regions/Add 参数错误！', 'add: the request has no body'],
  ['调用接口参数错误。', 'the request body is not a JSON object'],
  ['读取Region失败！', 'a required member is missing or of the wrong kind'],
  ['数据挂接数据库打开失败！请检查项目目录是否存在。', 'the catalogue file could not be created; check that the project directory exists'],
  ['读取NextId失败！', 'the catalogue has no numeric "nextId"'],
  ['读取区域失败！', 'the catalogue has no "regions" array'],
  ['未能找到parentId！', 'parent folder not found'],
  ['parentId或者dir有误！', '"parentId" or "dir" is invalid'],
  ['添加区域时写入数据库失败！', 'writing the catalogue failed while adding'],
  ['要删除的id格式有误！', 'the id of the node to delete is malformed'],
  ['Region.json不存在！', 'the project has no catalogue file yet'],
  ['未能找到id！', 'node not found'],
  ['删除区域时写入数据库失败！', 'writing the catalogue failed while deleting'],
  ['Delivery/Regions/Mod 参数错误！', 'mod: the request has no body'],
  ['读取prjCode失败！', '"prjCode" is missing or not a string'],
  ['读取id失败！', '"id" is missing or not a string'],
  ['读取depot失败！', '"depot" is missing or not a string'],
  ['修改区域属性时id格式有误！', 'the id of the node to change is malformed'],
  ['修改区域属性时写入数据库失败！', 'writing the catalogue failed while changing a node'],
  ['Delivery/Regions/SetFiles 参数错误！', 'setfiles: the request has no body'],
  ['要挂接的区域id格式有误！', 'the id of the node to attach files to is malformed'],
  ['挂接资料时写入数据库失败！', 'writing the catalogue failed while attaching files'],
  ['获取项目资料列表数据失败！', "the project's data-file list could not be read"],
]);

// The glosses of the messages of the history commands (history, version,
// restore), as docs/http.md gives them beside each message; a test keeps the
// two equal.
export const HISTORY_GLOSSES = new Map([
  ['历史记录的limit或before参数有误！', "the history's limit or before is not a number (or limit is 0)"],
  ['版本标签格式有误！', 'the tag is not 32 hex digits (with quotes or one suffix)'],
  ['历史中没有该版本，或其记录已被压缩！', 'the history holds no such version, or no longer what makes it'],
  ['未启用区域目录的历史记录！', 'the history is switched off (setting `history`)'],
  ['Delivery/Regions/Restore 参数错误！', 'restore without a body'],
  ['读取恢复参数失败！', "restore's prjCode, depot, tag or id missing or malformed"],
  ['该版本中没有要恢复的id！', 'the version holds no node of that id'],
  ['恢复历史版本时写入数据库失败！', 'the restore could not be saved (or recorded)'],
]);

// The one message that carries a value: the path where the list was sought.
const MISSING_FILE_LIST = /^项目资料文件=([\s\S]*)不存在！$/;
export const MISSING_FILE_LIST_TEMPLATE = '项目资料文件=%s不存在！';
export const MISSING_FILE_LIST_GLOSS = "the project's data-file list was not found at %s";

// The message of a change refused with 412 because the catalogue is no longer
// the version that its If-Match named.
export const CONFLICT_MESSAGE = '区域目录已被其他请求修改，请刷新后重试！';
export const CONFLICT_GLOSS = 'the catalogue was changed by another request since the version the change named';

// Whether |text| is the message of a data-file list that is missing.
export function isMissingFileList(text) {
  return typeof text === 'string' && MISSING_FILE_LIST.test(text);
}

// The English gloss of |text|, or '' for a message that is not known.
export function glossOf(text) {
  if (typeof text !== 'string') return '';
  const known = GLOSSES.get(text) ?? HISTORY_GLOSSES.get(text);
  if (known !== undefined) return known;
  if (text === CONFLICT_MESSAGE) return CONFLICT_GLOSS;
  const missing = MISSING_FILE_LIST.exec(text);
  if (missing) return MISSING_FILE_LIST_GLOSS.replace('%s', missing[1]);
  return '';
}
