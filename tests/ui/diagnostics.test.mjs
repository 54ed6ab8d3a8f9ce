// The diagnostic report's text, and that no stored key survives in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reportText, redact, redactUserInfo, jobHead, updateLine, copiedToast } from '../../ui/src/rules/diagnostics.js';

const st = (o = {}) => ({ update: null, updateState: '', restartWhenIdle: false, ...o });

test('the update line', () => {
  const cases = [
    [{}, st(), 'Updates: automatic · last check not yet'],
    [{ autoUpdate: false }, st({ updateState: 'none' }), 'Updates: manual · last check none'],
    [{}, st({ updateState: 'ready', update: { version: '1.6.0' }, restartWhenIdle: true }), 'Updates: automatic · last check ready · 1.6.0 downloaded · restart after queue'],
  ];
  for (const [cfg, s, want] of cases) assert.equal(updateLine(cfg, s), want);
});

test('a job head line', () => {
  const cases = [
    [{ type: 'download', state: 'done', ids: ['123', '456'] }, '-- download · done · 123,456 · '],
    [{ type: 'translate', state: 'failed', stopped: true, file: 'A [JP].cbz', preset: 'JP-QWEN', page: 3, pages: 20 },
      '-- translate · failed (stopped) · A [JP].cbz · JP-QWEN · page 3/20'],
    [{ type: 'translate', state: 'done', file: 'B.cbz', preset: 'JP', issues: { ocr: { count: 2 }, fit: { count: 1 }, none: { count: 0 } }, untranslated: [4, 9] },
      '-- translate · done · B.cbz · JP · issues: ocr×2, fit×1 · untranslated: 4, 9'],
  ];
  for (const [job, want] of cases) assert.equal(jobHead(job), want);
});

test('the report in its order, with the last eight jobs and their last 60 lines', () => {
  const jobs = Array.from({ length: 10 }, (_, i) => ({
    jid: i + 1, type: 'translate', state: 'done', file: `b${i + 1}.cbz`, preset: 'JP',
    log: Array.from({ length: 70 }, (_, n) => (n % 2 ? { t: `line ${n}` } : `line ${n}`)),
  }));
  const text = reportText({ date: 'Wed Dec 16 2026 14:00:00 GMT+0000 (Coordinated Universal Time)', native: 'App 1.5.1 · Linux\n== Settings ==\n{}\n', cfg: {}, st: st(), jobs });
  const lines = text.split('\n');
  assert.equal(lines[0], 'Kobarin diagnostic report · Wed Dec 16 2026 14:00:00 GMT+0000 (Coordinated Universal Time)');
  assert.deepEqual(lines.slice(1, 4), ['App 1.5.1 · Linux', '== Settings ==', '{}']);
  assert.equal(lines[4], 'Updates: automatic · last check not yet');
  assert.deepEqual(lines.slice(5, 7), ['', '== Jobs this session (10, last 8) ==']);
  assert.deepEqual(lines.slice(7, 10), ['', '-- translate · done · b3.cbz · JP', 'line 10']);
  assert.equal(lines.filter((l) => l.startsWith('-- ')).length, 8);
  assert.equal(lines.filter((l) => l === 'line 69').length, 8);
  assert.equal(lines.filter((l) => l === 'line 9').length, 0);
  assert.ok(text.endsWith('line 69\n'));
  const failed = reportText({ date: 'd', native: { error: 'boom' }, cfg: {}, st: st(), jobs: [] });
  assert.equal(failed, 'Kobarin diagnostic report · d\n(backend report failed: boom)\nUpdates: automatic · last check not yet\n\n== Jobs this session (0, last 0) ==\n');
});

test('no stored key in any form the report could hold it', () => {
  const cfg = { openaiApiKey: 'sk-or-v1-abc123', customApiKey: 'abc', downloaderToken: 'dl_"tok\\en/+' };
  const jobs = [{ type: 'translate', state: 'failed', file: 'sk-or-v1-abc123.cbz', preset: 'JP', log: [
    'Authorization: Bearer sk-or-v1-abc123', { t: 'error: key abc rejected' }, 'wordabcword', '{"token":"dl_\\"tok\\\\en/+"}',
    'url ?key=dl_%22tok%5Cen%2F%2B', ' sk-or-v1-abc123 ',
  ] }];
  const text = reportText({ date: 'd', native: 'key sk-or-v1-abc123 in native\n', cfg, st: st(), jobs });
  for (const k of Object.values(cfg)) {
    assert.ok(!text.includes(k), k);
    assert.ok(!text.includes(JSON.stringify(k).slice(1, -1)), 'json ' + k);
    assert.ok(!text.includes(encodeURIComponent(k)), 'url ' + k);
  }
  assert.ok(text.includes('Bearer [redacted]') && text.includes('word[redacted]word') && text.includes('key [redacted] in native'));
  assert.ok(!text.includes('[[redacted]'), 'a short key is not found again inside a replacement');
  assert.ok(!/v1-\[redacted\]/.test(text), 'the longer key goes whole, not around the shorter one');
  assert.equal(redact('nothing to hide', { openaiApiKey: '', customApiKey: '' }), 'nothing to hide');
  assert.equal(redact('a.b*c', { openaiApiKey: '.b*' }), 'a[redacted]c', 'keys are matched as text, not patterns');
});

test('the copied toast gives the size in KB', () => {
  assert.equal(copiedToast('x'.repeat(3 * 1024 + 600)), 'Diagnostic report copied (4 KB). Paste it into a message.');
  assert.equal(copiedToast('x'.repeat(100)), 'Diagnostic report copied (0 KB). Paste it into a message.');
});

test('addresses lose their user-info, and a password quoted alone goes too', () => {
  const cfg = { aiEndpoint: 'https://me:sk-in-endpoint@llm.example/v1', proxy: 'http://pu:hunter22@proxy:3128' };
  const native = '"aiEndpoint": "https://me:sk-in-endpoint@llm.example/v1",\n"proxy": "http://pu:hunter22@proxy:3128"\n';
  const jobs = [{ type: 'download', state: 'failed', ids: ['1'], log: ['proxy auth hunter22 refused', 'GET socks5://a:b%40cd@p:1080/x'] }];
  const text = reportText({ date: 'd', native, cfg, st: st(), jobs });
  for (const piece of ['sk-in-endpoint', 'hunter22', 'b%40cd', 'me:', 'pu:']) assert.ok(!text.includes(piece), piece + '\n' + text);
  assert.ok(text.includes('https://[redacted]@llm.example/v1'));
  assert.ok(text.includes('proxy auth [redacted] refused'));
  assert.ok(text.includes('socks5://[redacted]@p:1080/x'));
});

test('user-info redaction reads addresses only', () => {
  const cases = [
    ['https://user:key@host/v1', 'https://[redacted]@host/v1'],
    ['http://a:b@c@host?x=1', 'http://[redacted]@host?x=1'],
    ['https://host/path@x and mailto:me@example.com', 'https://host/path@x and mailto:me@example.com'],
    ['go https://x/?u=http://k:v@in', 'go https://x/?u=http://[redacted]@in'],
    ['just ://@', 'just ://@'],
  ];
  for (const [text, want] of cases) assert.equal(redactUserInfo(text), want, text);
  assert.equal(redactUserInfo('https://' + 'a'.repeat(1 << 20)).length, (1 << 20) + 8, 'a long line is walked once');
});
