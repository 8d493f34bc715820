// SPDX-License-Identifier: GPL-3.0-or-later
// The start: the windows built from what the core exports, their events wired, a kept frame brought back, and the focus in US.

// The core, compiled while the page was read (web/page/core.js), instantiated with the glue's
// imports.
kavrin.instantiate = (imports, receive) => {
  window.kavrinCore
    .then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
    .catch((error) => {
      document.body.textContent = 'This page cannot start its decoder in this browser: ' + error;
    });
  return {};
};

kavrin.start = (core) => {
  const controls = kavrin.controls(core);
  const form1 = kavrin.mainWindow(core, controls);
  document.title = form1.captions.Form1;
  const readings = kavrin.readings(core, form1);
  kavrin.rawBoxes(controls, form1, readings);
  const chooser = kavrin.chooser(controls);
  const messages = kavrin.messageBox(controls);
  const recordings = kavrin.recordings(core, messages);
  const pasteOpen = kavrin.pasteOpen(core, controls, form1, readings, chooser, recordings);
  const listen = kavrin.listen(core, controls, form1, pasteOpen.fill);
  const log = kavrin.log(core, controls, form1, readings, pasteOpen);
  const save = kavrin.save(core, form1, readings, () => log.keep(pasteOpen.source(), pasteOpen.receivedUtc()));
  const about = kavrin.about(core, controls, form1);
  const kept = kavrin.keptFrame(form1);
  const exit = kavrin.exit(controls, form1, about, kept);
  kavrin.shortcuts(form1, { info: about.open, open: pasteOpen.open, listen: listen.open, log: log.open, save: save.save,
                            exit: exit.exit, blocked: () => chooser.isOpen() || messages.isOpen() || log.isOpen() });

  const stored = kept.stored();
  if (stored !== null)
    kept.restore(stored.frame);
  if (stored !== null && stored.ended) {
    exit.endedBefore(stored.frame);
  } else {
    // Every observation starts with US; a kept value stays, chosen, so that typing replaces it.
    // In the window's layout the rest of the client area is out of the layout the focus needs
    // (shell.html's `starting`), which puts US where it will be drawn: the focus lays out one
    // box, and the first frame the whole window.
    form1.form1.classList.toggle('starting', !form1.isColumn());
    form1.form1.classList.remove('hidden');
    controls.focusQuietly(form1.text1[0]);
    form1.text1[0].select();
    form1.form1.classList.remove('starting');
  }
  window.kavrinReady = performance.now();
  // Before the first frame is drawn: the frame's outline, the captions' fit and the pictures.
  requestAnimationFrame(() => {
    form1.relayout();
    form1.showPictures();
  });
  if (document.fonts && document.fonts.ready)
    document.fonts.ready.then(form1.relayout);
};
