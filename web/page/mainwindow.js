// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its menu bar, date and time, the entry grid, the decoded panel, the picture and the buttons.

kavrin.mainWindow = (core, controls) => {
  const { layout, colours, regular, place, font, make, addLabel, addBox, addButton, element, keyed } = controls;
  const channels = core.channels();
  const captions = core.captions();
  const channelCount = channels.length;
  const f1 = layout.form1;

  // Elements are added in the desktop's focus order, so that Tab follows it:
  // Time, Date, Exit, the decoded boxes from 15 down to 0, the raw boxes 0 to 15, Save.
  const form1 = document.getElementById('Form1');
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
  const frameTop = () => {
    const captionHeight = caption.getBoundingClientRect().height;
    outline.style.top = Math.floor(captionHeight / 2) + 'px';
  };

  // Load: the date and time as the browser's locale writes them, the date with a
  // four-digit year and the time with seconds and no zone.
  const now = new Date();
  text3[0].value = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' })
    .formatToParts(now)
    .map((part) => (part.type === 'year' ? String(now.getFullYear()) : part.value))
    .join('');
  text3[1].value = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' }).format(now);

  return {
    channels, captions, form1, menuInfo, text1, text2, text3, label1, label2, label3, command1, commandExit,
    showPictures, frameTop,
  };
};
