// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, the about box and their events, built from what the core exports: the
// places, texts, colours and every decoding and report rule come from there.

Module.onRuntimeInitialized = function () {
  'use strict';
  const core = Module;
  const layout = core.layout();
  const channels = core.channels();
  const colours = core.colours();
  const captions = core.captions();
  document.title = captions.Form1;
  const twips = layout.twipsPerPixel;
  const channelCount = channels.length;
  const fontFamilies = layout.fonts.families.map((f) => '"' + f + '"').join(', ') + ', sans-serif';

  // Whole pixels, as the desktop window rounds its places down. One style text per control
  // and the faces in one style sheet: the page is ready to type into sooner.
  const px = (t) => Math.floor(t / twips) + 'px';
  const place = (element, r) => {
    element.style.cssText =
      'left:' + px(r.left) + ';top:' + px(r.top) + ';width:' + px(r.width) + ';height:' + px(r.height);
    return element;
  };
  const faces = document.createElement('style');
  // The narrow faces are missing on many systems; never let the browser fake one.
  faces.textContent =
    '.face{font-family:' + fontFamilies + ';font-stretch:normal;font-synthesis:none;font-weight:normal}' +
    '.face.bold{font-weight:bold}' +
    [layout.fonts.regularPixels, layout.fonts.titlePixels, layout.fonts.aboutTitlePixels]
      .map((pixels) => '.face.px' + pixels + '{font-size:' + pixels + 'px}')
      .join('');
  document.head.appendChild(faces);
  const font = (element, pixels, bold) => {
    element.classList.add('face', 'px' + pixels);
    if (bold)
      element.classList.add('bold');
    return element;
  };
  const regular = layout.fonts.regularPixels;

  const make = (tag, className, parent, id) => {
    const element = document.createElement(tag);
    if (className)
      element.className = className;
    if (id)
      element.id = id;
    parent.appendChild(element);
    return element;
  };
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
  const mnemonic = (caption) => caption.text[caption.mnemonic].toLowerCase();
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

  // The main window. Elements are added in the desktop's focus order, so that Tab follows it:
  // Time, Date, Exit, the decoded boxes from 15 down to 0, the raw boxes 0 to 15, Save.
  const form1 = document.getElementById('Form1');
  const f1 = layout.form1;
  const menu = make('div', 'menubar', form1);
  menu.setAttribute('role', 'menubar');
  menu.style.background = colours.PanelGrey;
  const menuInfo = make('button', '', menu, 'MenuInfo'); // the menu bar's own face, as on the desktop
  menuInfo.setAttribute('role', 'menuitem');
  keyed(menuInfo, captions.MenuInfo, menuInfo, false);
  menuInfo.tabIndex = -1; // reached by Alt+I, as a menu bar is

  const client = place(make('div', 'client', form1, 'ClientArea'), f1.ClientArea);
  client.style.background = colours.PanelGrey;
  font(client, regular, false);

  const line1 = place(make('div', 'line', client, 'Line1'), f1.Line1);
  line1.style.height = '';
  line1.setAttribute('aria-hidden', 'true');
  addLabel(client, element('Label4', 0), f1.Label4[0], captions.Label4[0], regular, false);
  addLabel(client, element('Label4', 1), f1.Label4[1], captions.Label4[1], regular, false);
  const text3 = [];
  for (const i of [1, 0]) {
    text3[i] = addBox(client, element('Text3', i), f1.Text3[i], regular, true, 'date');
    text3[i].style.background = colours.PanelGrey;
    text3[i].setAttribute('aria-label', captions.Text3[i]);
  }
  const title = addLabel(client, 'Label6', f1.Label6, captions.Label6, layout.fonts.titlePixels, true);
  title.style.color = colours.Navy;

  const commandExit = addButton(client, 'CommandExit', f1.CommandExit, '');
  keyed(commandExit.firstChild, captions.CommandExit, commandExit);

  const label2 = [];
  const label3 = [];
  for (let i = 0; i < channelCount; ++i) {
    const channel = channels[i];
    label2[i] = addLabel(client, element('Label2', i), f1.Label2[i], channel.description, regular, false);
    if (channel.unit !== null)
      label3[i] = addLabel(client, element('Label3', i), f1.Label3[i], channel.unit, regular, false);
  }
  const text2 = [];
  for (let i = channelCount - 1; i >= 0; --i) {
    const box = addBox(client, element('Text2', i), f1.Text2[i], regular, false, 'decoded');
    box.readOnly = true;
    box.value = '0';
    box.style.background = colours.PanelGrey;
    box.setAttribute('aria-label', channels[i].spokenDescription);
    box.setAttribute('aria-description', core.noReadingSummary);
    box.title = core.noReadingSummary;
    text2[i] = box;
  }

  const frame = place(make('div', 'frame', client, 'Frame1'), f1.Frame1);
  frame.setAttribute('role', 'group');
  frame.setAttribute('aria-label', captions.Frame1);
  const outline = make('div', 'outline', frame);
  const caption = make('div', 'caption', frame);
  caption.textContent = captions.Frame1;
  caption.style.background = colours.PanelGrey;
  const label1 = [];
  const text1 = [];
  for (let i = 0; i < channelCount; ++i) {
    const channel = channels[i];
    label1[i] = addLabel(frame, element('Label1', i), f1.Label1[i], channel.mnemonic, regular, true);
    text1[i] = addBox(frame, element('Text1', i), f1.Text1[i], regular, false, 'raw');
    text1[i].setAttribute('aria-label', channel.mnemonic + ', ' + channel.spokenDescription);
  }
  const command1 = addButton(client, 'Command1', f1.Command1, '');
  keyed(command1.firstChild, captions.Command1, command1);

  const picture = place(make('img', 'picture', client, 'Image1'), f1.Image1);
  picture.alt = captions.Image1;
  const showPictures = () => {
    picture.src = URL.createObjectURL(new Blob([core.satellitePicture()], { type: 'image/jpeg' }));
    const icon = document.createElement('link');
    icon.rel = 'icon';
    icon.href = URL.createObjectURL(new Blob([core.applicationIcon()], { type: 'image/png' }));
    document.head.appendChild(icon);
  };

  const status = document.getElementById('Status');
  const say = (text) => {
    status.textContent = text;
  };

  // Load: the date and time as the browser's locale writes them, the date with a
  // four-digit year and the time with seconds and no zone.
  const now = new Date();
  text3[0].value = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' })
    .formatToParts(now)
    .map((part) => (part.type === 'year' ? String(now.getFullYear()) : part.value))
    .join('');
  text3[1].value = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' }).format(now);
  const decimalSeparator =
    new Intl.NumberFormat().formatToParts(1.5).find((part) => part.type === 'decimal').value;

  // Every input event decodes all 16 channels; boxes whose reading did not change stay as
  // they are, so that a repaint costs only what changed.
  const decode = (typedInto) => {
    const readings = core.decodeAll(text1.map((box) => box.value), decimalSeparator);
    for (let i = 0; i < channelCount; ++i) {
      const reading = readings[i];
      if (reading === null)
        continue;
      const box = text2[i];
      if (box.value !== reading.text) {
        box.value = reading.text;
        box.scrollLeft = 0; // the most significant digits stay in view
      }
      if (box.dataset.colour !== reading.colour) {
        box.dataset.colour = reading.colour;
        box.style.background = reading.colour;
      }
      if (box.title !== reading.summary) {
        box.title = reading.summary;
        box.setAttribute('aria-description', reading.summary);
      }
    }
    if (typedInto !== undefined && readings[typedInto] !== null)
      say(readings[typedInto].shortReading);
  };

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
  // Pasted text stays on one line by the core's rule ("120" and its line break pastes as
  // "120"), inserted as an edit of its own so that undo takes it back.
  for (const box of [...text1, ...text3]) {
    box.addEventListener('paste', (event) => {
      const text = core.singleLineText(event.clipboardData.getData('text/plain'));
      event.preventDefault();
      if (!document.execCommand('insertText', false, text)) {
        box.setRangeText(text, box.selectionStart, box.selectionEnd, 'end');
        box.dispatchEvent(new Event('input'));
      }
    });
  }
  text1.forEach((box, i) => {
    box.addEventListener('focus', (event) => {
      const regained = event.relatedTarget === null && focusedWhenLeft === box;
      focusedWhenLeft = null;
      if (!regained)
        clearUndoably(box);
    });
    box.addEventListener('input', () => decode(i));
  });

  // Save hands over the core's bytes unchanged. Where the browser can replace a file, the
  // first Save asks where to put it and every later one replaces that file; elsewhere each
  // Save is a download, which the browser may number.
  let reportFile = null;
  const snapshot = () => ({
    date: text3[0].value,
    time: text3[1].value,
    channels: channels.map((channel, i) => ({
      mnemonic: label1[i].textContent,
      raw: text1[i].value,
      description: label2[i].textContent,
      decoded: text2[i].value,
      unit: label3[i] ? label3[i].textContent : null,
    })),
  });
  const saved = (where) => {
    command1.title = 'Saved ' + where;
    say('Saved ' + where);
  };
  const download = (blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = core.reportFileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    saved(core.reportFileName + ' in the downloads folder');
  };
  const save = async () => {
    const blob = new Blob([core.reportBytes(snapshot())], { type: 'application/octet-stream' });
    if (typeof window.showSaveFilePicker !== 'function')
      return download(blob);
    try {
      if (reportFile === null) {
        reportFile = await window.showSaveFilePicker({
          suggestedName: core.reportFileName,
          types: [{ description: 'Telemetry report', accept: { 'text/plain': ['.txt'] } }],
        });
      }
      const writable = await reportFile.createWritable();
      await writable.write(blob);
      await writable.close();
      saved(reportFile.name);
    } catch (error) {
      if (error.name === 'AbortError')
        return; // the person chose not to save
      reportFile = null;
      download(blob);
    }
  };
  command1.addEventListener('click', save);

  // Info: one about box inside the page, not modal; asked for again, the same one comes forward.
  // Built when first asked for: the page is ready to type into sooner.
  let form2 = null;
  let close = null;
  const buildAbout = () => {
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
    for (const label of about.querySelectorAll('.label'))
      label.style.background = 'transparent';
    document.body.appendChild(form2);
    close.addEventListener('click', closeAbout);
    form2.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        closeAbout();
        event.preventDefault();
      }
    });
  };
  const closeAbout = () => form2 && form2.classList.add('hidden');
  const openAbout = () => {
    const first = form2 === null;
    if (first)
      buildAbout();
    if (form2.classList.contains('hidden')) {
      form2.classList.remove('hidden');
      form2.style.left = Math.max(0, (window.innerWidth - form2.offsetWidth) / 2) + 'px';
      form2.style.top = Math.max(0, (window.innerHeight - form2.offsetHeight) / 2) + 'px';
    }
    if (first)
      fit();
    close.focus();
  };
  menuInfo.addEventListener('click', openAbout);

  // Exit ends the work at once: every box is emptied, nothing is saved, and the page says
  // it has ended, with a way to start again. A tab the page opened itself also closes.
  const ended = document.createElement('div');
  ended.id = 'Ended';
  ended.className = 'hidden';
  ended.setAttribute('role', 'alert');
  make('p', '', ended).textContent = 'The ' + captions.Form1 + ' has ended.';
  const again = make('button', '', ended, 'StartAgain');
  again.type = 'button';
  again.textContent = 'Start again';
  again.addEventListener('click', () => window.location.reload());
  document.body.appendChild(ended);
  const exit = () => {
    for (const box of [...text1, ...text2, ...text3])
      box.value = '';
    closeAbout();
    form1.classList.add('hidden');
    ended.classList.remove('hidden');
    again.focus();
    window.close();
  };
  commandExit.addEventListener('click', exit);

  document.addEventListener('keydown', (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || form1.classList.contains('hidden'))
      return;
    const key = event.key.toLowerCase();
    const action = new Map([[mnemonic(captions.MenuInfo), openAbout], [mnemonic(captions.Command1), save],
                            [mnemonic(captions.CommandExit), exit]]).get(key);
    if (action) {
      event.preventDefault();
      action();
    }
  });

  // A caption wider than its box in the face in use is drawn narrower by exactly enough,
  // never cut; the browser is not allowed to synthesise a condensed face for it.
  const fit = () => {
    const spans = [...document.querySelectorAll('.label > span, .button > span, .frame > .caption')];
    for (const span of spans)
      span.style.transform = '';
    // All measured before any is changed: one layout, not one per caption.
    const sizes = spans.map((span) => {
      const caption = span.classList.contains('caption');
      return [span.getBoundingClientRect().width, span.parentElement.clientWidth - (caption ? 16 : 0)];
    });
    spans.forEach((span, i) => {
      const [width, room] = sizes[i];
      if (width > room && width > 0) {
        span.style.transformOrigin = span.parentElement.classList.contains('button') ? 'center top' : 'left top';
        span.style.transform = 'scaleX(' + room / width + ')';
      }
    });
  };
  const frameTop = () => {
    const captionHeight = caption.getBoundingClientRect().height;
    outline.style.top = Math.floor(captionHeight / 2) + 'px';
  };

  form1.classList.remove('hidden');
  text1[0].focus(); // every observation starts with US
  window.kavrinReady = performance.now();
  // Before the first frame is drawn: the frame's outline, the captions' fit and the pictures.
  requestAnimationFrame(() => {
    frameTop();
    fit();
    showPictures();
  });
  if (document.fonts && document.fonts.ready)
    document.fonts.ready.then(() => {
      frameTop();
      fit();
    });
};
