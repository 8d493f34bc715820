// SPDX-License-Identifier: GPL-3.0-or-later
// The building blocks of both windows: elements placed from the twips table, the faces, and captions with their Alt letter.

// The faces in one style sheet. The narrow faces are missing on many systems; never let the
// browser fake one.
const addFaces = (layout) => {
  const fontFamilies = layout.fonts.families.map((f) => '"' + f + '"').join(', ') + ', sans-serif';
  const faces = document.createElement('style');
  faces.textContent =
    '.face{font-family:' + fontFamilies + ';font-stretch:normal;font-synthesis:none;font-weight:normal}' +
    '.face.bold{font-weight:bold}' +
    [layout.fonts.regularPixels, layout.fonts.titlePixels, layout.fonts.aboutTitlePixels]
      .map((pixels) => '.face.px' + pixels + '{font-size:' + pixels + 'px}')
      .join('');
  document.head.appendChild(faces);
};

// A caption wider than its box in the face in use is drawn narrower by exactly enough,
// never cut; the browser is not allowed to synthesise a condensed face for it. Captions that
// flow (the column layout) are drawn as they are.
const fit = () => {
  const spans = [...document.querySelectorAll('.placed.label > span, .placed.button > span, .placed.frame > .caption')];
  for (const span of spans)
    span.style.transform = '';
  // All measured before any is changed: one layout, not one per caption.
  const sizes = spans.map((span) => {
    const caption = span.classList.contains('caption');
    return [span.getBoundingClientRect().width, span.parentElement.clientWidth - (caption ? 16 : 0)];
  });
  spans.forEach((span, i) => {
    const [width, room] = sizes[i];
    if (span.closest('.column') === null && width > room && width > 0) {
      span.style.transformOrigin = span.parentElement.classList.contains('button') ? 'center top' : 'left top';
      span.style.transform = 'scaleX(' + room / width + ')';
    }
  });
};

// A new element of the tag, class and id given, the last child of its parent.
const make = (tag, className, parent, id) => {
  const element = document.createElement(tag);
  if (className)
    element.className = className;
  if (id)
    element.id = id;
  parent.appendChild(element);
  return element;
};

// Orca takes the first focus it hears of after the browser's file chooser closes as where the
// window stood and says nothing of it, and it hears of it late, busy with the chooser's last
// events: a second or so in Chromium, more than 1.5 s seen in Firefox, where a later focus
// heard first takes the place of the one given back and goes unsaid. A focus the page moves
// then, into a dialog the chosen file opened, waits until the one given back has been heard,
// or until the next key or press; that key is then the dialog's.
const focusAfterChooser = () => {
  let chooserOpen = false;
  let chosenAt = -Infinity;
  document.addEventListener('click', (event) => {
    if (event.target.type === 'file')
      chooserOpen = true;
  }, true);
  // Only the file's own: the box typed into before Alt+O reports its change as the chooser
  // takes the focus, before the file comes.
  document.addEventListener('change', (event) => {
    if (event.target.type !== 'file')
      return;
    if (chooserOpen)
      chosenAt = performance.now();
    chooserOpen = false;
  }, true);
  const settleMs = 3000;
  let pending = null;
  const focusPending = (event) => {
    if (pending === null)
      return;
    const element = pending;
    pending = null;
    if (!element.isConnected || element.offsetParent === null)
      return;
    element.focus();
    // The key that ends the wait is the dialog's, as if the focus had been there already.
    if (event !== undefined && event.type === 'keydown' && event.target !== element) {
      event.preventDefault();
      event.stopPropagation();
      const unhandled = element.dispatchEvent(new KeyboardEvent('keydown', event));
      if (unhandled && element.tagName === 'BUTTON' && (event.key === 'Enter' || event.key === ' '))
        element.click();
    }
  };
  document.addEventListener('keydown', focusPending, true);
  document.addEventListener('pointerdown', focusPending, true);
  const focusSaid = (element) => {
    const left = chosenAt + settleMs - performance.now();
    pending = element;
    if (left <= 0)
      focusPending();
    else
      setTimeout(() => pending === element && focusPending(), left);
  };
  return focusSaid;
};

kavrin.controls = (core) => {
  const layout = core.layout();
  const colours = core.colours();
  const twips = layout.twipsPerPixel;

  // Whole pixels, as the desktop window rounds its places down. One style text per control
  // and the faces in one style sheet: the page is ready to type into sooner. The places are
  // properties that the window's layout uses and the column layout leaves aside.
  const pixels = (t) => Math.floor(t / twips);
  const px = (t) => pixels(t) + 'px';
  const place = (element, r) => {
    element.classList.add('placed');
    element.style.cssText =
      '--x:' + px(r.left) + ';--y:' + px(r.top) + ';--w:' + px(r.width) + ';--h:' + px(r.height);
    return element;
  };
  addFaces(layout);
  const font = (element, pixels, bold) => {
    element.classList.add('face', 'px' + pixels);
    if (bold)
      element.classList.add('bold');
    return element;
  };
  const regular = layout.fonts.regularPixels;

  const addLabel = (parent, id, r, text, pixels, bold) => {
    const label = place(font(make('div', 'label', parent, id), pixels, bold), r);
    make('span', '', label).textContent = text;
    label.style.background = colours.PanelGrey;
    return label;
  };
  const addBox = (parent, id, r, pixels, bold, className) => {
    const box = place(font(make('input', 'box ' + className, parent, id), pixels, bold), r);
    box.type = 'text';
    box.spellcheck = false;
    box.autocomplete = 'off';
    return box;
  };
  const addButton = (parent, id, r, text) => {
    const button = place(font(make('button', 'button', parent, id), regular, true), r);
    button.type = 'button';
    make('span', '', button).textContent = text;
    return button;
  };
  const element = (array, i) => array + '(' + i + ')';
  // A button's caption with the letter Alt chooses it by underlined; the control says its
  // name and keys. The menu's entry is not underlined, as on the desktop's menu bar.
  const keyed = (span, caption, control = span, underline = true) => {
    const at = caption.mnemonic;
    span.textContent = underline ? caption.text.slice(0, at) : caption.text;
    if (underline) {
      make('u', '', span).textContent = caption.text[at];
      span.append(caption.text.slice(at + 1));
    }
    control.setAttribute('aria-label', caption.text);
    control.setAttribute('aria-keyshortcuts', 'Alt+' + caption.text[at].toUpperCase());
  };

  // A focus the page moves itself (back from the about box, after a layout change) is no
  // person's focus move: it empties no raw box.
  const quiet = new WeakSet();
  const focusQuietly = (element) => {
    quiet.add(element);
    element.focus();
    quiet.delete(element);
  };
  const focusedQuietly = (element) => quiet.has(element);

  const focusSaid = focusAfterChooser();

  return { layout, colours, regular, pixels, place, font, make, addLabel, addBox, addButton, element, keyed, focusQuietly,
           focusedQuietly, focusSaid, fit };
};
