// SPDX-License-Identifier: GPL-3.0-or-later
// Paste and open: text that comes in from outside the page (the clipboard; later a received frame) goes through the core's rules.

kavrin.pasteOpen = (core, form1) => {
  // Pasted text stays on one line by the core's rule ("120" and its line break pastes as
  // "120"), inserted as an edit of its own so that undo takes it back.
  for (const box of [...form1.text1, ...form1.text3]) {
    box.addEventListener('paste', (event) => {
      const text = core.singleLineText(event.clipboardData.getData('text/plain'));
      event.preventDefault();
      if (!document.execCommand('insertText', false, text)) {
        box.setRangeText(text, box.selectionStart, box.selectionEnd, 'end');
        box.dispatchEvent(new Event('input'));
      }
    });
  }
};
