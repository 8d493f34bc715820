// SPDX-License-Identifier: GPL-3.0-or-later
// Text that comes in from outside the page, typed, pasted, dropped or opened: through the core's rules, the same as on the desktop.

// A note under a box, shown for a moment and said to the ear, as the desktop's tooltip is:
// there is nothing to dismiss.
const noteUnder = (controls, readings) => {
  const note = controls.make('div', 'note', document.body, 'Note');
  note.setAttribute('aria-hidden', 'true'); // the live region says it
  note.hidden = true;
  let timer = 0;
  return (box, message, spoken = true) => {
    const r = box.getBoundingClientRect();
    note.textContent = message;
    note.style.left = Math.max(0, r.left) + 'px';
    note.style.top = r.bottom + 2 + 'px';
    note.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => (note.hidden = true), 4000);
    if (spoken)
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
    if (fitted.text !== '' || box.selectionStart !== box.selectionEnd)
      insertText(box, fitted.text);
    if (fitted.cut) // said after the reading that the new text gives
      note(box, core.pasteCutMessage(bound(box)));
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

// A received frame fills the raw boxes its plan gives values, empties those it leaves unread
// or absent, and takes the date and time from its reception; the focus goes to the first box
// left empty, where the listener types next (unless the listener is elsewhere, as in Listen),
// and the message says what was done (Listen says it itself, in the same breath as the frame
// heard, as two live regions are not said in the order they changed). One Ctrl+Z in any raw
// box takes the whole fill back.
// Where the frame shown came from and when it was received, for the log, in its terms:
// typed 0, pasted 1, a file's name and line 2, a recording's name and offset in ms 3.
const framesFill = (controls, form1, readings, note) => {
  const { text1, text3 } = form1;
  let source = { kind: 0, name: '', position: 0 };
  let receivedUtc = null;
  let undoFill = null; // the boxes before and after the last fill, while nothing else changed them
  const shown = () => [...text1, ...text3].map((box) => box.value);
  // A frame from the log brings its reception time in milliseconds, or else its date and time texts.
  const fill = (plan, received, from, at, moveFocus = true, kept = null, spoken = true) => {
    const before = { values: shown(), source, receivedUtc, decoded: form1.text2.map((box) => ({
      value: box.value, colour: box.dataset.colour, title: box.title, background: box.style.background })) };
    plan.channels.forEach((text, i) => {
      if (text !== null)
        text1[i].value = text;
    });
    receivedUtc = received === null ? null : Date.UTC(received.year, received.month - 1, received.day,
                                                      received.hour, received.minute, received.second);
    if (kept)
      receivedUtc = kept.receivedUtc;
    if (receivedUtc !== null)
      form1.fillDateAndTime(new Date(receivedUtc));
    else if (kept)
      [text3[0].value, text3[1].value] = [kept.dateText, kept.timeText];
    source = from;
    readings.decode();
    form1.form1.dispatchEvent(new Event('input')); // the frame kept in the tab
    undoFill = { before, after: shown() };
    const target = plan.firstEmptied !== null ? text1[plan.firstEmptied] : at;
    if (moveFocus && document.activeElement !== target)
      controls.focusQuietly(target);
    note(target, plan.message, spoken);
  };
  const undo = ({ before }) => {
    [...text1, ...text3].forEach((box, i) => (box.value = before.values[i]));
    form1.text2.forEach((box, i) => {
      const d = before.decoded[i];
      box.value = d.value;
      box.title = d.title;
      box.setAttribute('aria-description', d.title);
      box.style.background = d.background;
      if (d.colour === undefined)
        delete box.dataset.colour;
      else
        box.dataset.colour = d.colour;
    });
    source = before.source;
    receivedUtc = before.receivedUtc;
    readings.decode();
    form1.form1.dispatchEvent(new Event('input'));
  };
  // After that each box undoes its own edits.
  const sameValues = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  document.addEventListener('keydown', (event) => {
    if (undoFill === null || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey ||
        event.key.toLowerCase() !== 'z' || !text1.includes(document.activeElement))
      return;
    const last = undoFill;
    undoFill = null;
    if (!sameValues(shown(), last.after))
      return;
    event.preventDefault();
    undo(last);
  }, true);
  return { fill, source: () => source, receivedUtc: () => receivedUtc };
};

// Text pasted or dropped into a box: into a raw box, a text in which the reader finds a frame
// fills the frame; anything else goes into the box alone.
const pastesAndDrops = (core, controls, form1, boxes, fill) => {
  const { text1, text3 } = form1;
  const takeIn = (box, text) => {
    const i = text1.indexOf(box);
    const plan = i >= 0 ? core.planPaste(text, i) : null;
    if (plan !== null) {
      const frames = core.readFrames(text, i);
      fill(plan, frames[frames.length - 1].received, { kind: 1, name: '', position: 0 }, box);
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
};

// A chooser row: the frame's reception time or line, then its values, "?" for one not read;
// a recording's frame also shows the Morse it was read from.
const chooserRow = (frame) => {
  const where = frame.source.kind === 3 ? frame.receivedText
    : frame.receivedText !== '' ? frame.receivedText + ', line ' + frame.line : 'Line ' + frame.line;
  return { text: where + ': ' + frame.rawLine, label: where + ': ' + frame.rawLine.replace(/\?/g, 'not read'),
           received: frame.heardText || null };
};

// Frames that came from a file or a recording: one fills the boxes, several open the chooser
// with the last selected.
const frameOffer = (form1, chooser, note, fill) => {
  const { text1 } = form1;
  return (frames, name) => {
    const at = form1.isColumn() || document.activeElement === null ? text1[0] : document.activeElement;
    if (frames.length === 0) {
      note(text1.includes(at) ? at : text1[0], 'No frame found in ' + name);
      return;
    }
    const fillFrame = (k) => fill(frames[k].plan, frames[k].received, frames[k].source,
                                  text1.includes(document.activeElement) ? document.activeElement : text1[0]);
    if (frames.length === 1)
      fillFrame(0);
    else
      chooser.open({ heading: frames.length + ' frames in ' + name + ': choose one to fill the boxes',
                     rows: frames.map(chooserRow), selected: frames.length - 1, onChoose: fillFrame });
  };
};

// Open: the browser's file chooser for text files and recordings, and a file dropped anywhere
// on the page. The input forgets its file once read, so that opening it again reads it again.
const fileOpening = (controls, menuOpen, openFile) => {
  const input = controls.make('input', 'hidden', document.body, 'OpenFile');
  input.type = 'file';
  input.accept = '.txt,.log,text/plain,audio/*,.wav,.flac,.ogg,.oga,.opus,.mp3';
  input.tabIndex = -1;
  input.setAttribute('aria-hidden', 'true');
  input.addEventListener('change', () => {
    const file = input.files[0];
    input.value = '';
    if (file)
      openFile(file);
  });
  const open = () => input.click();
  menuOpen.addEventListener('click', open);
  const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event))
      return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (event) => {
    if (!carriesFiles(event))
      return;
    event.preventDefault();
    if (event.dataTransfer.files.length > 0)
      openFile(event.dataTransfer.files[0]);
  });
  return open;
};

kavrin.pasteOpen = (core, controls, form1, readings, chooser, recordings) => {
  const { text1, menuOpen } = form1;
  const note = noteUnder(controls, readings);
  const boxes = boundedBoxes(core, form1, note);
  const frames = framesFill(controls, form1, readings, note);
  pastesAndDrops(core, controls, form1, boxes, frames.fill);
  const offer = frameOffer(form1, chooser, note, frames.fill);
  const openFile = async (file) => {
    try {
      if (await recordings.isRecording(file)) {
        await recordings.open(file, offer);
        return;
      }
      const text = await file.text();
      offer(core.readFrames(text, 0).map((frame) => ({ ...frame, source: { kind: 2, name: file.name, position: frame.line } })),
            file.name);
    } catch (error) {
      note(text1[0], 'Cannot read ' + file.name);
    }
  };
  const open = fileOpening(controls, menuOpen, openFile);
  return { fill: frames.fill, note, open, offer, openFile, source: frames.source, receivedUtc: frames.receivedUtc };
};
