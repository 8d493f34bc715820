// SPDX-License-Identifier: GPL-3.0-or-later
// The chooser of one frame among several, from the keyboard alone: a list a screen reader reads row by row, Return fills.

// The dialog's parts: a title, the received text the selected row was read from (a
// recording's Morse, unread marks and all), the list and the buttons.
const chooserParts = (controls) => {
  const dialog = controls.make('div', 'chooser hidden', document.body, 'Chooser');
  // A dialog only while it shows.
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', 'ChooserTitle');
  const title = controls.make('div', 'title', dialog, 'ChooserTitle');
  const received = controls.make('pre', 'received', dialog, 'ChooserReceived');
  received.setAttribute('aria-label', 'Received text');
  received.tabIndex = 0;
  const list = controls.make('div', 'list', dialog, 'ChooserList');
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-labelledby', 'ChooserTitle');
  list.tabIndex = 0;
  const actions = controls.make('div', 'actions', dialog);
  const button = (text) => {
    const b = controls.make('button', '', actions);
    b.type = 'button';
    b.textContent = text;
    return b;
  };
  return { dialog, title, received, list, actions, button, fill: button('Fill'), cancel: button('Cancel') };
};

// Arrows, Page keys, Home and End move the selection; Return fills; Escape cancels; Tab stays
// within the dialog while it is open.
const chooserKeys = (parts, select, choose, close, current) => {
  const { dialog, list } = parts;
  list.addEventListener('keydown', (event) => {
    const page = Math.max(1, Math.floor(list.clientHeight / (list.firstChild ? list.firstChild.offsetHeight : 1)));
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves)
      select(current().selected + moves[event.key]);
    else if (event.key === 'Home')
      select(0);
    else if (event.key === 'End')
      select(list.children.length - 1);
    else if (event.key === 'Enter')
      choose(current().onChoose);
    else
      return;
    event.preventDefault();
  });
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    } else if (event.key === 'Tab') {
      const stops = [...dialog.querySelectorAll('[tabindex="0"], button')].filter((e) => e.offsetParent !== null);
      const at = stops.indexOf(document.activeElement);
      const next = (at + (event.shiftKey ? -1 : 1) + stops.length) % stops.length;
      event.preventDefault();
      stops[next].focus();
    }
  });
};

// A modal dialog over the window. Its rows are the frames; callers may add buttons of their
// own (Keep all) beside Fill and Cancel, each given the chosen row.
// Built when first opened: nothing of it costs the page's start.
const chooserDialog = (controls) => {
  const parts = chooserParts(controls);
  const { dialog, title, received, list, actions, button, fill, cancel } = parts;
  let current = null; // { rows, selected, onChoose, back, extra, receivedText }
  // The text above the list: the selected row's own, else the one given for all rows.
  const showReceived = (row) => {
    const text = (row && row.received) || current.receivedText || '';
    received.textContent = text;
    received.hidden = text === '';
  };
  const select = (i) => {
    const rows = [...list.children];
    i = Math.max(0, Math.min(rows.length - 1, i));
    rows.forEach((row, k) => row.setAttribute('aria-selected', String(k === i)));
    current.selected = i;
    list.setAttribute('aria-activedescendant', rows[i].id);
    rows[i].scrollIntoView({ block: 'nearest' });
    showReceived(current.rows[i]);
  };
  const close = () => {
    if (current === null)
      return null;
    const { back, extra } = current;
    extra.forEach((b) => b.remove());
    current = null;
    dialog.classList.add('hidden');
    dialog.removeAttribute('role');
    list.replaceChildren();
    if (back && back.isConnected)
      controls.focusQuietly(back);
    return back;
  };
  const choose = (run) => {
    const i = current.selected;
    close();
    run(i);
  };
  chooserKeys(parts, select, choose, close, () => current);
  list.addEventListener('click', (event) => {
    const row = event.target.closest('[role=option]');
    if (row !== null)
      select([...list.children].indexOf(row));
  });
  list.addEventListener('dblclick', () => choose(current.onChoose));
  fill.addEventListener('click', () => choose(current.onChoose));
  cancel.addEventListener('click', close);

  // rows: [{ text, label, received }]; receivedText: null or the text all the frames came from.
  const open = ({ heading, rows, selected, receivedText = null, onChoose, more = [] }) => {
    close();
    title.textContent = heading;
    list.replaceChildren(...rows.map((row, i) => {
      const option = document.createElement('div');
      option.setAttribute('role', 'option');
      option.id = controls.element('ChooserRow', i);
      option.textContent = row.text;
      if (row.label)
        option.setAttribute('aria-label', row.label);
      return option;
    }));
    const extra = more.map((action) => {
      const b = button(action.caption);
      actions.insertBefore(b, cancel);
      b.addEventListener('click', () => choose(action.run));
      return b;
    });
    current = { rows, selected: 0, onChoose, back: document.activeElement, extra, receivedText };
    dialog.setAttribute('role', 'dialog');
    dialog.classList.remove('hidden');
    select(selected);
    controls.focusSaid(list);
  };
  return { open, close, isOpen: () => current !== null };
};

kavrin.chooser = (controls) => {
  let dialog = null;
  return {
    open: (options) => (dialog || (dialog = chooserDialog(controls))).open(options),
    isOpen: () => dialog !== null && dialog.isOpen(),
  };
};
