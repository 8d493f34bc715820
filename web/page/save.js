// SPDX-License-Identifier: GPL-3.0-or-later
// Save: the report's bytes from the core, replacing the chosen file where the browser can, else downloaded.

kavrin.save = (core, form1, readings, keep) => {
  const { channels, text1, text2, text3, label1, label2, label3, command1 } = form1;

  // The core's bytes go out unchanged. Where the browser can replace a file, the first Save
  // asks where to put it and every later one replaces that file; elsewhere each Save is a
  // download, which the browser may number.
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
  // Saved, then kept in the log; the log's news is told only when the frame was not kept.
  const saved = async (where) => {
    const message = core.savedMessage(where);
    command1.title = message;
    readings.say(message);
    const kept = await keep();
    command1.title = message + ', ' + kept.text;
    if (!kept.ok)
      readings.say(message + ', ' + kept.text);
  };
  const download = (blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = core.reportFileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    return saved(core.reportFileName + ' in the downloads folder');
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
      await saved(reportFile.name);
    } catch (error) {
      if (error.name === 'AbortError')
        return; // the person chose not to save
      reportFile = null;
      await download(blob);
    }
  };
  command1.addEventListener('click', save);
  return { save };
};
