// SPDX-License-Identifier: GPL-3.0-or-later
// Typing into the raw boxes: emptied when the focus moves in, Undo after a tap, Enter moves on.

// A finger's tap: no web API says whether a keyboard is there, so the box that a touch
// focused offers Undo beside it, shown until the next keystroke.
const touchUndo = (controls, form1, readings) => {
  const { text1, channels } = form1;
  const undo = document.createElement('button');
  undo.type = 'button';
  undo.id = 'Undo';
  undo.className = 'undo';
  undo.textContent = 'Undo';
  let undoing = null; // the box and the text it held
  const hideUndo = () => {
    undoing = null;
    undo.remove();
  };
  const offerUndo = (box, text) => {
    const i = text1.indexOf(box);
    undoing = { box, text };
    undo.setAttribute('aria-label', 'Undo: ' + text + ' back in ' + channels[i].mnemonic);
    box.after(undo);
    if (!form1.isColumn()) {
      undo.style.left = box.offsetLeft + 'px';
      undo.style.top = box.offsetTop + box.offsetHeight + 1 + 'px';
    } else {
      undo.style.left = undo.style.top = '';
    }
    readings.say(channels[i].mnemonic + ' emptied; Undo brings back ' + text);
  };
  undo.addEventListener('click', () => {
    if (undoing === null)
      return;
    const { box, text } = undoing;
    hideUndo();
    box.value = text;
    controls.focusQuietly(box);
    box.setSelectionRange(text.length, text.length);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  document.addEventListener('keydown', (event) => {
    if (undoing !== null && !(document.activeElement === undo && (event.key === 'Enter' || event.key === ' ')))
      hideUndo();
  }, true);

  return { offer: offerUndo, hide: hideUndo, showing: () => undoing };
};

// Enter moves on, as the phone keyboard's "next" key says: the date to the time, the time to
// US, each raw box to the next one, the last to Save.
const enterMovesOn = (form1) => {
  const { text1, text3, command1 } = form1;
  const next = new Map([[text3[0], text3[1]], [text3[1], text1[0]]]);
  text1.forEach((box, i) => next.set(box, i + 1 < text1.length ? text1[i + 1] : command1));
  for (const [box, following] of next) {
    box.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey)
        return;
      event.preventDefault();
      following.focus();
    });
  }
};

kavrin.rawBoxes = (controls, form1, readings) => {
  const { text1 } = form1;
  const undo = touchUndo(controls, form1, readings);

  // Focusing a raw box by click, tap or Tab empties it, undoably (Ctrl+Z brings the text back
  // and decodes again). The window regaining the focus is no focus move and empties nothing.
  let focusedWhenLeft = null;
  window.addEventListener('blur', () => {
    focusedWhenLeft = document.activeElement;
  });
  let touched = { box: null, at: 0 };
  const clearUndoably = (box) => {
    box.select();
    if (!document.execCommand('delete')) {
      box.value = '';
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
  };
  text1.forEach((box, i) => {
    box.addEventListener('pointerdown', (event) => {
      touched = { box: event.pointerType === 'touch' ? box : null, at: event.timeStamp };
    });
    box.addEventListener('focus', (event) => {
      const regained = event.relatedTarget === null && focusedWhenLeft === box;
      focusedWhenLeft = null;
      const byTouch = touched.box === box && event.timeStamp - touched.at < 2000;
      touched = { box: null, at: 0 };
      if (regained || controls.focusedQuietly(box) || box.value === '')
        return;
      const text = box.value;
      clearUndoably(box);
      if (byTouch)
        undo.offer(box, text);
      else if (undo.showing() !== null)
        undo.hide();
    });
    box.addEventListener('input', () => {
      const showing = undo.showing();
      if (showing !== null && showing.box === box && box.value !== '')
        undo.hide();
      readings.decode(i);
    });
  });

  enterMovesOn(form1);
};
