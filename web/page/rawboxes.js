// SPDX-License-Identifier: GPL-3.0-or-later
// Typing into the raw boxes: a box is emptied when the focus moves into it, undoably.

kavrin.rawBoxes = (form1, readings) => {
  const { text1 } = form1;

  // Focusing a raw box by click or Tab empties it, undoably (Ctrl+Z brings the text back and
  // decodes again). The window regaining the focus is no focus move and empties nothing.
  let focusedWhenLeft = null;
  window.addEventListener('blur', () => {
    focusedWhenLeft = document.activeElement;
  });
  const clearUndoably = (box) => {
    if (box.value === '')
      return;
    box.select();
    if (!document.execCommand('delete')) {
      box.value = '';
      box.dispatchEvent(new Event('input'));
    }
  };
  text1.forEach((box, i) => {
    box.addEventListener('focus', (event) => {
      const regained = event.relatedTarget === null && focusedWhenLeft === box;
      focusedWhenLeft = null;
      if (!regained)
        clearUndoably(box);
    });
    box.addEventListener('input', () => readings.decode(i));
  });
};
