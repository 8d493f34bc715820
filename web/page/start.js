// SPDX-License-Identifier: GPL-3.0-or-later
// The start: the windows built from what the core exports, their events wired, and the focus in US.

kavrin.start = (core) => {
  const controls = kavrin.controls(core);
  const form1 = kavrin.mainWindow(core, controls);
  document.title = form1.captions.Form1;
  const readings = kavrin.readings(core, form1);
  kavrin.rawBoxes(form1, readings);
  kavrin.pasteOpen(core, form1);
  const save = kavrin.save(core, form1, readings);
  const about = kavrin.about(core, controls, form1);
  const exit = kavrin.exit(controls, form1, about);
  kavrin.shortcuts(form1, { info: about.open, save: save.save, exit: exit.exit });

  form1.form1.classList.remove('hidden');
  form1.text1[0].focus(); // every observation starts with US
  window.kavrinReady = performance.now();
  // Before the first frame is drawn: the frame's outline, the captions' fit and the pictures.
  requestAnimationFrame(() => {
    form1.frameTop();
    controls.fit();
    form1.showPictures();
  });
  if (document.fonts && document.fonts.ready)
    document.fonts.ready.then(() => {
      form1.frameTop();
      controls.fit();
    });
};
