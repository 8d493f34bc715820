// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controls, each made once from the core's tables; layouts.js puts them in their order and places.

// The menu bar with its entries Info, Open, Listen and Log, in the menu bar's own face, as on the desktop.
const menuBar = (c, captions, form1) => {
  const menu = c.make('div', 'menubar', form1);
  menu.setAttribute('role', 'menubar');
  menu.style.background = c.colours.PanelGrey;
  const menuInfo = c.make('button', '', menu, 'MenuInfo');
  c.keyed(menuInfo, captions.MenuInfo, menuInfo, false);
  const menuOpen = c.make('button', '', menu, 'MenuOpen');
  c.keyed(menuOpen, captions.MenuOpen, menuOpen, false);
  const menuListen = c.make('button', '', menu, 'MenuListen');
  c.keyed(menuListen, captions.MenuListen, menuListen, false);
  const menuLog = c.make('button', '', menu, 'MenuLog');
  c.keyed(menuLog, captions.MenuLog, menuLog, false);
  return { menu, menuInfo, menuOpen, menuListen, menuLog };
};

// The line under the menu bar, the date and time boxes and the satellite's name.
const dateAndTitle = (c, captions, client) => {
  const f1 = c.layout.form1;
  const line1 = c.place(c.make('div', 'line', client, 'Line1'), f1.Line1);
  line1.style.removeProperty('--h');
  line1.setAttribute('aria-hidden', 'true');
  const label4 = [0, 1].map((i) =>
    c.addLabel(client, c.element('Label4', i), f1.Label4[i], captions.Label4[i], c.regular, false));
  const text3 = [0, 1].map((i) => {
    const box = c.addBox(client, c.element('Text3', i), f1.Text3[i], c.regular, true, 'date');
    box.style.background = c.colours.PanelGrey;
    box.setAttribute('aria-label', captions.Text3[i]);
    box.enterKeyHint = 'next';
    return box;
  });
  const title = c.addLabel(client, 'Label6', f1.Label6, captions.Label6, c.layout.fonts.titlePixels, true);
  title.style.color = c.colours.Navy;
  return { line1, label4, text3, title };
};

// Descriptions, decoded boxes ("0" on grey until the first reading) and units.
const decodedPanel = (c, core, channels, client) => {
  const f1 = c.layout.form1;
  const label2 = [];
  const label3 = [];
  const text2 = channels.map((channel, i) => {
    label2[i] = c.addLabel(client, c.element('Label2', i), f1.Label2[i], channel.description, c.regular, false);
    label2[i].classList.add('description');
    if (channel.unit !== null)
      label3[i] = c.addLabel(client, c.element('Label3', i), f1.Label3[i], channel.unit, c.regular, false);
    const box = c.addBox(client, c.element('Text2', i), f1.Text2[i], c.regular, false, 'decoded');
    box.readOnly = true;
    box.value = core.initialDecodedText;
    box.style.background = c.colours.PanelGrey;
    box.setAttribute('aria-label', channel.spokenDescription);
    box.setAttribute('aria-description', core.noReadingSummary);
    box.title = core.noReadingSummary;
    return box;
  });
  return { label2, label3, text2 };
};

// The frame "CW Value" with the mnemonics and the raw boxes.
const entryGrid = (c, captions, channels, client) => {
  const f1 = c.layout.form1;
  const frame = c.place(c.make('div', 'frame', client, 'Frame1'), f1.Frame1);
  frame.setAttribute('role', 'group');
  frame.setAttribute('aria-label', captions.Frame1);
  const outline = c.make('div', 'outline', frame);
  const caption = c.make('div', 'caption', frame);
  caption.textContent = captions.Frame1;
  caption.style.background = c.colours.PanelGrey;
  const label1 = [];
  const text1 = channels.map((channel, i) => {
    label1[i] = c.addLabel(frame, c.element('Label1', i), f1.Label1[i], channel.mnemonic, c.regular, true);
    const box = c.addBox(frame, c.element('Text1', i), f1.Text1[i], c.regular, false, 'raw');
    box.setAttribute('aria-label', channel.mnemonic + ', ' + channel.spokenDescription);
    // Raw values are whole numbers: the digit keyboard, and a comma key in no locale.
    box.inputMode = 'numeric';
    box.enterKeyHint = 'next';
    return box;
  });
  return { frame, outline, caption, label1, text1 };
};

// Save, Exit and the picture, whose bytes are turned into images once the window shows.
const buttonsAndPicture = (c, core, captions, client) => {
  const f1 = c.layout.form1;
  const command1 = c.addButton(client, 'Command1', f1.Command1, '');
  c.keyed(command1.firstChild, captions.Command1, command1);
  const commandExit = c.addButton(client, 'CommandExit', f1.CommandExit, '');
  c.keyed(commandExit.firstChild, captions.CommandExit, commandExit);
  const picture = c.place(c.make('img', 'picture', client, 'Image1'), f1.Image1);
  picture.alt = captions.Image1;
  const showPictures = () => {
    picture.src = URL.createObjectURL(new Blob([core.satellitePicture()], { type: 'image/jpeg' }));
    const icon = document.createElement('link');
    icon.rel = 'icon';
    icon.href = URL.createObjectURL(new Blob([core.applicationIcon()], { type: 'image/png' }));
    document.head.appendChild(icon);
  };
  return { command1, commandExit, picture, showPictures };
};

// Load, and a received frame's moment: the date and time in local time as the browser's
// locale writes them, the date with a four-digit year and the time with seconds and no zone.
const fillDateAndTime = (text3, now = new Date()) => {
  text3[0].value = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' })
    .formatToParts(now)
    .map((part) => (part.type === 'year' ? String(now.getFullYear()) : part.value))
    .join('');
  text3[1].value = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' }).format(now);
};

kavrin.mainWindow = (core, controls) => {
  const channels = core.channels();
  const captions = core.captions();
  const form1 = document.getElementById('Form1');
  const client = controls.place(controls.make('div', 'client', form1, 'ClientArea'), controls.layout.form1.ClientArea);
  client.style.background = controls.colours.PanelGrey;
  controls.font(client, controls.regular, false);
  const window1 = Object.assign(
    { core, channels, captions, colours: controls.colours, form1, client, focusOrder: core.focusOrder() },
    menuBar(controls, captions, form1), dateAndTitle(controls, captions, client),
    decodedPanel(controls, core, channels, client), entryGrid(controls, captions, channels, client),
    buttonsAndPicture(controls, core, captions, client));
  fillDateAndTime(window1.text3);
  window1.fillDateAndTime = (when) => fillDateAndTime(window1.text3, when);
  return Object.assign(window1, kavrin.layouts(core, controls, window1));
};
