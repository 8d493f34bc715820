// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: one box inside the page, not modal, built when first asked for, its lines read as it opens.

kavrin.about = (core, controls, form1) => {
  const { layout, regular, place, font, make, addLabel, fit } = controls;

  // Asked for again, the same box comes forward. Built when first asked for: the page is
  // ready to type into sooner.
  let form2 = null;
  let close = null;
  const build = () => {
    const f2 = layout.form2;
    const lines = core.aboutLines();
    form2 = document.createElement('div');
    form2.id = 'Form2';
    form2.className = 'hidden';
    form2.setAttribute('role', 'dialog');
    form2.setAttribute('aria-modal', 'false');
    form2.setAttribute('aria-labelledby', 'Form2Caption');
    form2.tabIndex = -1;
    const titleBar = make('div', 'titlebar', form2);
    make('span', '', titleBar, 'Form2Caption').textContent = lines.Caption;
    close = make('button', '', titleBar, 'Form2Close');
    close.type = 'button';
    close.textContent = '\u00D7';
    close.setAttribute('aria-label', 'Close');
    const about = place(make('div', 'client', form2), f2.ClientArea);
    font(about, regular, false);
    addLabel(about, 'Form2.Label1', f2.Label1, lines.Label1, layout.fonts.aboutTitlePixels, true);
    addLabel(about, 'Form2.Label2', f2.Label2, lines.Label2, regular, false).style.textAlign = 'center';
    place(make('div', 'line', about), f2.Line1).setAttribute('aria-hidden', 'true');
    for (const name of ['Label3', 'Label4', 'Label5'])
      addLabel(about, 'Form2.' + name, f2[name], lines[name], regular, false);
    // Described by its lines, so that a screen reader says them as the focus comes in.
    form2.setAttribute('aria-describedby', ['Label1', 'Label2', 'Label3', 'Label4', 'Label5'].map((n) => 'Form2.' + n).join(' '));
    for (const label of about.querySelectorAll('.label'))
      label.style.background = 'transparent';
    document.body.appendChild(form2);
    close.addEventListener('click', hide);
  };
  // Closed, the box gives the focus back to where it was before Info, if the focus is still
  // in the box (or nowhere); a raw box given it back is not emptied.
  let cameFrom = null;
  const hide = () => {
    if (form2 === null || form2.classList.contains('hidden'))
      return;
    const inside = form2.contains(document.activeElement) || document.activeElement === document.body;
    form2.classList.add('hidden');
    if (inside && cameFrom !== null && cameFrom.isConnected && form1.form1.contains(cameFrom))
      controls.focusQuietly(cameFrom);
    cameFrom = null;
  };
  // Escape closes it from wherever the focus is.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && form2 !== null && !form2.classList.contains('hidden')) {
      hide();
      event.preventDefault();
    }
  });
  const open = () => {
    if (form2 === null || !form2.contains(document.activeElement))
      cameFrom = document.activeElement;
    const first = form2 === null;
    if (first)
      build();
    if (form2.classList.contains('hidden')) {
      form2.classList.remove('hidden');
      form2.style.left = Math.max(0, (window.innerWidth - form2.offsetWidth) / 2) + 'px';
      form2.style.top = Math.max(0, (window.innerHeight - form2.offsetHeight) / 2) + 'px';
    }
    if (first)
      fit();
    close.focus();
  };
  form1.menuInfo.addEventListener('click', open);
  return { open, hide };
};
