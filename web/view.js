// The live view of the safe. It asks the service only with its three queries (safe, cash
// status, money settings) and follows the money notices; nothing here moves money or changes
// a setting. Every text from the broker reaches the page through textContent only.
'use strict';

(function () {
  const PREFIX = '/kor/selvo/money/';
  // The only topics this page ever publishes on.
  const QUERIES = {
    safe: 'request_get_safeinfo',
    status: 'request_status_cash',
    settings: 'request_get_moneysetting',
  };
  const KIND_OF_RESULT = {
    result_get_safeinfo: 'safe',
    result_status_cash: 'status',
    result_get_moneysetting: 'settings',
  };
  const FOLLOWED = [
    'notice_indata', 'notice_outdata', 'notice_collectdata', 'notice_amount',
    'notice_status_cash', 'notice_status_service', 'result_register_moneysetting',
  ].concat(Object.keys(KIND_OF_RESULT));
  const DENOMINATIONS = [10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1];
  const FIRST_COIN = 4;
  const SPARE_START = 10;     // exCountTbl: 0-9 main, 10-15 spare 500..1, 16-25 overflow box
  const OVERFLOW_START = 16;
  const POLL_MS = 3000;       // the status query doubles as the heartbeat of the service
  const ANSWER_MS = 5000;     // a query unanswered this long: the service is not answering
  const REFRESH_MS = 30000;   // everything again now and then, in case a notice was missed
  const TIMELINE_LENGTH = 12;
  const LEVEL_TEXT = ['ok', 'short: caution', 'short: error', 'excess: caution', 'excess: error'];

  const clientId = 'kormy-web-' + Math.random().toString(16).slice(2, 10);
  let client = null;
  let requestNumber = 0;
  const pending = new Map();            // requestId -> {kind, sentAt}
  const askAgain = new Set();           // kinds asked for while one was in flight
  let answering = null;                 // null until the first answer or time-out
  const view = { device: null, safe: null, levels: null, settings: null, status: null };
  const timeline = [];

  const $ = (id) => document.getElementById(id);

  // ---- the broker --------------------------------------------------------------------------

  function brokerUrl() {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    return scheme + '://' + location.host + '/mqtt';
  }

  function connect(credentials) {
    if (client) client.end(true);
    showLink('connecting', 'connecting to the broker');
    const options = {
      clientId: clientId, protocolVersion: 4, clean: true, keepalive: 30,
      reconnectPeriod: 1000, connectTimeout: 5000,
    };
    if (credentials) {
      options.username = credentials.user;
      options.password = credentials.password;
    }
    client = mqtt.connect(brokerUrl(), options);
    client.on('connect', onConnect);
    client.on('message', onMessage);
    client.on('error', onError);
    client.on('offline', () => showLink('broker-down', 'broker not reachable, retrying'));
  }

  function onConnect() {
    $('sign-in').hidden = true;
    client.subscribe(FOLLOWED.map((t) => PREFIX + t), { qos: 0 });
    pending.clear();
    askAgain.clear();
    answering = null;
    showLink('waiting', 'connected, waiting for the service');
    askAll();
  }

  function onError(error) {
    // 4: bad user name or password, 5: not authorised. Retrying would not help.
    if (error && (error.code === 4 || error.code === 5)) {
      client.end(true);
      client = null;
      showLink('sign-in', 'the broker wants a user and password');
      $('sign-in-error').textContent = view.signInTried ? 'refused by the broker' : '';
      $('sign-in').hidden = false;
      $('sign-in-user').focus();
    }
  }

  function ask(kind) {
    if (!client || !client.connected) return;
    for (const entry of pending.values()) {
      if (entry.kind === kind) { askAgain.add(kind); return; }
    }
    requestNumber += 1;
    const requestId = clientId + '-' + requestNumber;
    const body = { requestInfo: { processId: 'kormy-web', pcId: location.hostname || 'browser', requestId: requestId } };
    pending.set(requestId, { kind: kind, sentAt: Date.now() });
    client.publish(PREFIX + QUERIES[kind], JSON.stringify(body), { qos: 0 });
  }

  function askAll() {
    ask('status');
    ask('settings');
    ask('safe');
  }

  function checkAnswers() {
    const now = Date.now();
    let late = false;
    for (const [id, entry] of pending) {
      if (now - entry.sentAt > ANSWER_MS) { pending.delete(id); late = true; }
    }
    if (late) {
      askAgain.clear();
      answering = false;
      showLink('not-answering', 'service not answering');
    }
  }

  // ---- what arrives ------------------------------------------------------------------------

  function onMessage(topic, payload) {
    let body;
    try { body = JSON.parse(payload.toString()); } catch (e) { return; }
    if (!body || typeof body !== 'object' || Array.isArray(body)) return;
    const name = topic.startsWith(PREFIX) ? topic.slice(PREFIX.length) : '';
    if (KIND_OF_RESULT[name]) { onResult(KIND_OF_RESULT[name], body); return; }
    switch (name) {
      case 'notice_amount':
        // A balance the unit could not report carries an error and no counts to draw.
        if (!text(body.errorCode)) {
          view.device = table(body.exCountTbl, 26);
          renderStock();
        }
        addToTimeline(name, body);
        ask('safe');
        break;
      case 'notice_indata': case 'notice_outdata': case 'notice_collectdata':
        addToTimeline(name, body);
        break;
      case 'notice_status_cash':
        view.status = body;
        renderStatus();
        ask('safe');    // the levels per denomination may have changed with it
        break;
      case 'notice_status_service':
        if (body.statusService === true) askAll();
        break;
      case 'result_register_moneysetting':
        ask('settings');
        ask('safe');
        break;
    }
  }

  function onResult(kind, body) {
    const header = body.requestInfo || {};
    const entry = pending.get(header.requestId);
    if (!entry || entry.kind !== kind) return;    // another client's answer
    pending.delete(header.requestId);
    if (answering !== true) {
      const wasSilent = answering === false;
      answering = true;
      showLink('live', 'live: the service answers');
      if (wasSilent) askAll();
    }
    if (body.result === true) take(kind, body);
    if (askAgain.delete(kind)) ask(kind);
  }

  function take(kind, body) {
    if (kind === 'status') {
      view.status = body;
      renderStatus();
    } else if (kind === 'settings') {
      view.settings = body;
      renderStock();
      renderTotals();
    } else {
      const info = body.infoSafe || {};
      view.safe = {};
      for (const record of Array.isArray(info.sortInfotbl) ? info.sortInfotbl : []) {
        if (record && typeof record === 'object') view.safe[number(record.sortType)] = record;
      }
      view.levels = table(info.currentStatusTbl, 10);
      if (view.safe[91]) view.device = table(view.safe[91].exCountTbl, 26);
      renderStock();
      renderTotals();
    }
  }

  // ---- values from the wire ----------------------------------------------------------------

  function number(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function table(values, length) {
    const list = Array.isArray(values) ? values : [];
    const out = [];
    for (let i = 0; i < length; i++) out.push(number(list[i]));
    return out;
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function yen(amount) {
    return '¥' + number(amount).toLocaleString('en-US');
  }

  // The limit of one alert entry for a denomination, 0 when there is none.
  function limit(part, entry, denomination) {
    const settings = view.settings && view.settings[part];
    const entries = settings && Array.isArray(settings.registerDataTbl) ? settings.registerDataTbl : [];
    const record = entries[entry];
    return record && typeof record === 'object' ? Math.max(0, number(record['m' + denomination + 'Count'])) : 0;
  }

  // ---- drawing -----------------------------------------------------------------------------

  function showLink(state, message) {
    const link = $('link');
    link.dataset.state = state;
    link.textContent = message;
    $('view').classList.toggle('stale', state !== 'live');
  }

  function element(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function buildStockRows() {
    const body = document.querySelector('#stock tbody');
    for (const denomination of DENOMINATIONS) {
      const row = element('tr');
      row.dataset.denomination = String(denomination);
      row.appendChild(element('th', 'yen', denomination.toLocaleString('en-US'))).scope = 'row';
      const track = element('div', 'track');
      track.appendChild(element('div', 'bar main'));
      track.appendChild(element('div', 'bar spare'));
      for (const mark of ['short-caution', 'short-error', 'excess-caution', 'excess-error']) {
        track.appendChild(element('span', 'mark ' + mark));
      }
      row.appendChild(element('td')).appendChild(track);
      row.appendChild(element('td', 'num main-count', '–'));
      row.appendChild(element('td', 'num spare-count', '–'));
      const box = element('td', 'overflow');
      const boxTrack = element('div', 'track small');
      boxTrack.appendChild(element('div', 'bar overflow-bar'));
      box.appendChild(boxTrack);
      box.appendChild(element('span', 'num overflow-count', '–'));
      row.appendChild(box);
      row.appendChild(element('td', 'level', '–'));
      body.appendChild(row);
    }
  }

  function renderStock() {
    if (!view.device) return;
    const overflowMost = Math.max(1, ...DENOMINATIONS.map((d, i) => view.device[OVERFLOW_START + i]));
    DENOMINATIONS.forEach((denomination, i) => {
      const row = document.querySelector('#stock tr[data-denomination="' + denomination + '"]');
      const main = view.device[i];
      const spare = i >= FIRST_COIN ? view.device[SPARE_START + i - FIRST_COIN] : null;
      const overflow = view.device[OVERFLOW_START + i];
      const marks = {
        'short-caution': limit('changeShortageCount', 0, denomination),
        'short-error': limit('changeShortageCount', 1, denomination),
        'excess-caution': limit('excessChangeCount', 0, denomination),
        'excess-error': limit('excessChangeCount', 1, denomination),
      };
      const scale = Math.max(1, main + (spare || 0), ...Object.values(marks)) * 1.1;
      const percent = (count) => Math.max(0, Math.min(100, (count / scale) * 100)) + '%';

      const mainBar = row.querySelector('.bar.main');
      mainBar.style.width = percent(main);
      mainBar.dataset.count = String(main);
      const spareBar = row.querySelector('.bar.spare');
      spareBar.style.width = percent(spare || 0);
      spareBar.dataset.count = spare === null ? '' : String(spare);
      for (const [name, value] of Object.entries(marks)) {
        const mark = row.querySelector('.mark.' + name);
        mark.hidden = value === 0;
        mark.style.left = percent(value);
        mark.title = name.replace('-', ' ') + ' level ' + value;
      }
      row.querySelector('.main-count').textContent = String(main);
      row.querySelector('.spare-count').textContent = spare === null ? '–' : String(spare);
      row.querySelector('.overflow-bar').style.width = (overflow / overflowMost) * 100 + '%';
      row.querySelector('.overflow-count').textContent = String(overflow);

      const level = view.levels ? view.levels[i] : 0;
      row.dataset.level = String(level);
      row.querySelector('.level').textContent = LEVEL_TEXT[level] || 'level ' + level;
    });
  }

  function setPair(list, key, value, flagged) {
    const cell = document.querySelector('#' + list + ' dd[data-key="' + key + '"]');
    cell.textContent = value;
    cell.classList.toggle('flagged', Boolean(flagged));
  }

  function renderTotals() {
    const safe = view.safe || {};
    const amount = (type) => (safe[type] ? yen(safe[type].amount) : '–');
    const difference = safe[92];
    const differs = difference && (number(difference.amount) !== 0 ||
                                   table(difference.exCountTbl, 26).some((c) => c !== 0));
    const flaggedByService = view.status && view.status.errorCode === 'KRMYE100';
    setPair('totals', 'logical', amount(0));
    setPair('totals', 'device', amount(91));
    setPair('totals', 'difference',
            difference ? amount(92) + (differs || flaggedByService ? ': discrepancy' : ': none') : '–',
            differs || flaggedByService);
    setPair('totals', 'change', amount(1));
    if (view.device) {
      const bills = view.device.slice(OVERFLOW_START, OVERFLOW_START + FIRST_COIN).reduce((a, b) => a + b, 0);
      const coins = view.device.slice(OVERFLOW_START + FIRST_COIN).reduce((a, b) => a + b, 0);
      setPair('totals', 'overflow', bills + ' / ' + coins);
    }
  }

  function unitTexts(name, unit) {
    if (!unit || typeof unit !== 'object') return [];
    const out = [];
    if (unit.statusUnitSet === false) out.push(name + ' unit not set');
    if (unit.statusInCassette === false) out.push(name + ' unit: in-cassette missing');
    if (unit.statusOutCassette === false) out.push(name + ' unit: out-cassette missing');
    if (number(unit.statusAmountCount) === 1) out.push(name + ' unit: stock at an error level');
    if (number(unit.statusAmountCount) === 2) out.push(name + ' unit: stock at a caution level');
    return out;
  }

  function residueTexts(name, list) {
    if (!Array.isArray(list)) return [];
    return list.filter((r) => r && typeof r === 'object')
               .map((r) => name + ' residue: ' + text(r.title) + ' ' + text(String(r.status ?? '')));
  }

  function renderStatus() {
    const s = view.status;
    if (!s) return;
    setPair('status', 'ready', (s.statusReady === true ? 'yes' : 'no') +
            (s.statusLine === false ? ', engine stopped' : ''), s.statusReady !== true);
    setPair('status', 'mode', String(number(s.statusMode)) + (number(s.statusMode) === 1 ? ' (running)' : ''));
    // statusCover is true while the covers of both units are closed (the normal state).
    setPair('status', 'cover', s.statusCover === true ? 'closed' : 'open',
            s.statusCover !== true);
    const places = [];
    if (s.statusInsert === true) places.push('inlet');
    if (s.statusExit === true) places.push('outlet');
    if (s.statusRjbox === true) places.push('reject box');
    setPair('status', 'money', places.length ? places.join(', ') : 'nowhere', places.length > 0);
    const error = s.statusError === true ? 'none' : (text(s.errorCode) + ' ' + text(s.errorDetail)).trim() || 'error';
    setPair('status', 'error', error, s.statusError !== true);

    const texts = [].concat(
      unitTexts('bill', s.billStatusTbl), unitTexts('coin', s.coinStatusTbl),
      residueTexts('bill', s.billResidueInfoTbl), residueTexts('coin', s.coinResidueInfoTbl),
      (Array.isArray(s.deviceStatusInfoTbl) ? s.deviceStatusInfoTbl : []).map(text).filter(Boolean),
      table(s.warningInfoTbl, 10).map((w, i) => (w ? 'warning ' + (i + 1) + ': ' + w : '')).filter(Boolean));
    const list = $('device-texts');
    list.replaceChildren(...texts.map((t) => element('li', '', t)));
    renderTotals();
  }

  function addToTimeline(name, body) {
    const kind = name.replace('notice_', '');
    const id = text(body.cashControlId);
    const running = body.statusAction === true;
    const state = name === 'notice_amount' ? 'balance'
      : running ? 'running' : body.statusResult === false ? 'failed' : 'done';
    const entry = {
      time: new Date().toLocaleTimeString('en-GB'),
      kind: kind, id: id, state: state,
      amount: name === 'notice_amount' ? number(body.cashType) : number(body.amount),
      error: (text(body.errorCode) + ' ' + text(body.errorDetail)).trim(),
    };
    // The progress of one step replaces its own earlier progress instead of piling up.
    const last = timeline[0];
    if (last && last.state === 'running' && last.kind === kind && last.id === id) timeline.shift();
    timeline.unshift(entry);
    timeline.length = Math.min(timeline.length, TIMELINE_LENGTH);
    $('timeline').replaceChildren(...timeline.map((e) => {
      const item = element('li', 'event ' + e.state);
      item.dataset.kind = e.kind;
      item.appendChild(element('time', '', e.time));
      item.appendChild(element('span', 'kind', e.kind));
      item.appendChild(element('span', 'amount', yen(e.amount)));
      item.appendChild(element('span', 'state', e.state));
      if (e.id) item.appendChild(element('span', 'id', e.id));
      if (e.error) item.appendChild(element('span', 'error', e.error));
      return item;
    }));
  }

  // ---- start -------------------------------------------------------------------------------

  $('sign-in').addEventListener('submit', (event) => {
    event.preventDefault();
    view.signInTried = true;
    // Kept in memory only, for this page's reconnects; a reload asks again.
    connect({ user: $('sign-in-user').value, password: $('sign-in-password').value });
  });

  buildStockRows();
  setInterval(checkAnswers, 500);
  setInterval(() => ask('status'), POLL_MS);
  setInterval(askAll, REFRESH_MS);
  connect(null);
})();
