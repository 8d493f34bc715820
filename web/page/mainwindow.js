// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and its two layouts: the desktop window where it fits, else one column that reads top to bottom.

kavrin.mainWindow = (core, controls) => {
  const { layout, colours, regular, pixels, place, font, make, addLabel, addBox, addButton, element, keyed } = controls;
  const channels = core.channels();
  const captions = core.captions();
  const channelCount = channels.length;
  const f1 = layout.form1;

  // Every control is made once; the layouts only put them in their order and places.
  const form1 = document.getElementById('Form1');
  const menu = make('div', 'menubar', form1);
  menu.setAttribute('role', 'menubar');
  menu.style.background = colours.PanelGrey;
  const menuInfo = make('button', '', menu, 'MenuInfo'); // the menu bar's own face, as on the desktop
  keyed(menuInfo, captions.MenuInfo, menuInfo, false);

  const client = place(make('div', 'client', form1, 'ClientArea'), f1.ClientArea);
  client.style.background = colours.PanelGrey;
  font(client, regular, false);

  const line1 = place(make('div', 'line', client, 'Line1'), f1.Line1);
  line1.style.removeProperty('--h');
  line1.setAttribute('aria-hidden', 'true');
  const label4 = [0, 1].map((i) => addLabel(client, element('Label4', i), f1.Label4[i], captions.Label4[i], regular, false));
  const text3 = [0, 1].map((i) => {
    const box = addBox(client, element('Text3', i), f1.Text3[i], regular, true, 'date');
    box.style.background = colours.PanelGrey;
    box.setAttribute('aria-label', captions.Text3[i]);
    box.enterKeyHint = 'next';
    return box;
  });
  const title = addLabel(client, 'Label6', f1.Label6, captions.Label6, layout.fonts.titlePixels, true);
  title.style.color = colours.Navy;

  const commandExit = addButton(client, 'CommandExit', f1.CommandExit, '');
  keyed(commandExit.firstChild, captions.CommandExit, commandExit);

  const label2 = [];
  const label3 = [];
  const text2 = [];
  for (let i = 0; i < channelCount; ++i) {
    const channel = channels[i];
    label2[i] = addLabel(client, element('Label2', i), f1.Label2[i], channel.description, regular, false);
    label2[i].classList.add('description');
    if (channel.unit !== null)
      label3[i] = addLabel(client, element('Label3', i), f1.Label3[i], channel.unit, regular, false);
    const box = addBox(client, element('Text2', i), f1.Text2[i], regular, false, 'decoded');
    box.readOnly = true;
    box.value = '0';
    box.style.background = colours.PanelGrey;
    box.setAttribute('aria-label', channel.spokenDescription);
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
    // Raw values are whole numbers: the digit keyboard, and a comma key in no locale.
    text1[i].inputMode = 'numeric';
    text1[i].enterKeyHint = 'next';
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

  // The column layout's own containers: one row per channel and the row of buttons.
  const rows = channels.map((channel, i) => {
    const row = document.createElement('div');
    row.className = 'row';
    row.id = element('Row', i);
    return row;
  });
  const buttons = document.createElement('div');
  buttons.className = 'buttons';

  // The desktop window: elements in its focus order, so that Tab follows it without positive
  // tabindex: Time, Date, Exit, the decoded boxes from 15 down to 0, the raw boxes 0 to 15, Save.
  const desktop = () => {
    menu.append(menuInfo);
    menuInfo.setAttribute('role', 'menuitem');
    menuInfo.tabIndex = -1; // reached by Alt+I, as a menu bar is
    client.append(line1, label4[0], label4[1], text3[1], text3[0], title, commandExit);
    for (let i = 0; i < channelCount; ++i)
      client.append(...[label2[i], label3[i]].filter(Boolean));
    for (let i = channelCount - 1; i >= 0; --i) {
      text2[i].removeAttribute('tabindex');
      client.append(text2[i]);
    }
    frame.append(outline, caption);
    for (let i = 0; i < channelCount; ++i)
      frame.append(label1[i], text1[i]);
    client.append(frame, command1, picture);
    rows.forEach((row) => row.remove());
    buttons.remove();
  };
  // One column in reading order, which Tab follows: the title, the date and the time, a row per
  // channel (mnemonic, raw box, decoded value and unit, description), then the buttons. The
  // decoded values are read, not typed into: out of the Tab order, in the reading order.
  const column = () => {
    client.append(title, label4[0], text3[0], label4[1], text3[1], frame, buttons, picture);
    frame.append(caption);
    for (let i = 0; i < channelCount; ++i) {
      text2[i].tabIndex = -1;
      rows[i].append(...[label1[i], text1[i], text2[i], label3[i], label2[i]].filter(Boolean));
      frame.append(rows[i]);
    }
    menuInfo.removeAttribute('role');
    menuInfo.tabIndex = 0;
    buttons.append(command1, menuInfo, commandExit);
    line1.remove();
    outline.remove();
  };

  // The window's places hold their texts when no caption would be squeezed below nine tenths
  // of its width, no value is cut and no text is taller than its place, in the faces and
  // sizes the browser draws (a minimum font size makes them larger). The widest values are
  // each channel's top raw number and its decoding.
  const measure = make('div', 'measure', document.body);
  measure.setAttribute('aria-hidden', 'true');
  const placesHoldText = () => {
    const wide = core.decodeAll(channels.map((channel) => String(channel.rawMax)), '.');
    const items = [];
    const add = (text, pixelSize, bold, r, inset, squeeze) => items.push({ text, pixelSize, bold, r, inset, squeeze });
    const box = 6; // border and padding of a box
    label4.forEach((label, i) => add(label.textContent, regular, false, f1.Label4[i], 0, 0.9));
    text3.forEach((box3, i) => add(box3.value, regular, true, f1.Text3[i], box, 1));
    add(captions.Label6, layout.fonts.titlePixels, true, f1.Label6, 0, 0.9);
    add(captions.Frame1, regular, false, f1.Frame1, 16, 0.9);
    add(captions.Command1.text, regular, true, f1.Command1, 2, 0.9);
    add(captions.CommandExit.text, regular, true, f1.CommandExit, 2, 0.9);
    channels.forEach((channel, i) => {
      add(channel.mnemonic, regular, true, f1.Label1[i], 0, 0.9);
      add(channel.description, regular, false, f1.Label2[i], 0, 0.9);
      if (channel.unit !== null)
        add(channel.unit, regular, false, f1.Label3[i], 0, 0.9);
      add(String(channel.rawMax), regular, false, f1.Text1[i], box, 1);
      add(wide[i].text, regular, false, f1.Text2[i], box, 1);
    });
    measure.replaceChildren(...items.map((item) => font(document.createElement('span'), item.pixelSize, item.bold)));
    items.forEach((item, i) => (measure.children[i].textContent = item.text));
    const sizes = [...measure.children].map((span) => span.getBoundingClientRect());
    measure.replaceChildren();
    return items.every((item, i) => {
      const room = pixels(item.r.width) - item.inset;
      const height = pixels(item.r.height) - (item.inset === box ? 2 : 0);
      return sizes[i].width * item.squeeze <= room + 0.5 && sizes[i].height <= height + 1;
    });
  };

  const windowWidth = pixels(f1.ClientArea.width) + 2 + 32; // its border and the page's margin
  const narrow = window.matchMedia('(max-width: ' + (windowWidth - 1) + 'px)');
  let columns = null;
  // Chosen at start by the viewport alone, then with the text measured before the first frame
  // is drawn, when the viewport changes and once the faces are in; the focus stays where it was.
  const arrange = (measured = true) => {
    const wanted = narrow.matches || (measured && !placesHoldText());
    if (wanted === columns)
      return false;
    const focused = document.activeElement;
    columns = wanted;
    form1.classList.toggle('column', columns);
    document.body.classList.toggle('narrow', columns);
    (columns ? column : desktop)();
    if (focused && focused !== document.activeElement && form1.contains(focused))
      controls.focusQuietly(focused);
    return true;
  };
  const frameTop = () => {
    const captionHeight = caption.getBoundingClientRect().height;
    outline.style.top = Math.floor(captionHeight / 2) + 'px';
  };
  // After a change of viewport or faces: the layout, then the captions fitted to it.
  const relayout = () => {
    arrange();
    frameTop();
    controls.fit();
  };
  narrow.addEventListener('change', relayout);
  // Load: the date and time as the browser's locale writes them, the date with a
  // four-digit year and the time with seconds and no zone.
  const now = new Date();
  text3[0].value = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' })
    .formatToParts(now)
    .map((part) => (part.type === 'year' ? String(now.getFullYear()) : part.value))
    .join('');
  text3[1].value = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' }).format(now);
  arrange(false);

  return {
    channels, captions, form1, menuInfo, text1, text2, text3, label1, label2, label3, command1, commandExit,
    colours, showPictures, relayout, isColumn: () => columns,
  };
};
