// Re-reads encoded records with node's own JSON parser and checks every object's keys against the
// service's tables: every always-written key present, no key outside the table, and null only
// where a table writes null. Usage: node check_keys.js FILE...; the record comes from the file
// name (its part before the first dot). Prints one line per fault and exits 1 when there is one.
'use strict';
const fs = require('fs');
const path = require('path');

// record: [always, optional, nullable, children (key -> record, "[record]" for a list)]
const R = {
  AIErrorBody: [['error'], ['message', 'error_ref', 'need', 'available', 'field', 'active_turn_id', 'consent_kind', 'reason', 'vector_check'], [], {vector_check: 'AIVectorCheck'}],
  AIVectorCheck: [['class', 'action', 'reason', 'hints', 'fallback'], [], ['class', 'reason'], {}],
  AIWallet: [['balance'], ['prices'], [], {balance: 'AIBalance', prices: 'AIPrices'}],
  AIBalance: [['available', 'frozen', 'buckets'], ['expiring_soon'], [], {buckets: '[AIBucket]', expiring_soon: 'AIExpiring'}],
  AIBucket: [['kind', 'points'], ['expires_at'], [], {}],
  AIExpiring: [['points', 'expires_at'], [], [], {}],
  AIPrices: [['fast', 'standard', 'hd', 'extra_ref_points'], ['vectorize'], [], {}],
  AILedgerPage: [['entries'], ['next_cursor'], [], {entries: '[AILedgerEntry]'}],
  AILedgerEntry: [['id', 'kind', 'points', 'available_after', 'at'],
    ['state', 'tier', 'reason', 'turn_id', 'session_id', 'session_title', 'expires_at', 'bucket', 'note', 'feature'], [], {}],
  AISessionList: [['sessions'], ['next_cursor'], [], {sessions: '[AISessionInfo]'}],
  AISessionInfo: [['session_id', 'title', 'title_custom', 'last_active_at', 'turn_count'], ['active_turn_id', 'cover_thumb_url'], [], {}],
  AITurnList: [['turns'], ['next_cursor'], [], {turns: '[AITurnInfo]'}],
  AITurnInfo: [['turn_id', 'session_id', 'mode', 'state', 'error_ref', 'created_at', 'last_event_id', 'user', 'assistant', 'slots',
    'charged_points', 'refunded_points'], ['end_code', 'ended_at', 'template', 'plan'], [],
    {user: 'AITurnUser', template: 'AITurnTemplate', assistant: 'AITurnAssistant', plan: 'AITurnPlan', slots: '[AISlotInfo]'}],
  AITurnUser: [['text', 'refs'], [], [], {refs: '[AIRefView]'}],
  AIRefView: [['kind', 'id', 'expired'], ['thumb_url'], [], {}],
  AITurnTemplate: [['id', 'name', 'vars'], ['icon'], [], {}],
  AITurnAssistant: [['text', 'text_state'], [], [], {}],
  AITurnPlan: [['count', 'tier', 'ratio', 'frozen_points'], ['size'], [], {size: 'AISize'}],
  AISize: [['w', 'h'], [], [], {}],
  AISlotInfo: [['index', 'state'], ['stage', 'image', 'partial', 'code', 'refunded_points', 'vector_progress'], [],
    {image: 'AIImageInfo', partial: 'AIPartialRef', vector_progress: 'AIVectorProgress'}],
  AIPartialRef: [['url', 'partial_seq'], ['width', 'height'], [], {}],
  AIImageInfo: [['image_id', 'index', 'width', 'height', 'format', 'bytes', 'tier', 'ratio', 'explicit_mark', 'honest_note',
    'expires_at', 'status', 'kind'], ['url', 'thumb_url', 'url_expires_at', 'vector'], [], {vector: 'AIVectorInfo'}],
  AIVectorInfo: [['canvas', 'shapes', 'rounds', 'quality', 'has_text', 'has_gradient', 'translucent', 'transparent', 'formats'],
    ['fidelity'], [], {canvas: 'AISize', formats: 'AIVectorFormats'}],
  AIVectorFormats: [[], ['svg', 'pdf', 'eps', 'ai'], [], {svg: 'AIVectorFile', pdf: 'AIVectorFile', eps: 'AIVectorFile', ai: 'AIVectorFile'}],
  AIVectorFile: [['url', 'bytes'], ['approx'], [], {approx: 'AIVectorApprox'}],
  AIVectorApprox: [['translucent', 'blur'], [], [], {}],
  AIVectorProgress: [['index', 'phase', 'max_rounds', 'elapsed_ms'], ['round', 'best_fidelity', 'rounds_used', 'stop_reason'], [], {}],
  AIVectorPrecheckResponse: [['vector_check'], ['ref'], [], {ref: 'AIRefInput', vector_check: 'AIVectorCheck'}],
  AIRefInput: [['kind', 'id'], [], [], {}],
  AICreateTurnRequest: [['client_turn_id', 'session_id', 'mode', 'text', 'refs', 'locale'], ['params', 'template', 'again_of', 'vector_ack'],
    ['session_id'], {refs: '[AIRefInput]', params: 'AITurnParams', template: 'AITemplateInput'}],
  AITurnParams: [['tier', 'ratio', 'count'], [], [], {}],
  AITemplateInput: [['id', 'vars'], [], [], {}],
  AICreateTurnResponse: [['turn_id', 'session_id', 'error_ref', 'state', 'estimate_points', 'frozen_points'],
    ['session_title', 'balance', 'replayed'], [], {balance: 'AIBalance'}],
  AIImageDetail: [['image'], ['prompt', 'session_id', 'turn_id', 'refs'], [], {image: 'AIImageInfo', refs: '[AIRefView]'}],
  AIConfig: [['enabled'], ['gate', 'portrait_consent', 'tiers', 'default_tier', 'ratios', 'default_ratio', 'extra_ref_points', 'limits',
    'partial_preview', 'explicit_mark', 'report_enabled', 'retention_days', 'catalog_version', 'disclosure', 'dev_mock', 'feature_points'],
    [], {gate: 'AIGate', tiers: '[AITierPrice]', limits: 'AILimits', disclosure: 'AIDisclosure', feature_points: 'AIFeaturePoints'}],
  AIGate: [['state'], ['consent_kind', 'consent_version', 'cross_border'], [], {cross_border: 'AICrossBorderConsent'}],
  AICrossBorderConsent: [['version', 'granted', 'required'], [], [], {}],
  AITierPrice: [['id', 'points'], [], [], {}],
  AILimits: [['max_count', 'max_refs', 'max_text_len', 'max_upload_bytes', 'ref_max_edge'], [], [], {}],
  AIDisclosure: [['title', 'lines'], [], [], {}],
  AIFeaturePoints: [[], ['vectorize'], [], {}],
  AICatalog: [['version', 'templates', 'examples'], [], [], {templates: '[AITemplate]', examples: '[AIExample]'}],
  AIExample: [['text'], [], [], {}],
  AITemplate: [['id', 'slug', 'name', 'requires_image', 'portrait', 'honest_note', 'variables', 'requires_caps', 'kind', 'outputs'],
    ['summary', 'icon', 'cover', 'default_tier', 'default_ratio', 'placeholder', 'prompt_preview', 'max_refs', 'max_text_len', 'sample_url'],
    [], {cover: 'AITemplateCover', variables: '[AITemplateVariable]'}],
  AITemplateCover: [['kind'], ['url'], [], {}],
  AITemplateVariable: [['key', 'type', 'label'], ['required', 'options', 'default'], [], {options: '[AIVariableOption]'}],
  AIVariableOption: [['value', 'label'], [], [], {}],
  AIConsentRequest: [['kind'], ['version', 'install_id', 'remember'], [], {}],
  AIConsentResponse: [['ok'], ['balance', 'cross_border'], [], {balance: 'AIBalance', cross_border: 'AICrossBorderConsent'}],
};

const byFile = {
  error_body: 'AIErrorBody', wallet: 'AIWallet', ledger_page: 'AILedgerPage', session_list: 'AISessionList',
  turn_info: 'AITurnInfo', turn_list: 'AITurnList', create_turn_request: 'AICreateTurnRequest',
  create_turn_response: 'AICreateTurnResponse', image_detail: 'AIImageDetail', config: 'AIConfig', catalog: 'AICatalog',
  consent_request: 'AIConsentRequest', consent_response: 'AIConsentResponse', vector_info: 'AIVectorInfo',
  vector_progress: 'AIVectorProgress', vector_precheck_response: 'AIVectorPrecheckResponse',
};

const faults = [];
function check(value, record, where) {
  const [always, optional, nullable, children] = R[record];
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    faults.push(`${where}: ${record} is not an object`);
    return;
  }
  for (const key of always) if (!(key in value)) faults.push(`${where}: ${record} lacks "${key}"`);
  for (const [key, v] of Object.entries(value)) {
    if (!always.includes(key) && !optional.includes(key)) faults.push(`${where}: ${record} has no key "${key}"`);
    if (v === null && !nullable.includes(key)) faults.push(`${where}.${key}: null`);
    const child = children[key];
    if (!child || v === null) continue;
    if (child.startsWith('[')) {
      if (!Array.isArray(v)) faults.push(`${where}.${key}: not a list`);
      else v.forEach((e, i) => check(e, child.slice(1, -1), `${where}.${key}[${i}]`));
    } else {
      check(v, child, `${where}.${key}`);
    }
  }
}

let files = 0;
for (const file of process.argv.slice(2)) {
  const record = byFile[path.basename(file).split('.')[0]];
  if (!record) {
    faults.push(`${file}: no record is named by this file`);
    continue;
  }
  check(JSON.parse(fs.readFileSync(file, 'utf8')), record, path.basename(file));
  ++files;
}
for (const fault of faults) console.log(fault);
console.log(`${files} files checked, ${faults.length} faults`);
process.exit(faults.length ? 1 : 0);
