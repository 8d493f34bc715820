// SPDX-License-Identifier: GPL-3.0-or-later
// The live readings: every keystroke decodes all 16 channels, and the reading of the box typed into is spoken, as is every Save.

kavrin.readings = (core, form1) => {
  const { text1, text2 } = form1;
  // Two live regions taking turns: a text equal to the last one ("1 mA, in range" twice, a
  // second Saved) is new text in the other region, and so it is spoken again.
  const regions = [document.getElementById('Status'), document.getElementById('Status2')];
  let speaking = 0;
  const say = (text) => {
    regions[speaking].textContent = '';
    speaking = 1 - speaking;
    regions[speaking].textContent = text;
  };
  const decimalSeparator =
    new Intl.NumberFormat().formatToParts(1.5).find((part) => part.type === 'decimal').value;

  // Boxes whose reading did not change stay as they are, so that a repaint costs only what changed.
  const decode = (typedInto) => {
    const readings = core.decodeAll(text1.map((box) => box.value), decimalSeparator);
    for (let i = 0; i < readings.length; ++i) {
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

  return { say, decode };
};
