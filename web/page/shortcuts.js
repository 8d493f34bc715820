// SPDX-License-Identifier: GPL-3.0-or-later
// The Alt keys of the underlined letters, Info, Open, Listen, Log, Save and Exit, on every keyboard layout.

kavrin.shortcuts = (form1, actions) => {
  const { captions } = form1;
  const letter = (caption) => caption.text[caption.mnemonic].toLowerCase();
  // Alt+O for Open and Alt+L for Listen: the browser keeps Ctrl+O and Ctrl+L for its own.
  const byLetter = new Map([[letter(captions.MenuInfo), actions.info], [letter(captions.MenuOpen), actions.open],
                            [letter(captions.MenuListen), actions.listen], [letter(captions.MenuLog), actions.log],
                            [letter(captions.Command1), actions.save], [letter(captions.CommandExit), actions.exit]]);
  // The key's own letter first, so that Dvorak and other layouts keep their labelled keys;
  // where Alt gives no letter (Option on a Mac gives "ß", a dead key, "≈"; other scripts give
  // their own letters), the key's place on the keyboard.
  const chosen = (event) => {
    const key = event.key.length === 1 ? event.key.toLowerCase() : '';
    if (key >= 'a' && key <= 'z')
      return byLetter.get(key);
    const place = /^Key([A-Z])$/.exec(event.code);
    return place ? byLetter.get(place[1].toLowerCase()) : undefined;
  };
  document.addEventListener('keydown', (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || form1.form1.classList.contains('hidden') || actions.blocked())
      return;
    const action = chosen(event);
    if (action) {
      event.preventDefault();
      action();
    }
  });
};
