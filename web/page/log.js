// SPDX-License-Identifier: GPL-3.0-or-later
// The log: every saved frame kept once in the browser's IndexedDB in the desktop log's layout, a table and a plot of it, and CSV out and in.

// The store, opened on first use. Records are the desktop log's rows; `key` is the core's
// same-frame key, unique, so that a frame is kept once.
const logStore = () => {
  let opened = null;
  const database = () => {
    if (opened === null) {
      opened = new Promise((resolve, reject) => {
        if (!window.indexedDB)
          return reject(new Error('this browser keeps no data for the page'));
        const request = window.indexedDB.open('kavrin-telemetry-log', 1);
        request.onupgradeneeded = () => {
          const store = request.result.createObjectStore('observations', { keyPath: 'id', autoIncrement: true });
          store.createIndex('sameFrame', 'key', { unique: true });
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error('another tab holds an older log open'));
      });
      opened.catch(() => (opened = null));
    }
    return opened;
  };
  const done = (request) => new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = (event) => {
      event.preventDefault(); // a frame kept before is an answer, not a failure of the transaction
      reject(request.error);
    };
  });
  // Each record added in one transaction; those kept before are counted apart.
  const add = async (records) => {
    const db = await database();
    const transaction = db.transaction('observations', 'readwrite');
    const store = transaction.objectStore('observations');
    const outcomes = records.map((record) => done(store.add(record)).then(() => true, (error) => {
      if (error && error.name === 'ConstraintError')
        return false;
      throw error;
    }));
    const committed = new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onabort = () => reject(transaction.error || new Error('the log was not written'));
    });
    const kept = await Promise.all(outcomes);
    await committed;
    return { kept: kept.filter(Boolean).length, already: kept.filter((k) => !k).length };
  };
  const all = async () => {
    const db = await database();
    return done(db.transaction('observations').objectStore('observations').getAll());
  };
  return { add, all };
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

// The Log view, built when it is first opened: nothing of it costs the page's start.
const logView = (core, controls, form1, readings, store) => {
  const { channels, colours } = form1;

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
  const download = tool('LogDownload', 'Download CSV');
  const importButton = tool('LogImport', 'Import CSV');
  const close = tool('LogClose', 'Close');
  const importInput = controls.make('input', 'hidden', view, 'LogImportFile');
  importInput.type = 'file';
  importInput.accept = '.csv,text/csv';
  importInput.tabIndex = -1;
  const figure = controls.make('figure', 'plot', view);
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.id = 'LogPlot';
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-labelledby', 'LogPlotWords');
  figure.appendChild(svg);
  const words = controls.make('figcaption', '', figure, 'LogPlotWords');
  const scroller = controls.make('div', 'tablebox', view);
  scroller.tabIndex = 0;
  scroller.setAttribute('role', 'region');
  scroller.setAttribute('aria-label', 'Kept frames, newest first');
  const table = controls.make('table', '', scroller, 'LogTable');
  const head = controls.make('tr', '', controls.make('thead', '', table));
  controls.make('th', '', head).textContent = 'Time (UTC)';
  for (const channel of channels)
    controls.make('th', '', head).textContent = channel.mnemonic;
  const body = controls.make('tbody', '', table);

  const moment = (r) => (r.receivedUtc !== null ? r.receivedUtc : r.keptUtc);
  const oldestFirst = (records) => records.sort((a, b) => moment(a) - moment(b) || a.id - b.id);
  let records = [];
  const shownRows = 500; // the newest; the CSV holds them all

  const showTable = () => {
    const newest = records.slice(-shownRows).reverse();
    body.replaceChildren(...newest.map((record) => {
      const tr = document.createElement('tr');
      const time = core.formatUtc(moment(record));
      const th = controls.make('th', '', tr);
      th.scope = 'row';
      th.textContent = time;
      const decoded = core.decodeAll(record.raw, '.');
      decoded.forEach((reading, i) => {
        const td = controls.make('td', '', tr);
        if (reading === null) {
          td.textContent = '';
          return;
        }
        td.textContent = reading.text;
        td.style.background = reading.colour;
        td.title = reading.summary;
        td.setAttribute('aria-label', channels[i].mnemonic + ' ' + reading.shortReading);
      });
      return tr;
    }));
  };
  const showPlot = () => drawPlot(core, svg, words, Object.assign({ index: Number(select.value) }, channels[Number(select.value)]),
                                  records, colours);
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
  const refresh = async () => {
    try {
      records = oldestFirst(await store.all());
    } catch (error) {
      records = [];
      status.textContent = 'The log cannot be read: ' + error.message;
      return;
    }
    status.textContent = records.length + (records.length === 1 ? ' frame' : ' frames') + ' in the log.';
    showTable();
    showPlot();
  };

  let back = null;
  const open = async () => {
    back = document.activeElement;
    const note = document.getElementById('Note');
    if (note)
      note.hidden = true;
    form1.form1.classList.add('hidden');
    view.classList.remove('hidden');
    where.textContent = whereTheLogLives();
    title.focus();
    await refresh();
    window.kavrinLogShown = (window.kavrinLogShown || 0) + 1;
    // Firefox asks the listener, who may answer late or never: the view does not wait.
    persisted().then((answer) => (where.textContent = whereTheLogLives() + answer));
  };
  const hide = () => {
    view.classList.add('hidden');
    form1.form1.classList.remove('hidden');
    if (back && back.isConnected)
      controls.focusQuietly(back);
  };
  close.addEventListener('click', hide);
  view.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      hide();
    }
  });
  select.addEventListener('change', showPlot);

  download.addEventListener('click', async () => {
    await refresh();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([core.logCsv(records)], { type: 'text/csv' }));
    link.download = 'kavrin_log.csv';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    readings.say('Downloaded ' + records.length + ' frames as kavrin_log.csv');
  });
  importButton.addEventListener('click', () => importInput.click());
  importInput.addEventListener('change', async () => {
    const file = importInput.files[0];
    importInput.value = '';
    if (!file)
      return;
    let message;
    try {
      const read = core.readLogCsv(await file.text(), file.name, Date.now());
      if (read.problem !== null) {
        message = file.name + ' was not imported: ' + read.problem + '.';
      } else {
        for (const record of read.records)
          record.key = core.sameFrameKey(record);
        const outcome = read.records.length > 0 ? await store.add(read.records) : { kept: 0, already: 0 };
        message = 'Imported ' + outcome.kept + ' frames from ' + file.name + '; ' + outcome.already + ' were in the log already.';
        if (read.rejected.length > 0)
          message += ' ' + read.rejected.length + ' rows left out: ' + read.rejected.slice(0, 3).join('; ') + '.';
      }
    } catch (error) {
      message = file.name + ' was not imported: ' + error.message;
    }
    await refresh();
    status.textContent = message + ' ' + status.textContent;
    readings.say(message);
  });

  return { open, hide, isOpen: () => !view.classList.contains('hidden') };
};

kavrin.log = (core, controls, form1, readings) => {
  const store = logStore();
  let view = null;
  const open = () => (view || (view = logView(core, controls, form1, readings, store))).open();
  form1.menuLog.addEventListener('click', open);

  // Save keeps the frame shown; the frame's source and reception time come with it.
  const keep = async (source, receivedUtc) => {
    const record = {
      receivedUtc, keptUtc: Date.now(), dateText: form1.text3[0].value, timeText: form1.text3[1].value,
      raw: form1.text1.map((box) => box.value), sourceKind: source.kind, sourceName: source.name, sourcePosition: source.position,
    };
    record.key = core.sameFrameKey(record);
    try {
      const outcome = await store.add([record]);
      return { ok: true, text: outcome.kept === 1 ? 'kept in the log' : 'in the log already' };
    } catch (error) {
      return { ok: false, text: 'not kept in the log: ' + error.message };
    }
  };
  return { open, keep, isOpen: () => view !== null && view.isOpen() };
};
