// SPDX-License-Identifier: GPL-3.0-or-later
// The frame kept: every value in sessionStorage as it is typed, back after a reload, a discarded tab or Exit.

kavrin.keptFrame = (form1) => {
  const { text1, text2, text3, colours } = form1;
  const key = 'kavrin-telemetry-frame';

  // What the window shows, decoded boxes included: an emptied raw box keeps its last reading.
  const capture = () => ({
    date: text3[0].value,
    time: text3[1].value,
    raw: text1.map((box) => box.value),
    decoded: text2.map((box) => ({ text: box.value, colour: box.dataset.colour || null, summary: box.title })),
  });
  const restore = (frame) => {
    text3[0].value = frame.date;
    text3[1].value = frame.time;
    text1.forEach((box, i) => (box.value = frame.raw[i]));
    text2.forEach((box, i) => {
      const decoded = frame.decoded[i];
      box.value = decoded.text;
      box.title = decoded.summary;
      box.setAttribute('aria-description', decoded.summary);
      if (decoded.colour !== null)
        box.dataset.colour = decoded.colour;
      else
        delete box.dataset.colour;
      box.style.background = decoded.colour || colours.PanelGrey;
    });
  };
  // Storage may be off or full: the page then works as before, keeping nothing.
  const store = (frame, ended = false) => {
    try {
      window.sessionStorage.setItem(key, JSON.stringify({ frame, ended }));
    } catch (error) {
      // nothing kept
    }
  };
  const stored = () => {
    try {
      const kept = JSON.parse(window.sessionStorage.getItem(key));
      const frame = kept && kept.frame;
      if (frame && Array.isArray(frame.raw) && frame.raw.length === text1.length &&
          Array.isArray(frame.decoded) && frame.decoded.length === text2.length)
        return kept;
    } catch (error) {
      // unreadable: nothing kept
    }
    return null;
  };
  const forget = () => {
    try {
      window.sessionStorage.removeItem(key);
    } catch (error) {
      // nothing kept
    }
  };
  // Stored after the box's own handlers have decoded.
  form1.form1.addEventListener('input', () => store(capture()));
  return { capture, restore, store, stored, forget };
};
