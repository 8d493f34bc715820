// SPDX-License-Identifier: GPL-3.0-or-later
// The Alt keys of the underlined letters: Info, Save and Exit.

kavrin.shortcuts = (form1, actions) => {
  const { captions } = form1;
  const mnemonic = (caption) => caption.text[caption.mnemonic].toLowerCase();
  const byLetter = new Map([[mnemonic(captions.MenuInfo), actions.info], [mnemonic(captions.Command1), actions.save],
                            [mnemonic(captions.CommandExit), actions.exit]]);
  document.addEventListener('keydown', (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || form1.form1.classList.contains('hidden'))
      return;
    const action = byLetter.get(event.key.toLowerCase());
    if (action) {
      event.preventDefault();
      action();
    }
  });
};
