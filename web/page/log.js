// SPDX-License-Identifier: GPL-3.0-or-later
// The log: every saved frame kept once in the browser's IndexedDB in the desktop log's layout; a table paged from it, newest first, sorted, filtered, with Delete and Undo; a plot; CSV out and in.

// A request's answer as a promise.
const done = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = (event) => {
    event.preventDefault(); // a frame kept before is an answer, not a failure of the transaction
    reject(request.error);
  };
});
const finished = (transaction) => new Promise((resolve, reject) => {
  transaction.oncomplete = resolve;
  transaction.onabort = () => reject(transaction.error || new Error('the log was not written'));
});

// The store's indexes: the same frame once, the time, the source and time, and each channel,
// each over the sort keys the core gives a record.
const logIndexes = (store, version, count, withOrder) => {
  if (version < 1)
    store.createIndex('sameFrame', 'key', { unique: true });
  if (version < 2) {
    store.createIndex('time', 'order.t');
    store.createIndex('kindTime', ['sourceKind', 'order.t']);
    for (let i = 0; i < count; ++i)
      store.createIndex('c' + i, 'order.c' + i);
  }
  if (version < 1)
    return;
  // Frames kept by an earlier version get the sort keys of this one (the desktop's order).
  const cursor = store.openCursor();
  cursor.onsuccess = () => {
    if (cursor.result) {
      cursor.result.update(withOrder(cursor.result.value));
      cursor.result.continue();
    }
  };
};

// Where a filter and sort read: the time index (by source and time when a source is chosen)
// or the sorted channel's, and the part of the filter checked row by row.
const readPlan = (where, sort) => {
  const from = where.from === null ? -Infinity : where.from;
  const to = where.to === null ? Infinity : where.to;
  if (sort.column === 0 && where.kind !== null)
    return { index: 'kindTime', range: IDBKeyRange.bound([where.kind, from], [where.kind, to]), check: () => true };
  if (sort.column === 0)
    return { index: 'time', range: IDBKeyRange.bound(from, to), check: () => true };
  const check = (r) => (where.kind === null || r.sourceKind === where.kind) && r.order.t >= from && r.order.t <= to;
  return { index: 'c' + (sort.column - 1), range: null, check };
};

// One page of rows after `after` (the last row shown: its index key and id), by a cursor
// that jumps to it: cheap at any depth, and nothing but the page is read into memory.
const readPage = (index, plan, descending, after, limit) => new Promise((resolve, reject) => {
  const request = index.openCursor(plan.range, descending ? 'prev' : 'next');
  const rows = [];
  let last = after;
  let seeking = after !== null;
  const past = (cursor) => {
    const order = indexedDB.cmp(cursor.key, after.key) || (cursor.primaryKey > after.id ? 1 : cursor.primaryKey < after.id ? -1 : 0);
    return descending ? order < 0 : order > 0;
  };
  request.onsuccess = () => {
    const cursor = request.result;
    if (!cursor || rows.length === limit)
      return resolve({ rows, last });
    if (seeking && !past(cursor)) {
      const at = indexedDB.cmp(cursor.key, after.key) === 0 && cursor.primaryKey === after.id;
      seeking = !at;
      return at ? cursor.continue() : cursor.continuePrimaryKey(after.key, after.id);
    }
    seeking = false;
    if (plan.check(cursor.value)) {
      rows.push(cursor.value);
      last = { key: cursor.key, id: cursor.primaryKey };
    }
    cursor.continue();
  };
  request.onerror = () => reject(request.error);
});

// The store, opened on first use. Records are the desktop log's rows; `key` is the core's
// same-frame key, unique, so that a frame is kept once; `order` holds the keys it sorts by.
const logStore = (core, channelCount) => {
  let opened = null;
  const withOrder = (record) => Object.assign(record, { key: core.sameFrameKey(record), order: core.logOrder(record) });
  const database = () => {
    if (opened === null) {
      opened = new Promise((resolve, reject) => {
        if (!window.indexedDB)
          return reject(new Error('this browser keeps no data for the page'));
        const request = window.indexedDB.open('kavrin-telemetry-log', 3);
        request.onupgradeneeded = (event) => {
          const store = event.oldVersion < 1 ? request.result.createObjectStore('observations', { keyPath: 'id', autoIncrement: true })
                                             : request.transaction.objectStore('observations');
          logIndexes(store, event.oldVersion, channelCount, withOrder);
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error('another tab holds an older log open'));
      });
      opened.catch(() => (opened = null));
    }
    return opened;
  };
  const observations = async (mode) => {
    const transaction = (await database()).transaction('observations', mode);
    return { transaction, store: transaction.objectStore('observations') };
  };
  // Each record added in one transaction; those kept before are counted apart.
  const add = async (records) => {
    const { transaction, store } = await observations('readwrite');
    const outcomes = records.map((record) => done(store.add(withOrder(record))).then(() => true, (error) => {
      if (error && error.name === 'ConstraintError')
        return false;
      throw error;
    }));
    const committed = finished(transaction);
    const kept = await Promise.all(outcomes);
    await committed;
    return { kept: kept.filter(Boolean).length, already: kept.filter((k) => !k).length };
  };
  const page = async (where, sort, after, limit) => {
    const plan = readPlan(where, sort);
    return readPage((await observations()).store.index(plan.index), plan, sort.descending, after, limit);
  };
  const count = async (where) => {
    const plan = readPlan(where, { column: 0 });
    return done((await observations()).store.index(plan.index).count(plan.range));
  };
  // The frames the filter covers, oldest first, a page at a time.
  const each = async (where, use) => {
    for (let after = null; ;) {
      const { rows, last } = await page(where, { column: 0, descending: false }, after, 2000);
      if (rows.length === 0)
        return;
      use(rows);
      after = last;
    }
  };
  // Removes the records of these ids in one transaction and returns them, to be put back.
  const remove = async (ids) => {
    const { transaction, store } = await observations('readwrite');
    // Each read before its delete, in the one step the transaction is sure to be active in.
    const read = ids.map((id) => {
      const record = done(store.get(id));
      store.delete(id);
      return record;
    });
    const committed = finished(transaction);
    const records = await Promise.all(read);
    await committed;
    return records.filter((r) => r !== undefined);
  };
  // Puts removed records back under their ids; one kept again meanwhile stays as it is.
  const restore = async (records) => {
    const { transaction, store } = await observations('readwrite');
    records.forEach((record) => done(store.add(record)).catch(() => {}));
    await finished(transaction);
  };
  return { add, page, count, each, remove, restore };
};

// Where the log lives, which differs by browser for a page opened from disk.
const whereTheLogLives = () => {
  const chromium = /Chrom(e|ium)\//.test(navigator.userAgent);
  const firefox = /Firefox\//.test(navigator.userAgent);
  let where = 'This log is kept by this browser for this page\'s site.';
  if (location.protocol === 'file:' && chromium)
    where = 'This log is kept by Chromium in the storage it shares among all pages opened from disk: every copy of this page sees the same log.';
  else if (location.protocol === 'file:' && firefox)
    where = 'This log is kept by Firefox for this file\'s path: a copy of the page moved or renamed starts with an empty log.';
  return where + ' Clearing the browser\'s site data deletes it; Download CSV keeps a copy.';
};

// The plot: the channel's normal range as a band, the downsampled series as a line, points
// out of range marked in the out-of-range colour, and the same plot in words.
const drawPlot = (core, svg, words, channel, records, colours) => {
  const ns = 'http://www.w3.org/2000/svg';
  // On a phone, fewer units across, so that the axis texts stay readable.
  const width = document.body.classList.contains('narrow') ? 400 : 640;
  const height = 220;
  const margin = { left: 64, right: 12, top: 10, bottom: 28 };
  const series = core.series(records, channel.index, width - margin.left - margin.right);
  const add = (tag, attributes, text) => {
    const element = document.createElementNS(ns, tag);
    for (const [name, value] of Object.entries(attributes))
      element.setAttribute(name, value);
    if (text !== undefined)
      element.textContent = text;
    svg.appendChild(element);
    return element;
  };
  svg.replaceChildren();
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  const unit = channel.unit === null ? '' : ' ' + channel.unit;
  if (series.count === 0) {
    add('text', { x: width / 2, y: height / 2, 'text-anchor': 'middle' }, 'No ' + channel.mnemonic + ' values in the log');
    words.textContent = 'No ' + channel.mnemonic + ' values in the log.';
    return series;
  }
  const low = Math.min(series.low, ...series.y);
  const high = Math.max(series.high, ...series.y);
  const first = series.x[0];
  const last = series.x[series.x.length - 1];
  const x = (t) => margin.left + (last === first ? 0.5 : (t - first) / (last - first)) * (width - margin.left - margin.right);
  const y = (v) => margin.top + (high === low ? 0.5 : (high - v) / (high - low)) * (height - margin.top - margin.bottom);
  add('rect', { x: margin.left, y: y(series.high), width: width - margin.left - margin.right,
                height: Math.max(1, y(series.low) - y(series.high)), fill: colours.InRangeColour, class: 'band' });
  add('rect', { x: margin.left, y: margin.top, width: width - margin.left - margin.right,
                height: height - margin.top - margin.bottom, fill: 'none', stroke: '#7a7a7a' });
  add('polyline', { points: series.x.map((t, i) => x(t).toFixed(1) + ',' + y(series.y[i]).toFixed(1)).join(' '),
                    fill: 'none', stroke: colours.Navy, 'stroke-width': 1.5 });
  series.x.forEach((t, i) => {
    const inRange = series.inRange[i];
    add('circle', { cx: x(t).toFixed(1), cy: y(series.y[i]).toFixed(1), r: inRange ? 2 : 3.5,
                    fill: inRange ? colours.Navy : '#d00000', class: inRange ? 'in' : 'out' });
  });
  const number = (v) => String(Number(v.toPrecision(6)));
  add('text', { x: margin.left - 4, y: y(high) + 4, 'text-anchor': 'end' }, number(high));
  add('text', { x: margin.left - 4, y: y(low), 'text-anchor': 'end' }, number(low));
  add('text', { x: margin.left, y: height - 8 }, core.formatUtc(first).slice(0, width < 640 ? 10 : undefined));
  add('text', { x: width - margin.right, y: height - 8, 'text-anchor': 'end' }, core.formatUtc(last).slice(0, width < 640 ? 10 : undefined));
  const outside = series.inRange.filter((inRange) => !inRange).length;
  words.textContent = channel.mnemonic + ' over ' + series.count + (series.count === 1 ? ' frame' : ' frames') +
    ' from ' + core.formatUtc(first) + ' to ' + core.formatUtc(last) + ': minimum ' + number(Math.min(...series.y)) + unit +
    ', maximum ' + number(Math.max(...series.y)) + unit + ', last ' + number(series.y[series.y.length - 1]) + unit +
    ', ' + outside + ' of the plotted points out of the range ' + number(series.low) + ' to ' + number(series.high) + unit + '.';
  return series;
};

// The filter: From and To in UTC and the source, as the desktop Log window has them.
const logFilter = (controls, parent, changed) => {
  const box = controls.make('div', 'tools filter', parent);
  const field = (text, id, tag) => {
    const label = controls.make('label', '', box);
    label.textContent = text + ' ';
    return controls.make(tag, '', label, id);
  };
  const time = (text, id) => {
    const input = field(text, id, 'input');
    input.type = 'datetime-local';
    input.step = '1';
    input.addEventListener('change', changed);
    return input;
  };
  const from = time('From (UTC)', 'LogFrom');
  const to = time('To (UTC)', 'LogTo');
  const source = field('Source', 'LogSource', 'select');
  ['All', 'Typed', 'Pasted', 'File', 'Recording', 'Live'].forEach((text, i) => {
    const option = controls.make('option', '', source);
    option.value = String(i - 1);
    option.textContent = text;
  });
  source.addEventListener('change', changed);
  // A time box holds a time without a zone; the filter reads it as UTC, to the end of its second.
  const utc = (input, end) => (input.value === '' ? null : Date.parse(input.value + (input.value.length === 16 ? ':00' : '') + 'Z') + (end ? 999 : 0));
  const where = () => ({ from: utc(from, false), to: utc(to, true), kind: Number(source.value) < 0 ? null : Number(source.value) });
  return { where, filtered: () => from.value !== '' || to.value !== '' || source.value !== '-1' };
};

// The question before Delete, inside the view: Delete or Cancel, Cancel chosen, Escape cancels.
const logQuestion = (controls, parent) => {
  const dialog = controls.make('div', 'question hidden', parent, 'LogQuestion');
  dialog.setAttribute('role', 'alertdialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', 'LogQuestionText');
  const text = controls.make('p', '', dialog, 'LogQuestionText');
  const answer = (id, caption) => {
    const b = controls.make('button', '', dialog, id);
    b.type = 'button';
    b.textContent = caption;
    return b;
  };
  const yes = answer('LogQuestionYes', 'Delete');
  const no = answer('LogQuestionNo', 'Cancel');
  let reply = null;
  const end = (value) => {
    dialog.classList.add('hidden');
    if (reply)
      reply(value);
    reply = null;
  };
  yes.addEventListener('click', () => end(true));
  no.addEventListener('click', () => end(false));
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      end(false);
    } else if (event.key === 'Tab') {
      event.preventDefault(); // the focus stays in the question
      (document.activeElement === yes ? no : yes).focus();
    } else if (event.key === 'Enter' && (event.target === yes || event.target === no)) {
      event.preventDefault(); // answered once, on the key going down, in every browser
      event.stopPropagation();
      end(event.target === yes);
    }
  });
  const ask = (question) => new Promise((resolve) => {
    text.textContent = question;
    reply = resolve;
    dialog.classList.remove('hidden');
    no.focus();
  });
  return { ask, isOpen: () => reply !== null };
};

// The table head: the time and each channel, a button that sorts by it, again the other way.
const logHead = (controls, table, channels, sorted) => {
  const head = controls.make('tr', '', controls.make('thead', '', table));
  const cells = ['Time (UTC)', ...channels.map((c) => c.mnemonic)].map((text, column) => {
    const th = controls.make('th', '', head);
    th.scope = 'col';
    const b = controls.make('button', 'sort', th, column === 0 ? 'LogSortTime' : 'LogSort' + channels[column - 1].mnemonic);
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', () => sorted(column));
    return th;
  });
  const show = (sort) => cells.forEach((th, column) => {
    if (column === sort.column)
      th.setAttribute('aria-sort', sort.descending ? 'descending' : 'ascending');
    else
      th.removeAttribute('aria-sort');
  });
  return { show };
};

// A row: the time and the 16 decoded values coloured by range, read as one line of words.
const logRow = (core, controls, channels, record) => {
  const tr = document.createElement('tr');
  tr.tabIndex = -1;
  tr.setAttribute('aria-selected', 'false');
  tr.setAttribute('aria-label', core.frameWords(record));
  const th = controls.make('th', '', tr);
  th.scope = 'row';
  th.textContent = core.formatUtc(record.order.t);
  core.decodeAll(record.raw, '.').forEach((reading, i) => {
    const td = controls.make('td', '', tr);
    if (reading === null)
      return;
    td.textContent = reading.text;
    td.style.background = reading.colour;
    td.title = reading.summary;
    td.setAttribute('aria-label', channels[i].mnemonic + ' ' + reading.shortReading);
  });
  return tr;
};

// The keys and clicks of the table's rows.
const logGridInput = (body, grid, actions) => {
  const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
  body.addEventListener('keydown', (event) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.key in steps)
      grid.move(grid.at() + steps[event.key], event.shiftKey);
    else if (event.key === 'Home' || event.key === 'End')
      grid.move(event.key === 'Home' ? 0 : grid.count() - 1, event.shiftKey);
    else if (event.key === ' ')
      grid.toggle(grid.at());
    else if (ctrl && event.key.toLowerCase() === 'a')
      grid.selectAll();
    else if (event.key === 'Enter' && grid.at() >= 0)
      actions.choose(grid.record(grid.at()));
    else if (event.key === 'Delete')
      actions.remove();
    else
      return;
    event.preventDefault();
  });
  const indexOf = (event) => [...body.children].indexOf(event.target.closest('tr'));
  body.addEventListener('click', (event) => {
    const i = indexOf(event);
    if (i < 0)
      return;
    if (event.ctrlKey || event.metaKey)
      grid.toggle(i);
    else
      grid.move(i, event.shiftKey);
  });
  body.addEventListener('dblclick', (event) => indexOf(event) >= 0 && actions.choose(grid.record(indexOf(event))));
};

// The rows shown, a page at a time, with a current row and a selection worked as in the
// desktop table: arrows, Page Up and Down, Home and End, Shift to extend, Space or a Ctrl
// click to toggle one row, Ctrl+A; Return chooses the current row, Delete the selected ones.
const logGrid = (core, controls, channels, table, actions) => {
  const body = controls.make('tbody', '', table);
  let records = [];
  let current = -1;
  let anchor = -1;
  let selected = new Set();
  const paint = () => [...body.children].forEach((tr, i) => {
    tr.setAttribute('aria-selected', String(selected.has(records[i].id)));
    tr.tabIndex = i === current ? 0 : -1;
  });
  // Into view up or down only, below the head that stays put: the columns stay where the reader left them.
  const show = (tr) => {
    const box = table.parentElement;
    tr.focus({ preventScroll: true });
    const head = table.tHead ? table.tHead.offsetHeight : 0;
    if (tr.offsetTop - head < box.scrollTop)
      box.scrollTop = tr.offsetTop - head;
    else if (tr.offsetTop + tr.offsetHeight > box.scrollTop + box.clientHeight)
      box.scrollTop = tr.offsetTop + tr.offsetHeight - box.clientHeight;
  };
  const span = (a, b) => new Set(records.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.id));
  const move = (to, extend) => {
    if (records.length === 0)
      return;
    current = Math.max(0, Math.min(records.length - 1, to));
    if (!extend)
      anchor = current;
    selected = span(anchor, current);
    paint();
    show(body.children[current]);
    if (current >= records.length - 10)
      actions.more();
  };
  const toggle = (i) => {
    const id = records[i].id;
    if (!selected.delete(id))
      selected.add(id);
    current = anchor = i;
    paint();
  };
  logGridInput(body, { move, toggle, selectAll: () => ((selected = span(0, records.length - 1)), paint()),
                       at: () => current, count: () => records.length, record: (i) => records[i] }, actions);
  const append = (more) => {
    body.append(...more.map((record) => logRow(core, controls, channels, record)));
    records = records.concat(more);
    if (current < 0 && records.length > 0)
      current = anchor = 0;
    paint();
  };
  const reset = (first, keep) => {
    const focused = body.contains(document.activeElement); // kept on the row at the same place
    body.replaceChildren();
    records = [];
    selected = new Set();
    current = anchor = -1;
    append(first);
    if (keep !== undefined && records.length > 0)
      current = anchor = Math.min(keep, records.length - 1);
    paint();
    if (focused)
      focus();
  };
  // The selected rows, or else the current one.
  const chosen = () => {
    const rows = records.filter((r) => selected.has(r.id));
    return rows.length > 0 || current < 0 ? rows : [records[current]];
  };
  const focus = () => (current >= 0 ? show(body.children[current]) : table.focus());
  return { append, reset, chosen, focus, current: () => current, loaded: () => records.length };
};

// The view's parts: the title, where the log lives, the status, the plot's channel and the
// buttons, the filter, the plot and the table.
const logParts = (controls, channels) => {
  const view = controls.make('section', 'logview hidden', document.body, 'LogView');
  view.setAttribute('aria-labelledby', 'LogTitle');
  const title = controls.make('h2', '', view, 'LogTitle');
  title.textContent = 'Log';
  title.tabIndex = -1;
  const where = controls.make('p', 'where', view, 'LogWhere');
  const status = controls.make('p', 'status', view, 'LogStatus');
  const tools = controls.make('div', 'tools', view);
  const pick = controls.make('label', '', tools);
  pick.textContent = 'Plot ';
  const select = controls.make('select', '', pick, 'LogChannel');
  channels.forEach((channel, i) => {
    const option = controls.make('option', '', select);
    option.value = String(i);
    option.textContent = channel.mnemonic + ' \u2013 ' + channel.spokenDescription;
  });
  const tool = (id, text) => {
    const b = controls.make('button', '', tools, id);
    b.type = 'button';
    b.textContent = text;
    return b;
  };
  const buttons = { download: tool('LogDownload', 'Download CSV'), downloadShown: tool('LogDownloadShown', 'Download shown as CSV'),
                    importButton: tool('LogImport', 'Import CSV'), remove: tool('LogDelete', 'Delete'),
                    undo: tool('LogUndo', 'Undo delete'), close: tool('LogClose', 'Close') };
  const importInput = controls.make('input', 'hidden', view, 'LogImportFile');
  importInput.type = 'file';
  importInput.accept = '.csv,text/csv';
  importInput.tabIndex = -1;
  const filterBox = controls.make('div', '', view);
  const figure = controls.make('figure', 'plot', view);
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.id = 'LogPlot';
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-labelledby', 'LogPlotWords');
  figure.appendChild(svg);
  const words = controls.make('figcaption', '', figure, 'LogPlotWords');
  const scroller = controls.make('div', 'tablebox', view);
  const table = controls.make('table', '', scroller, 'LogTable');
  table.setAttribute('role', 'grid');
  table.setAttribute('aria-multiselectable', 'true');
  table.setAttribute('aria-label', 'Kept frames, newest first');
  table.tabIndex = -1;
  return Object.assign({ view, title, where, status, select, importInput, filterBox, svg, words, scroller, table }, buttons);
};

// The rows the filter covers in the order chosen, read a page at a time as they come into
// view, and the counts the status gives.
const logPages = (store, grid, filter, parts) => {
  const pageRows = 100;
  let sort = { column: 0, descending: true };
  let after = null;
  let ended = false;
  let reading = null;
  let counts = { shown: 0, all: 0 };
  const more = () => {
    if (ended || reading !== null)
      return reading;
    reading = store.page(filter.where(), sort, after, pageRows).then(({ rows, last }) => {
      after = last;
      ended = rows.length < pageRows;
      grid.append(rows);
      reading = null;
    });
    return reading;
  };
  // From the first page again, keeping as many rows as were loaded and the current row.
  const reload = async (keepRows) => {
    parts.table.setAttribute('aria-busy', 'true');
    await reading;
    const wanted = Math.max(pageRows, keepRows ? grid.loaded() : 0);
    const keep = keepRows ? grid.current() : undefined;
    const first = await store.page(filter.where(), sort, null, wanted);
    after = first.last;
    ended = first.rows.length < wanted;
    grid.reset(first.rows, keep);
    if (!keepRows)
      parts.scroller.scrollTop = 0; // the first page from its top, which reads no more
    const where = filter.where();
    counts = { shown: await store.count(where), all: filter.filtered() ? await store.count({ from: null, to: null, kind: null }) : null };
    parts.table.setAttribute('aria-rowcount', String(counts.shown + 1));
    parts.table.setAttribute('aria-busy', 'false');
    return counts;
  };
  parts.scroller.addEventListener('scroll', () => {
    const s = parts.scroller;
    if (s.scrollTop + s.clientHeight >= s.scrollHeight - 200)
      more();
  });
  const sortBy = (column) => {
    sort = { column, descending: column === sort.column ? !sort.descending : column === 0 };
    return sort;
  };
  return { more, reload, sortBy, sort: () => sort };
};

// CSV of the frames a filter covers, oldest first, built a page at a time.
const logCsvBlob = async (core, store, where) => {
  const pieces = [];
  let count = 0;
  await store.each(where, (rows) => {
    const csv = core.logCsv(rows);
    pieces.push(pieces.length === 0 ? csv : csv.slice(csv.indexOf('\r\n') + 2)); // one header
    count += rows.length;
  });
  if (pieces.length === 0)
    pieces.push(core.logCsv([]));
  return { blob: new Blob(pieces, { type: 'text/csv' }), count };
};

const downloadBlob = (blob, name) => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
};

// Import of a CSV file into the store; the outcome in words.
const importLogCsv = async (core, store, file) => {
  try {
    const read = core.readLogCsv(await file.text(), file.name, Date.now());
    if (read.problem !== null)
      return file.name + ' was not imported: ' + read.problem + '.';
    const outcome = read.records.length > 0 ? await store.add(read.records) : { kept: 0, already: 0 };
    let message = 'Imported ' + outcome.kept + ' frames from ' + file.name + '; ' + outcome.already + ' were in the log already.';
    if (read.rejected.length > 0)
      message += ' ' + read.rejected.length + ' rows left out: ' + read.rejected.slice(0, 3).join('; ') + '.';
    return message;
  } catch (error) {
    return file.name + ' was not imported: ' + error.message;
  }
};

const persisted = async () => {
  if (!navigator.storage || !navigator.storage.persist)
    return '';
  try {
    return (await navigator.storage.persisted()) || (await navigator.storage.persist())
      ? ' The browser keeps it until you clear it.'
      : ' The browser may clear it when its storage runs short.';
  } catch (error) {
    return '';
  }
};

const frames = (n) => n + (n === 1 ? ' frame' : ' frames');

// Delete after a question, and Undo of each Delete until the view closes.
const logDeletes = (store, grid, question, say, refresh, undoButton) => {
  let undone = [];
  const update = () => (undoButton.disabled = undone.length === 0);
  const remove = async () => {
    const rows = grid.chosen();
    if (rows.length === 0)
      return;
    const asked = rows.length === 1 ? 'Delete the selected frame from the log?' : 'Delete the ' + rows.length + ' selected frames from the log?';
    const yes = await question.ask(asked + ' Ctrl+Z or Undo delete puts them back while the log is open.');
    try {
      if (yes) {
        undone.push(await store.remove(rows.map((r) => r.id)));
        update();
        await refresh(true);
        say(rows.length === 1 ? '1 frame deleted' : rows.length + ' frames deleted');
      }
    } catch (error) {
      say('Nothing was deleted: ' + error.message);
    }
    grid.focus();
  };
  const undo = async () => {
    if (undone.length === 0)
      return;
    try {
      await store.restore(undone[undone.length - 1]);
      undone.pop();
      update();
      await refresh(true);
      say('Deleted frames put back');
    } catch (error) {
      say('The deleted frames were not put back: ' + error.message);
    }
    grid.focus();
  };
  const forget = () => {
    undone = [];
    update();
  };
  update();
  return { remove, undo, forget };
};

// The Log view, built when it is first opened: nothing of it costs the page's start.
const logView = (core, controls, form1, readings, store, show) => {
  const { channels, colours } = form1;
  const parts = logParts(controls, channels);
  const { view, status } = parts;
  let refresh = null;
  const filter = logFilter(controls, parts.filterBox, () => refresh(false));
  const question = logQuestion(controls, view);
  let back = null;
  const hide = (giveFocusBack = true) => {
    deletes.forget();
    view.classList.add('hidden');
    form1.form1.classList.remove('hidden');
    if (giveFocusBack && back && back.isConnected)
      controls.focusQuietly(back);
  };
  const choose = (record) => {
    hide(false);
    show(record);
  };
  const grid = logGrid(core, controls, channels, parts.table, { more: () => pages.more(), choose, remove: () => deletes.remove() });
  const pages = logPages(store, grid, filter, parts);
  const say = (message) => {
    status.textContent = message;
    readings.say(message);
  };
  const deletes = logDeletes(store, grid, question, say, (keep) => refresh(keep), parts.undo);
  const head = logHead(controls, parts.table, channels, (column) => {
    const sort = pages.sortBy(column);
    head.show(sort);
    parts.table.setAttribute('aria-label', 'Kept frames, by ' + (column === 0 ? 'time' : channels[column - 1].mnemonic) +
                             (sort.descending ? ', highest first' : ', lowest first'));
    refresh(false);
  });
  head.show(pages.sort());
  parts.table.append(parts.table.querySelector('tbody')); // the head before the rows
  const showPlot = async () => {
    const light = [];
    await store.each(filter.where(), (rows) => rows.forEach((r) => light.push({ receivedUtc: r.order.t, keptUtc: r.order.t, raw: r.raw })));
    const channel = Number(parts.select.value);
    drawPlot(core, parts.svg, parts.words, Object.assign({ index: channel }, channels[channel]), light, colours);
  };
  refresh = async (keepRows) => {
    try {
      const counts = await pages.reload(keepRows);
      status.textContent = counts.all === null ? frames(counts.shown) + ' in the log.'
                                               : counts.shown + ' of ' + frames(counts.all) + ' in the log match the filter.';
      await showPlot();
    } catch (error) {
      status.textContent = 'The log cannot be read: ' + error.message;
    }
  };
  const open = async () => {
    back = document.activeElement;
    const note = document.getElementById('Note');
    if (note)
      note.hidden = true;
    form1.form1.classList.add('hidden');
    view.classList.remove('hidden');
    parts.where.textContent = whereTheLogLives();
    parts.title.focus();
    await refresh(false);
    window.kavrinLogShown = (window.kavrinLogShown || 0) + 1;
    // Firefox asks the listener, who may answer late or never: the view does not wait.
    persisted().then((answer) => (parts.where.textContent = whereTheLogLives() + answer));
  };
  logViewEvents(core, store, parts, { hide, refresh, showPlot, say, deletes, question, filter });
  return { open, hide, isOpen: () => !view.classList.contains('hidden') };
};

// The view's buttons and keys: Close and Escape, Ctrl+Z, the plot's channel, CSV out and in.
const logViewEvents = (core, store, parts, { hide, refresh, showPlot, say, deletes, question, filter }) => {
  parts.close.addEventListener('click', () => hide());
  parts.view.addEventListener('keydown', (event) => {
    const typing = event.target.tagName === 'INPUT' || event.target.tagName === 'SELECT';
    if (event.key === 'Escape' && !question.isOpen()) {
      event.preventDefault();
      hide();
    } else if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z' && !typing) {
      event.preventDefault();
      deletes.undo();
    }
  });
  parts.select.addEventListener('change', showPlot);
  parts.remove.addEventListener('click', () => deletes.remove());
  parts.undo.addEventListener('click', () => deletes.undo());
  const download = async (where) => {
    const { blob, count } = await logCsvBlob(core, store, where);
    downloadBlob(blob, 'kavrin_log.csv');
    say('Downloaded ' + frames(count) + ' as kavrin_log.csv');
  };
  parts.download.addEventListener('click', () => download({ from: null, to: null, kind: null }));
  parts.downloadShown.addEventListener('click', () => download(filter.where()));
  parts.importButton.addEventListener('click', () => parts.importInput.click());
  parts.importInput.addEventListener('change', async () => {
    const file = parts.importInput.files[0];
    parts.importInput.value = '';
    if (!file)
      return;
    const message = await importLogCsv(core, store, file);
    await refresh(false);
    parts.status.textContent = message + ' ' + parts.status.textContent;
    say(parts.status.textContent);
  });
};

kavrin.log = (core, controls, form1, readings, pasteOpen) => {
  const store = logStore(core, form1.channels.length);
  // A chosen frame goes into the main window as one step that Ctrl+Z there takes back.
  const show = (record) => pasteOpen.fill(core.logFramePlan(record), null,
                                          { kind: record.sourceKind, name: record.sourceName, position: record.sourcePosition },
                                          form1.text1[0], true, record);
  let view = null;
  const open = () => (view || (view = logView(core, controls, form1, readings, store, show))).open();
  form1.menuLog.addEventListener('click', open);

  // Save keeps the frame shown; the frame's source and reception time come with it.
  const keep = async (source, receivedUtc) => {
    const record = {
      receivedUtc, keptUtc: Date.now(), dateText: form1.text3[0].value, timeText: form1.text3[1].value,
      raw: form1.text1.map((box) => box.value), sourceKind: source.kind, sourceName: source.name, sourcePosition: source.position,
    };
    try {
      const outcome = await store.add([record]);
      return { ok: true, text: outcome.kept === 1 ? 'kept in the log' : 'in the log already' };
    } catch (error) {
      return { ok: false, text: 'not kept in the log: ' + error.message };
    }
  };
  return { open, keep, isOpen: () => view !== null && view.isOpen() };
};
