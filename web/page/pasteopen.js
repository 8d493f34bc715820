// SPDX-License-Identifier: GPL-3.0-or-later
// Text that comes in from outside the page, typed, pasted, dropped or opened: through the core's rules, the same as on the desktop.

// A note under a box, shown for a moment and said to the ear, as the desktop's tooltip is:
// there is nothing to dismiss.
const noteUnder = (controls, readings) => {
  const note = controls.make('div', 'note', document.body, 'Note');
  note.setAttribute('aria-hidden', 'true'); // the live region says it
  note.hidden = true;
  let timer = 0;
  return (box, message) => {
    const r = box.getBoundingClientRect();
    note.textContent = message;
    note.style.left = Math.max(0, r.left) + 'px';
    note.style.top = r.bottom + 2 + 'px';
    note.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => (note.hidden = true), 4000);
    readings.say(message);
  };
};

// A text put into a box as an edit of its own, so that undo takes it back.
const insertText = (box, text) => {
  if (!document.execCommand('insertText', false, text)) {
    box.setRangeText(text, box.selectionStart, box.selectionEnd, 'end');
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }
};

// The boxes' bounds and cleaning: typing over the bound is refused, as the desktop's
// validator refuses it; a paste or a drop is cleaned and cut, and says so.
const boundedBoxes = (core, form1, note) => {
  const { text1, text3 } = form1;
  const bound = (box) => (text1.includes(box) ? core.rawTextBound : core.dateTimeTextBound);
  const room = (box) => {
    const selected = box.value.slice(box.selectionStart, box.selectionEnd);
    return Math.max(0, bound(box) - (core.characterCount(box.value) - core.characterCount(selected)));
  };
  const put = (box, text) => {
    const fitted = core.fitPaste(text, room(box));
    if (fitted.cut)
      note(box, core.pasteCutMessage(bound(box)));
    if (fitted.text !== '' || box.selectionStart !== box.selectionEnd)
      insertText(box, fitted.text);
  };
  for (const box of [...text1, ...text3]) {
    // A last stop in UTF-16 units, room for the bound in characters outside the BMP.
    box.maxLength = 2 * bound(box);
    box.addEventListener('beforeinput', (event) => {
      if (event.inputType !== 'insertText' && event.inputType !== 'insertReplacementText')
        return;
      const typed = event.data === null ? '' : event.data;
      const fitted = core.fitPaste(typed, room(box));
      if (fitted.text === typed)
        return;
      event.preventDefault();
      if (fitted.text !== '')
        insertText(box, fitted.text);
    });
    // What no event announces beforehand (an input method, autofill) is cleaned afterwards.
    box.addEventListener('input', () => {
      if (!core.isCleanBoxText(box.value) || core.characterCount(box.value) > bound(box))
        box.value = core.fitPaste(box.value, bound(box)).text;
    }, true);
  }
  return { put };
};

kavrin.pasteOpen = (core, controls, form1, readings) => {
  const { text1, text3 } = form1;
  const note = noteUnder(controls, readings);
  const boxes = boundedBoxes(core, form1, note);

  // A received frame fills the raw boxes its plan gives values, empties those it leaves
  // unread or absent, and takes the date and time from its reception; the focus goes to the
  // first box left empty, where the listener types next, and the message says what was done.
  let source = { kind: 'typed' };
  const fill = (plan, received, from, at) => {
    plan.channels.forEach((text, i) => {
      if (text !== null)
        text1[i].value = text;
    });
    if (received !== null)
      form1.fillDateAndTime(new Date(Date.UTC(received.year, received.month - 1, received.day,
                                              received.hour, received.minute, received.second)));
    source = from;
    readings.decode();
    form1.form1.dispatchEvent(new Event('input')); // the frame kept in the tab
    const target = plan.firstEmptied !== null ? text1[plan.firstEmptied] : at;
    if (document.activeElement !== target)
      controls.focusQuietly(target);
    note(target, plan.message);
  };

  // Text pasted or dropped into a box: into a raw box, a text in which the reader finds a
  // frame fills the frame; anything else goes into the box alone.
  const takeIn = (box, text) => {
    const i = text1.indexOf(box);
    const plan = i >= 0 ? core.planPaste(text, i) : null;
    if (plan !== null) {
      const frames = core.readFrames(text, i);
      fill(plan, frames[frames.length - 1].received, { kind: 'pasted' }, box);
    } else {
      boxes.put(box, text);
    }
  };
  for (const box of [...text1, ...text3]) {
    box.addEventListener('paste', (event) => {
      event.preventDefault();
      takeIn(box, event.clipboardData.getData('text/plain'));
    });
    box.addEventListener('drop', (event) => {
      if (event.dataTransfer.files.length > 0)
        return; // a file: the page opens it
      event.preventDefault();
      if (document.activeElement !== box)
        controls.focusQuietly(box);
      takeIn(box, event.dataTransfer.getData('text/plain'));
    });
  }

  return { fill, note, source: () => source, typed: () => (source = { kind: 'typed' }) };
};
