// SPDX-License-Identifier: GPL-3.0-or-later
// A message that stays until dismissed, and the progress of a long decoding with its Cancel.

// One modal box over the window, in the chooser's look: a title, a text, an optional progress
// bar and one button (OK, or Cancel while work goes on). The focus comes back where it was.
kavrin.messageBox = (controls) => {
  let box = null;
  let parts = null;
  let back = null;
  let onButton = null;
  const build = () => {
    box = controls.make('div', 'chooser hidden', document.body, 'Message');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'MessageTitle');
    box.setAttribute('aria-describedby', 'MessageText');
    const title = controls.make('div', 'title', box, 'MessageTitle');
    const text = controls.make('p', 'text', box, 'MessageText');
    const progress = controls.make('progress', '', box, 'MessageProgress');
    progress.max = 1;
    progress.setAttribute('aria-labelledby', 'MessageTitle');
    const actions = controls.make('div', 'actions', box);
    const button = controls.make('button', '', actions, 'MessageButton');
    button.type = 'button';
    button.addEventListener('click', () => onButton());
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' || event.key === 'Tab') {
        event.preventDefault(); // the one button keeps the focus
        if (event.key === 'Escape')
          onButton();
      }
    });
    parts = { title, text, progress, button };
  };
  const close = () => {
    if (box === null || box.classList.contains('hidden'))
      return;
    box.classList.add('hidden');
    box.removeAttribute('role');
    if (back && back.isConnected)
      controls.focusQuietly(back);
  };
  // progress: null for a message, else 0 to 1 (or -1 while not known) with Cancel.
  const show = ({ title, text, progress = null, onCancel = null }) => {
    if (box === null)
      build();
    if (box.classList.contains('hidden'))
      back = document.activeElement;
    parts.title.textContent = title;
    parts.text.textContent = text;
    parts.progress.hidden = progress === null;
    if (progress !== null && progress >= 0)
      parts.progress.value = progress;
    else
      parts.progress.removeAttribute('value');
    parts.button.textContent = progress === null ? 'OK' : 'Cancel';
    onButton = () => {
      close();
      if (progress !== null && onCancel)
        onCancel();
    };
    const opening = box.classList.contains('hidden');
    // A dialog, not an alert dialog: Orca reads an alert dialog that shows with its button
    // focused once as it shows and again for the focus.
    box.setAttribute('role', 'dialog');
    box.classList.remove('hidden');
    if (opening || document.activeElement !== parts.button)
      controls.focusSaid(parts.button);
  };
  return { show, close, isOpen: () => box !== null && !box.classList.contains('hidden') };
};
