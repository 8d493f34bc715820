// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's two layouts: the desktop window where it fits, else one column that reads top to bottom.

// The desktop window: elements in the core's focus order, so that Tab follows it without
// positive tabindex: Time, Date, Exit, the decoded boxes from 15 down to 0, the raw boxes 0 to
// 15, Save.
const desktopOrder = (w, rows, buttons) => {
  const count = w.channels.length;
  w.form1.prepend(w.menu);
  w.menu.append(w.menuInfo, w.menuOpen, w.menuListen, w.menuLog);
  for (const entry of [w.menuInfo, w.menuOpen, w.menuListen, w.menuLog]) {
    entry.setAttribute('role', 'menuitem');
    entry.tabIndex = -1; // reached by its Alt key, as a menu bar is
  }
  w.client.append(w.line1, w.label4[0], w.label4[1], w.title);
  for (let i = 0; i < count; ++i)
    w.client.append(...[w.label2[i], w.label3[i]].filter(Boolean));
  w.frame.append(w.outline, w.caption);
  const byKind = { Text3: w.text3, CommandExit: [w.commandExit], Text2: w.text2, Text1: w.text1, Command1: [w.command1] };
  let framePlaced = false;
  for (const stop of w.focusOrder) {
    const control = byKind[stop.control][stop.index];
    if (stop.control === 'Text1') {
      w.frame.append(w.label1[stop.index], control);
      if (!framePlaced)
        w.client.append(w.frame); // where its first raw box comes in the order
      framePlaced = true;
      continue;
    }
    if (stop.control === 'Text2')
      control.removeAttribute('tabindex');
    w.client.append(control);
  }
  w.client.append(w.picture);
  rows.forEach((row) => row.remove());
  buttons.remove();
};

// One column in reading order, which Tab follows: the title, the date and the time, a row per
// channel (mnemonic, raw box, decoded value and unit, description), then the buttons. The
// decoded values are read, not typed into: out of the Tab order, in the reading order.
const columnOrder = (w, rows, buttons) => {
  w.client.append(w.title, w.label4[0], w.text3[0], w.label4[1], w.text3[1], w.frame, buttons, w.picture);
  w.frame.append(w.caption);
  rows.forEach((row, i) => {
    w.text2[i].tabIndex = -1;
    row.append(...[w.label1[i], w.text1[i], w.text2[i], w.label3[i], w.label2[i]].filter(Boolean));
    w.frame.append(row);
  });
  for (const entry of [w.menuInfo, w.menuOpen, w.menuListen, w.menuLog]) {
    entry.removeAttribute('role');
    entry.tabIndex = 0;
  }
  buttons.append(w.command1, w.menuOpen, w.menuListen, w.menuLog, w.menuInfo, w.commandExit);
  w.line1.remove();
  w.outline.remove();
};

// The window's places hold their texts when no caption would be squeezed below nine tenths of
// its width, no value is cut and no text is taller than its place, in the faces and sizes the
// browser draws (a minimum font size makes them larger). The widest values are each channel's
// top raw number and its decoding.
const placesHoldText = (c, w, measure) => {
  const f1 = c.layout.form1;
  const box = 6; // border and padding of a box
  const items = [];
  const add = (text, pixelSize, bold, r, inset, squeeze) => items.push({ text, pixelSize, bold, r, inset, squeeze });
  const wide = w.core.decodeAll(w.channels.map((channel) => String(channel.rawMax)), '.');
  w.label4.forEach((label, i) => add(label.textContent, c.regular, false, f1.Label4[i], 0, 0.9));
  w.text3.forEach((date, i) => add(date.value, c.regular, true, f1.Text3[i], box, 1));
  add(w.captions.Label6, c.layout.fonts.titlePixels, true, f1.Label6, 0, 0.9);
  add(w.captions.Frame1, c.regular, false, f1.Frame1, 16, 0.9);
  add(w.captions.Command1.text, c.regular, true, f1.Command1, 2, 0.9);
  add(w.captions.CommandExit.text, c.regular, true, f1.CommandExit, 2, 0.9);
  w.channels.forEach((channel, i) => {
    add(channel.mnemonic, c.regular, true, f1.Label1[i], 0, 0.9);
    add(channel.description, c.regular, false, f1.Label2[i], 0, 0.9);
    if (channel.unit !== null)
      add(channel.unit, c.regular, false, f1.Label3[i], 0, 0.9);
    add(String(channel.rawMax), c.regular, false, f1.Text1[i], box, 1);
    add(wide[i].text, c.regular, false, f1.Text2[i], box, 1);
  });
  measure.replaceChildren(...items.map((item) => {
    const span = c.font(document.createElement('span'), item.pixelSize, item.bold);
    span.textContent = item.text;
    return span;
  }));
  const sizes = [...measure.children].map((span) => span.getBoundingClientRect());
  measure.replaceChildren();
  return items.every((item, i) => {
    const room = c.pixels(item.r.width) - item.inset;
    const height = c.pixels(item.r.height) - (item.inset === box ? 2 : 0);
    return sizes[i].width * item.squeeze <= room + 0.5 && sizes[i].height <= height + 1;
  });
};

kavrin.layouts = (core, controls, w) => {
  // The column layout's own containers: one row per channel and the row of buttons.
  const rows = w.channels.map((channel, i) => {
    const row = document.createElement('div');
    row.className = 'row';
    row.id = controls.element('Row', i);
    return row;
  });
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  const measure = controls.make('div', 'measure', document.body);
  measure.setAttribute('aria-hidden', 'true');

  const windowWidth = controls.pixels(controls.layout.form1.ClientArea.width) + 2 + 32; // its border and the page's margin
  const narrow = window.matchMedia('(max-width: ' + (windowWidth - 1) + 'px)');
  let columns = null;
  // Chosen at start by the viewport alone, then with the text measured before the first frame
  // is drawn, when the viewport changes and once the faces are in; the focus stays where it was.
  const arrange = (measured) => {
    const wanted = narrow.matches || (measured && !placesHoldText(controls, w, measure));
    if (wanted === columns)
      return;
    const focused = document.activeElement;
    columns = wanted;
    w.form1.classList.toggle('column', columns);
    document.body.classList.toggle('narrow', columns);
    (columns ? columnOrder : desktopOrder)(w, rows, buttons);
    if (focused && focused !== document.activeElement && w.form1.contains(focused))
      controls.focusQuietly(focused);
  };
  const frameTop = () => {
    w.outline.style.top = Math.floor(w.caption.getBoundingClientRect().height / 2) + 'px';
  };
  // After a change of viewport or faces: the layout, then the captions fitted to it.
  const relayout = () => {
    arrange(true);
    frameTop();
    controls.fit();
  };
  narrow.addEventListener('change', relayout);
  arrange(false);
  return { relayout, isColumn: () => columns };
};
