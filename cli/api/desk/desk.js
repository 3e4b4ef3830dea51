// The desk page: issue, read and cancel the card on the encoder and run a
// batch through its prompts, over the service's own API. No build step.
'use strict';

const texts = {
  zh: {
    title: 'ZOMVARA 前台', login: '令牌', 'token-label': '本前台的令牌（zomvara api token add 名称）',
    'login-button': '使用此令牌', issue: '发行房卡', building: '楼栋', floor: '楼层', room: '房间',
    'check-in': '入住', 'check-out': '退房', 'issue-button': '发行', card: '发卡器上的卡',
    'read-button': '读卡', 'cancel-button': '注销此卡', batch: '一个房间的批量发卡',
    'room-no': '房号（登记簿）', count: '张数', guest: '客人', 'batch-button': '开始批量发卡',
    'next-button': '卡已放在发卡器上', result: '结果', issued: '已发行：', read: '读到：',
    cancelled: '已注销', blank: '空白卡', prompt: '请放上第 {card} 张卡（共 {of} 张），房间 {room}',
    written: '第 {card} 张卡已写入', notWritten: '第 {card} 张卡未写入：{why}',
    ended: '批量结束：写入 {written} / {asked}', timedOut: '批量超时结束：写入 {written} / {asked}',
    answers: '发卡器：已连接', silent: '发卡器：无应答', unknown: '发卡器：未知', wrongToken: '令牌无效',
  },
  en: {
    issued: 'Issued: ', read: 'Read: ', cancelled: 'Cancelled', blank: 'A blank card',
    prompt: 'Lay card {card} of {of} on the encoder (room {room})', written: 'Card {card} written',
    notWritten: 'Card {card} not written: {why}', ended: 'Batch done: {written} of {asked} written',
    timedOut: 'Batch timed out: {written} of {asked} written', answers: 'Encoder: answers',
    silent: 'Encoder: does not answer', unknown: 'Encoder: unknown', wrongToken: 'The token is not valid',
  },
};
const lang = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
const zh = lang.toLowerCase().startsWith('zh');
function t(key, values) {
  let text = (zh && texts.zh[key]) || texts.en[key] || key;
  for (const [k, v] of Object.entries(values || {})) text = text.replace('{' + k + '}', v);
  return text;
}

const $ = (id) => document.getElementById(id);
const result = $('result');
function show(text, failed) {
  result.textContent = text;
  result.className = failed ? 'failed' : '';
}

function token() { return sessionStorage.getItem('zomvara-token'); }

async function call(method, path, body) {
  const headers = { Authorization: 'Bearer ' + token() };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const answer = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const data = await answer.json().catch(() => ({}));
  if (answer.status === 401) {
    sessionStorage.removeItem('zomvara-token');
    askToken(t('wrongToken'));
  }
  return { status: answer.status, ok: answer.ok, data };
}

function problem(data) {
  return [data.title, data.detail, data.message, data.reason_text].filter(Boolean).join(' — ');
}

function describe(card) {
  if (card.blank) return t('blank');
  return `${card.building}-${card.floor}-${card.room}  ${card.check_in} → ${card.check_out}  (${card.serial_hex})`;
}

function askToken(why) {
  $('work').hidden = true;
  $('login').hidden = false;
  if (why) show(why, true);
  $('token').focus();
}

function start() {
  $('login').hidden = true;
  $('work').hidden = false;
  $('building').focus();
}

function localTime(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

async function status() {
  const answer = await fetch('/v1/status').then((r) => r.json()).catch(() => null);
  $('encoder').textContent = answer ? t(answer.encoder.state) : t('unknown');
}

// The batch's events arrive over fetch, which can send the token (an
// EventSource cannot).
async function follow(batch) {
  const answer = await fetch(batch.events, { headers: { Authorization: 'Bearer ' + token() } });
  const reader = answer.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const event = (block.match(/^event: (.*)$/m) || [])[1];
      const data = JSON.parse((block.match(/^data: (.*)$/m) || [, '{}'])[1]);
      if (event === 'prompt') {
        $('prompt').hidden = false;
        $('prompt-text').textContent = t('prompt', data);
        $('prompt-text').dataset.next = data.next;
        $('next').disabled = false;
        $('next').focus();
      } else if (event === 'card') {
        show(data.written ? t('written', data) : t('notWritten', { card: data.card, why: data.reason_text }), !data.written);
      } else if (event === 'end') {
        $('prompt').hidden = true;
        show(t(data.end === 'timed_out' ? 'timedOut' : 'ended', data), data.written !== data.asked);
        $('batch-room').focus();
      }
    }
  }
}

document.addEventListener('DOMContentLoaded', () => {
  document.documentElement.lang = zh ? 'zh-CN' : 'en';
  for (const node of document.querySelectorAll('[data-t]')) {
    if (zh && texts.zh[node.dataset.t]) node.textContent = texts.zh[node.dataset.t];
  }
  if (zh) document.title = texts.zh.title;
  const now = new Date();
  $('check-in').value = localTime(now);
  $('check-out').value = localTime(new Date(now.getTime() + 24 * 3600 * 1000));
  status();

  $('login').addEventListener('submit', (e) => {
    e.preventDefault();
    sessionStorage.setItem('zomvara-token', $('token').value.trim());
    $('token').value = '';
    show('');
    start();
  });
  $('issue').addEventListener('submit', async (e) => {
    e.preventDefault();
    const answer = await call('POST', '/v1/cards', {
      building: Number($('building').value), floor: Number($('floor').value), room: Number($('room').value),
      check_in: $('check-in').value, check_out: $('check-out').value,
    });
    show(answer.ok ? t('issued') + describe(answer.data) : problem(answer.data), !answer.ok);
    status();
  });
  $('read').addEventListener('click', async () => {
    const answer = await call('GET', '/v1/cards/current');
    show(answer.ok ? t('read') + describe(answer.data) : problem(answer.data), !answer.ok);
  });
  $('cancel').addEventListener('click', async () => {
    const answer = await call('DELETE', '/v1/cards/current');
    show(answer.ok ? t('cancelled') : problem(answer.data), !answer.ok);
  });
  $('batch').addEventListener('submit', async (e) => {
    e.preventDefault();
    const answer = await call('POST', '/v1/batches', {
      room: $('batch-room').value, count: Number($('batch-count').value), guest: $('batch-guest').value,
      check_in: $('check-in').value, check_out: $('check-out').value,
    });
    if (!answer.ok) return show(problem(answer.data), true);
    follow(answer.data);
  });
  $('next').addEventListener('click', async () => {
    $('next').disabled = true;
    await call('POST', $('prompt-text').dataset.next);
  });

  if (token()) start(); else askToken();
});
